#pragma once
// What the operations send, recorded as text, beside the shared temporary store (StoreRig).

#include "support/store_rig.h"

#include "varnel/store/chat_database.h"

#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace varnel::test {

inline const QString kFeedback = QStringLiteral("feedback@home.example");

inline ChatMessage ownMessage(const QString &chat, const QString &localId, const QString &body, int status)
{
    ChatMessage m = sent(chat, localId, body, 1700000000000);
    m.deliveryStatus = status;
    return m;
}

// The library message as the wire would carry it.
inline sorvo::XmlElement wireOf(const std::shared_ptr<sorvo::Message> &message)
{
    return message->toXML();
}

inline QString textOf(const std::shared_ptr<sorvo::Message> &message)
{
    return sorvo::XmlWriter::write(message->toXML());
}

} // namespace varnel::test

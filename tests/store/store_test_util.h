#pragma once
// Shared bits of the store tests: message builders and raw file access (the waits on store
// coroutines come from the test-support library).

#include "support/wait.h"

#include "varnel/store/chat_message.h"

#include <QFile>
#include <QString>

namespace varnel::test {

inline ChatMessage received(const QString &chat, const QString &localId, const QString &body, qint64 ts)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.fromJid = chat;
    m.toJid = QStringLiteral("me@home.example");
    m.body = body;
    m.timestamp = ts;
    m.deliveryStatus = 1;
    return m;
}

inline ChatMessage sent(const QString &chat, const QString &localId, const QString &body, qint64 ts)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.fromJid = QStringLiteral("me@home.example");
    m.toJid = chat;
    m.body = body;
    m.timestamp = ts;
    m.isOutgoing = true;
    return m;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace varnel::test

#pragma once
// A dispatcher on a real temporary store, with a manual clock and hooks that record what the
// dispatcher asks of the service.

#include "support/store_rig.h"

#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/store/chat_database.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace varnel::test {

struct DispatchRig : StoreRig {
    std::unique_ptr<InboundDispatcher> dispatcher;

    QString own = kMe;
    std::optional<QString> active;
    QHash<QString, qint64> readMarks;
    bool countUnread = false;
    bool background = false;
    QList<XmppEvent> broadcasts;
    QList<QPair<QString, QString>> receipts;
    QList<QPair<QString, QString>> marks;
    QStringList clearedChats;
    QList<QPair<QString, std::optional<qint64>>> ownReads;
    QList<QPair<QString, std::optional<qint64>>> wipes;

    void setUp()
    {
        openStore();

        InboundDispatcher::Hooks hooks;
        hooks.activeConversation = [this] { return active; };
        hooks.ownReadMark = [this](const QString &jid) -> std::optional<qint64> {
            if (readMarks.contains(jid))
                return readMarks.value(jid);
            return std::nullopt;
        };
        hooks.countUnread = [this] { return countUnread; };
        hooks.inBackgroundSync = [this] { return background; };
        hooks.sendReceipt = [this](const QString &peer, const QString &id) { receipts.append({peer, id}); };
        hooks.markRead = [this](const QString &peer, const QString &id) { marks.append({peer, id}); };
        hooks.clearChatNotifications = [this](const QString &peer) { clearedChats.append(peer); };
        hooks.applyOwnRead = [this](QString jid, std::optional<qint64> through) -> QCoro::Task<bool> {
            ownReads.append({jid, through});
            co_return true;
        };
        hooks.wipeConversation = [this](QString peer, qint64 at, std::optional<qint64> revision) -> QCoro::Task<> {
            wipes.append({peer, revision});
            auto mark = db->markConversationDeleted(peer, at, revision);
            co_await std::move(mark);
            auto wipe = db->deleteChat(peer);
            co_await std::move(wipe);
        };
        hooks.broadcast = [this](const XmppEvent &event) { broadcasts.append(event); };
        dispatcher = std::make_unique<InboundDispatcher>(*db, clock, own, std::move(hooks));
    }

    void tearDown()
    {
        dispatcher.reset();
        closeStore();
    }

    void handle(const XmppEvent &event) { await(dispatcher->handleIncoming(event)); }
};

// A message event from `peer` (or to it, when outgoing).
inline XmppEvent messageEvent(const QString &peer, const QString &body, std::optional<QString> originId,
                              std::optional<QString> stanzaId, std::optional<qint64> serverTs, bool outgoing = false)
{
    XmppEvent event(XmppEventType::message);
    event.jid = peer;
    event.body = body;
    event.originId = originId;
    event.localId = originId;
    event.id = stanzaId;
    event.serverTs = serverTs;
    event.outgoing = outgoing;
    return event;
}

inline XmppEvent pointing(XmppEventType type, const QString &peer, const QString &id, bool outgoing = false)
{
    XmppEvent event(type);
    event.jid = peer;
    event.id = id;
    event.outgoing = outgoing;
    return event;
}

} // namespace varnel::test

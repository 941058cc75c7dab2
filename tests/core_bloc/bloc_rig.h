#pragma once
// ChatBloc over a real temporary store on a manual clock, with the messaging service played by a
// scripted stand-in: its archive is a list of messages that a history request pages into the
// store the way the real archive sync does (newest page first, at most 50 a page), and every
// call the bloc makes is recorded.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/json_file.h"

#include "sorvo/log/log.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace varnel::test {

inline const QString kMe = QStringLiteral("me@home.example");
inline const QString kAnna = QStringLiteral("anna@home.example");
inline const QString kBob = QStringLiteral("bob@home.example");
inline constexpr qint64 kT0 = 1690000000000; // before the manual clock's start

inline qint64 parseIso(const std::optional<QString> &text)
{
    return QDateTime::fromString(*text, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

class ScriptedChatService final : public ChatBlocService {
public:
    ScriptedChatService(ChatDatabase &db, ManualClock &clock) : db_(db), clock_(clock) {}

    // What the server archive holds for each chat, any order.
    QHash<QString, QList<ChatMessage>> archive;
    // A live message the store takes while the next history request is out.
    std::optional<ChatMessage> arrivesDuringHistory;
    bool sessionReady = true;
    bool hasDevice = true;
    bool failSends = false;
    int depth = 0;
    QList<ArchiveHistoryRequest> historyRequests;
    QStringList calls; // "markRead anna m5", "gone anna", "flush anna", "react anna id 👍"
    QList<std::optional<QString>> activeConversations;
    QList<bool> sight; // what setConversationInSight was told, in order

    void beginSync()
    {
        if (depth++ == 0)
            emit archiveSyncing(true);
    }
    void endSync()
    {
        if (--depth == 0)
            emit archiveSyncing(false);
    }

    sorvo::Clock &clock() const override { return clock_; }
    QString ownBareJid() const override { return kMe; }
    QString normalizeJid(const QString &text) const override
    {
        QString jid = bareJid(text.trimmed());
        if (!jid.contains(u'@'))
            jid += QStringLiteral("@home.example");
        return jid;
    }
    bool isSelf(const QString &text) const override { return bareJid(text) == kMe; }
    bool isSessionReady() const override { return sessionReady; }
    bool inBackgroundSync() const override { return false; }
    int archiveSyncDepth() const override { return depth; }

    QCoro::Task<ChatMessage> sendMessage(QString to, QString body, std::optional<QString> replyTo) override
    {
        if (failSends)
            throw std::runtime_error("disk full");
        ChatMessage m = sent(to, QLatin1String("out-") + QString::number(++sends_), body, clock_.nowMs());
        m.replyToStanzaId = replyTo;
        QCoro::Task<ChatMessage> storing = db_.upsertMessage(m);
        ChatMessage stored = co_await std::move(storing);
        calls << QLatin1String("send ") + to + QLatin1Char(' ') + body;
        co_return stored;
    }
    void resendMessage(ChatMessage message) override { calls << QStringLiteral("resend ") + message.localId; }
    void flushPendingForPeer(QString peer) override { calls << QStringLiteral("flush ") + peer; }
    QCoro::Task<> editMessage(QString peer, QString body, QString, QString localId) override
    {
        calls << QLatin1String("edit ") + peer + QLatin1Char(' ') + localId + QLatin1Char(' ') + body;
        co_return;
    }
    // As the service does: the row is stored retracted before the retraction goes out.
    QCoro::Task<ChatMessage> deleteMessage(QString peer, ChatMessage message) override
    {
        calls << QLatin1String("delete ") + peer + QLatin1Char(' ') + message.localId;
        QCoro::Task<std::optional<ChatMessage>> loading = db_.getByLocalIdInChat(peer, message.localId);
        std::optional<ChatMessage> stored = co_await std::move(loading);
        if (!stored || stored->isRetracted)
            co_return stored ? *stored : message;
        stored->retract();
        QCoro::Task<ChatMessage> storing = db_.upsertMessage(*stored);
        ChatMessage written = co_await std::move(storing);
        co_return written;
    }
    void sendReaction(QString peer, QString id, QStringList emojis, qint64) override
    {
        calls << QStringLiteral("react ") + peer + QLatin1Char(' ') + id + QLatin1Char(' ') + emojis.join(u',');
    }
    QCoro::Task<ChatMessage> forwardMessage(QString target, ChatMessage message, QString body, QString comment,
                                            QString fromChat, QString fromName) override
    {
        calls << QLatin1String("forward ") + target + QLatin1Char(' ') + message.localId + QLatin1String(" [") + body +
                     QLatin1String("] [") + comment + QLatin1String("] ") + fromName +
                     (fromChat.isEmpty() ? QString() : QLatin1String(" in ") + fromChat);
        co_return message;
    }
    QCoro::Task<> deleteConversation(QString jid) override
    {
        calls << QLatin1String("delete chat ") + jid;
        co_return;
    }
    void subscribePresence(QString jid) override { calls << QStringLiteral("subscribe ") + jid; }
    void sendChatState(QString to, QString state) override { calls << state + QLatin1Char(' ') + to; }
    QCoro::Task<bool> peerHasE2eDevice(QString, bool) override { co_return hasDevice; }
    QCoro::Task<> ingestPushInbox() override { co_return; }
    void setActiveConversation(std::optional<QString> jid) override { activeConversations << jid; }
    void setConversationInSight(bool inSight) override { sight << inSight; }

    // Pages the matching archived messages into the store, newest page first, and reports the
    // archive complete when the pages reached the oldest match. Messages of one time are in
    // archive order in the list; like the real sync, a walk that pages back puts each result
    // before everything stored, and any other walk after it.
    QCoro::Task<bool> requestHistory(ArchiveHistoryRequest request) override
    {
        historyRequests << request;
        if (const std::optional<ChatMessage> live = std::exchange(arrivesDuringHistory, std::nullopt)) {
            QCoro::Task<ChatMessage> storing = db_.upsertMessage(*live);
            co_await std::move(storing);
        }
        QList<ChatMessage> matches;
        for (const ChatMessage &m : archive.value(request.chatJid.value_or(QString()))) {
            if (request.since && m.timestamp < parseIso(request.since))
                continue;
            if (request.until && m.timestamp > parseIso(request.until))
                continue;
            matches << m;
        }
        std::stable_sort(matches.begin(), matches.end(),
                         [](const ChatMessage &a, const ChatMessage &b) { return a.timestamp < b.timestamp; });
        std::reverse(matches.begin(), matches.end());
        const int limit = request.maxPages ? *request.maxPages * ArchiveSync::kPageSize : int(matches.size());
        const bool complete = matches.size() <= limit;
        const bool pagingBack = request.maxPages && !request.since;
        QList<ArchiveUpsert> batch;
        for (const ChatMessage &m : matches.mid(0, limit)) {
            ArchiveUpsert upsert;
            upsert.message = m;
            if (pagingBack)
                upsert.message.arrivalSeq = db_.arrivals().below();
            batch << upsert;
        }
        if (!pagingBack) {
            std::reverse(batch.begin(), batch.end());
            for (ArchiveUpsert &upsert : batch)
                upsert.message.arrivalSeq = db_.arrivals().next();
        }
        if (!batch.isEmpty()) {
            QCoro::Task<> writing = db_.upsertArchiveBatch(batch);
            co_await std::move(writing);
        }
        co_return complete;
    }
    std::optional<qint64> archiveTailTsFor(const QString &) const override { return std::nullopt; }
    QCoro::Task<> reconcileLocalDeletion(QString) override { co_return; }
    void markRead(QString peer, QString id) override
    {
        calls << QStringLiteral("markRead ") + peer + QLatin1Char(' ') + id;
    }
    QCoro::Task<> fanoutRead(QString) override { co_return; }

    void emitEvent(const XmppEvent &event) { emit events(event); }

private:
    ChatDatabase &db_;
    ManualClock &clock_;
    int sends_ = 0;
};

// Messages m<first>..m<last> of a chat, one a second from kT0, the higher number the newer.
inline QList<ChatMessage> history(const QString &chat, int first, int last, qint64 base = kT0)
{
    QList<ChatMessage> out;
    for (int i = first; i <= last; ++i) {
        ChatMessage m =
            received(chat, QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i), base + qint64(i) * 1000);
        m.stanzaId = QStringLiteral("s%1").arg(i);
        m.isRead = true;
        out << m;
    }
    return out;
}

struct BlocRig {
    std::unique_ptr<QTemporaryDir> dir;
    ManualClock clock;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<ScriptedChatService> service;
    std::unique_ptr<ChatBloc> bloc;
    std::unique_ptr<QSignalSpy> spy;
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    sorvo::Log::Scope logScope{log};

    BlocRig()
    {
        dir = std::make_unique<QTemporaryDir>();
        ChatDatabase::Options options;
        options.clock = &clock;
        db = await(ChatDatabase::open(dir->path(), QStringLiteral("acct"), options));
        service = std::make_unique<ScriptedChatService>(*db, clock);
    }

    ~BlocRig()
    {
        if (bloc)
            await(bloc->close());
        spy.reset();
        bloc.reset();
        settle();
        service.reset();
        await(db->close());
        db.reset();
    }

    void start(ChatBlocHooks hooks = {})
    {
        bloc = std::make_unique<ChatBloc>(*db, *service, std::move(hooks));
        spy = std::make_unique<QSignalSpy>(bloc.get(), &ChatBloc::stateChanged);
        settle();
    }

    // Lets posted work, store replies, side-file writes (archive cursors) and live-query
    // refreshes run until nothing is left.
    void settle()
    {
        for (;;) {
            if (!test::settle([this] { return !db || db->activeWriteTxns() == 0; })) {
                QTest::qFail("the bloc never settled", __FILE__, __LINE__);
                return;
            }
            if (!db)
                return;
            QCoro::Task<> writes = JsonFile::settled(db->sideFilePath());
            if (writes.isReady())
                return;
            await(writes);
        }
    }
    // Moves the bloc's clock (debounces, read marker) and lets what that started finish.
    void advance(qint64 ms)
    {
        settle(); // timers that what ran last is about to start
        clock.advance(ms);
        settle();
    }

    void store(const QList<ChatMessage> &messages)
    {
        for (const ChatMessage &m : messages)
            await(db->upsertMessage(m));
    }

    // Many messages in one write, as an archive page lands.
    void storeBatch(const QList<ChatMessage> &messages)
    {
        QList<ArchiveUpsert> batch;
        for (const ChatMessage &m : messages) {
            ArchiveUpsert upsert;
            upsert.message = m;
            batch << upsert;
        }
        await(db->upsertArchiveBatch(batch));
    }

    // Messages m<first>..m<last> of the chat, unread, in one write, and counted on its session.
    void storeUnread(const QString &chat, int first, int last)
    {
        QList<ChatMessage> rows = history(chat, first, last);
        for (ChatMessage &m : rows)
            m.isRead = false;
        storeBatch(rows);
        await(db->bumpSessionActivity(chat, rows.last().timestamp, rows.size()));
    }

    // Opens the chat and lets the first page load.
    void open(const QString &jid)
    {
        SelectChat select;
        select.jid = jid;
        bloc->dispatch(select);
        settle();
        advance(ChatBloc::kWatchDebounce.count());
    }

    const ChatState &state() const { return bloc->state(); }
    const QList<ChatMessage> &window() const { return *bloc->state().activeMessages; }
    QStringList ids() const
    {
        QStringList out;
        for (const ChatMessage &m : window())
            out << m.localId;
        return out;
    }
    QList<ChatState> published() const
    {
        QList<ChatState> out;
        for (const QList<QVariant> &args : *spy)
            out << args.first().value<ChatState>();
        return out;
    }
    // Window publications since the spy was last cleared: states whose list object changed.
    int windowPublications(MessageList before) const
    {
        int n = 0;
        for (const ChatState &s : published()) {
            if (s.activeMessages != before) {
                ++n;
                before = s.activeMessages;
            }
        }
        return n;
    }
};

} // namespace varnel::test

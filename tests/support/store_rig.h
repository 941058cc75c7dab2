#pragma once
// A real store in a temporary directory on a manual clock, with the queries the service tests
// read it back through. Header-only: the tests that use it link the store themselves.

#include "store/store_test_util.h"
#include "support/manual_clock.h"

#include "varnel/store/chat_database.h"

#include "sorvo/log/log.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace varnel::test {

inline const QString kMe = QStringLiteral("me@home.example");
inline const QString kAnna = QStringLiteral("anna@home.example");
inline const QString kBob = QStringLiteral("bob@home.example");

struct StoreRig {
    std::unique_ptr<QTemporaryDir> dir;
    ManualClock clock;
    std::unique_ptr<ChatDatabase> db;
    std::shared_ptr<sorvo::Log> log;
    std::unique_ptr<sorvo::Log::Scope> logScope;

    void openStore()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        ChatDatabase::Options options;
        options.clock = &clock;
        db = await(ChatDatabase::open(dir->path(), QStringLiteral("acct"), options));
        log = sorvo::Log::create();
        logScope = std::make_unique<sorvo::Log::Scope>(log);
    }

    void closeStore()
    {
        logScope.reset();
        if (db)
            await(db->close());
        db.reset();
        dir.reset();
    }

    QStringList warnings() const
    {
        QStringList out;
        for (const sorvo::LogEvent &event : log->events())
            if (event.level == sorvo::Level::warning)
                out << event.message;
        return out;
    }

    ChatMessage store(const ChatMessage &message) { return await(db->upsertMessage(message)); }
    std::optional<ChatMessage> byLocal(const QString &id) { return await(db->getByLocalId(id)); }
    std::optional<ChatMessage> inChat(const QString &chat, const QString &id,
                                      MessageDirection direction = MessageDirection::Any)
    {
        return await(db->getByLocalIdInChat(chat, id, direction));
    }
    QList<ChatMessage> messages(const QString &chat) { return await(db->getMessages(chat, 100)); }
    qint64 unread(const QString &chat)
    {
        const std::optional<ChatSession> session = await(db->getSession(chat));
        return session ? session->unreadCount : -1;
    }

    // Lets detached work, posted resumptions and store replies run until nothing is left.
    void settle()
    {
        QVERIFY(test::settle([this] { return !db || db->activeWriteTxns() == 0; }));
    }
};

} // namespace varnel::test

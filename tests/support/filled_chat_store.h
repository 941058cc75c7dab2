#pragma once
// A store in a temporary directory filled with a long chat, and the session-less service over it,
// for benchmarks of big chats: `count` messages made by `make(n)` for n = 0..count-1, written in
// batches as an archive sync writes them.

#include "support/idle_chat_bloc_service.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/store/chat_database.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace varnel::test {

struct FilledChatStore {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<IdleChatBlocService> service;

    FilledChatStore(qint64 nowMs, const QString &ownJid, int count, const std::function<ChatMessage(qint64)> &make)
        : clock(nowMs)
    {
        ChatDatabase::Options options;
        options.clock = &clock;
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("bench"), options));
        constexpr int kBatch = 5000;
        for (int first = 0; first < count; first += kBatch) {
            QList<ArchiveUpsert> batch;
            for (int n = first; n < std::min(count, first + kBatch); ++n) {
                ArchiveUpsert upsert;
                upsert.message = make(n);
                batch << upsert;
            }
            await(db->upsertArchiveBatch(batch));
        }
        service = std::make_unique<IdleChatBlocService>(clock, ownJid);
    }
};

} // namespace varnel::test

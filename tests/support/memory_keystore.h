#pragma once
// A key store that keeps its entries in memory, for tests that run whole accounts without a
// Secret Service. Several stores may share one map (one device, restarted).

#include "varnel/e2e/e2e_keystore.h"

#include <QHash>
#include <memory>

namespace varnel::test {

class MemoryKeystore : public varnel::e2e::E2eKeystore {
public:
    using Entries = QHash<QString, QString>;

    explicit MemoryKeystore(std::shared_ptr<Entries> entries = std::make_shared<Entries>())
        : entries_(std::move(entries))
    {
    }

    const std::shared_ptr<Entries> &entries() const { return entries_; }

protected:
    QCoro::Task<std::optional<QString>> read(QString bareJid, QString kind) override
    {
        const QString value = entries_->value(entryKey(bareJid, kind));
        if (value.isEmpty())
            co_return std::nullopt;
        co_return value;
    }
    QCoro::Task<bool> write(QString bareJid, QString kind, QString value) override
    {
        entries_->insert(entryKey(bareJid, kind), value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString bareJid, QString kind) override
    {
        co_return entries_->remove(entryKey(bareJid, kind)) > 0;
    }

private:
    std::shared_ptr<Entries> entries_;
};

} // namespace varnel::test

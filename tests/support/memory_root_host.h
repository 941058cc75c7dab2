#pragma once
// The process side of the root state, kept in memory: the stored credentials a real host would
// put in protected storage, and the unread totals it would show. Registration is refused and the
// wipe erases nothing; tests that need more write a host of their own.

#include "varnel/core/invite/invite_registration.h"
#include "varnel/core/start/root_state.h"

namespace varnel::test {

class MemoryRootHost : public RootHost {
public:
    std::optional<StoredCredentials> stored;
    QList<int> unread;
    // How often the root said the app is in use.
    int appActiveNotes = 0;

    QCoro::Task<std::optional<StoredCredentials>> loadCredentials() override { co_return stored; }
    QCoro::Task<> saveCredentials(StoredCredentials credentials) override
    {
        stored = std::move(credentials);
        co_return;
    }
    QCoro::Task<> clearCredentials() override
    {
        stored.reset();
        co_return;
    }
    QCoro::Task<QString> registerWithInvite(QString, QString, QString) override
    {
        throw InviteRegisterException(QStringLiteral("invalid_token"));
        co_return QString();
    }
    std::optional<QString> inviteTokenFromText(const QString &, bool) const override { return std::nullopt; }
    void setUnreadCount(int total) override { unread.append(total); }
    void noteAppActive() override { ++appActiveNotes; }
    QCoro::Task<QString> wipeEverything(QString) override { co_return QString(); }
};

} // namespace varnel::test

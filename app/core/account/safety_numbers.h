#pragma once
// What the safety-number panel and the key-change banner ask of the encryption layer about one
// peer: the safety number of the two account identity keys, whether the peer's key changed since
// it was last verified, and marking the peer verified. The views take this seam, so they run on
// a small fake in tests; XmppSafetyNumbers answers it from a signed-in account.
//
// The account may go while a view still holds the seam (sign-out with the panel open): the
// account's answers then become "no number", "not changed" and a verify that does nothing, so a
// late view never reaches a torn-down service. GUI thread only.

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace varnel {

class XmppService;

class SafetyNumberSource {
public:
    virtual ~SafetyNumberSource() = default;

    // 12 groups of 5 digits joined by single blanks, or none while either identity key is
    // missing.
    virtual QCoro::Task<std::optional<QString>> safetyNumberFor(QString peerJid) = 0;
    // Marks the peer's account identity verified and clears its key-changed time; nothing when
    // the peer has no stored identity.
    virtual QCoro::Task<> verifyContact(QString peerJid) = 0;
    // True while the peer's identity key changed since it was last verified.
    virtual QCoro::Task<bool> peerKeyChanged(QString peerJid) = 0;
};

// Over the account's device lists, reached through the service each time it is asked.
class XmppSafetyNumbers final : public SafetyNumberSource {
public:
    explicit XmppSafetyNumbers(XmppService *service);

    QCoro::Task<std::optional<QString>> safetyNumberFor(QString peerJid) override;
    QCoro::Task<> verifyContact(QString peerJid) override;
    QCoro::Task<bool> peerKeyChanged(QString peerJid) override;

private:
    QPointer<XmppService> service_;
};

} // namespace varnel

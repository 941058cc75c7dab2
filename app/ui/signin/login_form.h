#pragma once
// What the sign-in card makes of the typed text before it hands it on: the JID completed with
// the service's domain, and the registration checks in the order the user hears of them. Pure
// functions, so the rules are plain to read and to test apart from the widgets.

#include <QString>

#include <optional>

namespace varnel::ui {

struct LoginRequest {
    QString jid;
    QString password;
    QString host;
    friend bool operator==(const LoginRequest &, const LoginRequest &) = default;
};

// The user name is trimmed and, without an "@", gets "@" and the domain; the password is kept
// exactly as typed, since a blank inside a password is part of it. None when either is empty.
std::optional<LoginRequest> loginRequestFor(const QString &userName, const QString &password,
                                            const QString &serviceDomain);

// The first registration check that fails; the server repeats these checks, these only spare
// the user a round trip.
enum class RegistrationProblem { None, UserName, PasswordLength, Mismatch };

inline constexpr int kMinPasswordLength = 8;
inline constexpr int kMaxUserNameLength = 64;

// `userName` as typed (it is trimmed here); the password length counts UTF-16 units.
RegistrationProblem checkRegistration(const QString &userName, const QString &password, const QString &confirm);
bool isValidUserName(const QString &userName);

} // namespace varnel::ui

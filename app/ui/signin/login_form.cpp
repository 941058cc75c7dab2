/*
 * Turns the typed sign-in text into a login request or the first registration problem, without
 * touching any widget or shared state.
 */
#include "varnel/ui/signin/login_form.h"

#include <QRegularExpression>

namespace varnel::ui {

std::optional<LoginRequest> loginRequestFor(const QString &userName, const QString &password,
                                            const QString &serviceDomain)
{
    QString jid = userName.trimmed();
    if (jid.isEmpty() || password.isEmpty())
        return std::nullopt;
    if (!jid.contains(u'@'))
        jid += u'@' + serviceDomain;
    return LoginRequest{jid, password, serviceDomain};
}

bool isValidUserName(const QString &userName)
{
    // Anchored at both ends of the whole text ("$" alone would let a trailing line break through).
    static const QRegularExpression kUserName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,%1}").arg(kMaxUserNameLength)));
    return kUserName.match(userName).hasMatch();
}

RegistrationProblem checkRegistration(const QString &userName, const QString &password, const QString &confirm)
{
    // isValidUserName does not trim, so " anna " passes here but would fail if given to it
    // directly.
    if (!isValidUserName(userName.trimmed()))
        return RegistrationProblem::UserName;
    if (password.size() < kMinPasswordLength)
        return RegistrationProblem::PasswordLength;
    if (confirm != password)
        return RegistrationProblem::Mismatch;
    return RegistrationProblem::None;
}

} // namespace varnel::ui

/*
 * Sorts a launch's arguments in passes over the same list: one finds the profile, one finds the
 * invite, and a last one collects the arguments neither of them took. The overload without a
 * variable parameter reads the environment and forwards to the other. The profile is checked after
 * the passes, so a refused launch still carries its invite and ignored arguments beside the error.
 */
#include "varnel/core/start/startup_arguments.h"

#include <QLatin1StringView>

namespace varnel {

namespace {

constexpr QLatin1StringView kLongPrefix("--instance=");
constexpr QLatin1StringView kShortPrefix("instance=");

// "--instance=" yields an empty string, which still counts as a named profile; "--instance"
// without the equals sign yields nullopt.
std::optional<QString> profileIn(const QString &argument)
{
    if (argument.startsWith(kLongPrefix))
        return argument.mid(kLongPrefix.size());
    if (argument.startsWith(kShortPrefix))
        return argument.mid(kShortPrefix.size());
    return std::nullopt;
}

bool isInviteArgument(const QString &argument, const InviteTokenReader &inviteToken)
{
    // An empty reader is tested first because calling an empty std::function throws.
    if (!inviteToken || !inviteToken(argument))
        return false;
    return argument.contains(QLatin1StringView("join")) || argument.contains(QLatin1StringView("preauth="));
}

} // namespace

bool isValidInstanceProfile(const QString &profile)
{
    for (const QChar c : profile) {
        // Comparing code units with ASCII ranges refuses letters such as "é", which
        // QChar::isLetter would accept.
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

StartupArguments parseStartupArguments(const QStringList &arguments, const std::optional<QString> &instanceVariable,
                                       const InviteTokenReader &inviteToken)
{
    StartupArguments result;
    std::optional<qsizetype> profileAt;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (std::optional<QString> profile = profileIn(arguments.at(i))) {
            result.instanceProfile = *profile;
            profileAt = i;
            break;
        }
    }
    if (!profileAt)
        result.instanceProfile = instanceVariable.value_or(QString());

    std::optional<qsizetype> inviteAt;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (isInviteArgument(arguments.at(i), inviteToken)) {
            result.inviteArg = arguments.at(i);
            inviteAt = i;
            break;
        }
    }

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Positions are compared, not texts, so a repeat of the chosen argument is still listed;
        // an unset position differs from every index.
        if (i != profileAt && i != inviteAt)
            result.ignored.append(arguments.at(i));
    }

    if (!isValidInstanceProfile(result.instanceProfile)) {
        const QString source = profileAt ? QStringLiteral("--instance=")
                                         : QString::fromLatin1(kInstanceEnvironmentVariable) + QLatin1Char('=');
        // One arg() call fills both places, so a "%1" inside the refused profile is shown as
        // typed.
        result.error = QStringLiteral("The instance profile may hold only the letters A-Z and a-z, digits, \"_\" and "
                                      "\"-\"; refused: %1%2")
                           .arg(source, result.instanceProfile);
    }
    return result;
}

StartupArguments parseStartupArguments(const QStringList &arguments, const InviteTokenReader &inviteToken)
{
    const std::optional<QString> variable =
        qEnvironmentVariableIsSet(kInstanceEnvironmentVariable)
            ? std::optional<QString>(qEnvironmentVariable(kInstanceEnvironmentVariable))
            : std::nullopt;
    return parseStartupArguments(arguments, variable, inviteToken);
}

} // namespace varnel

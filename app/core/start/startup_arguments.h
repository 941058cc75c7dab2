#pragma once
// What a launch asks for on its command line: the instance profile (which data directory, and so
// which account, this process uses) and the invite link it was opened with. Pure: the caller
// hands in the arguments (without the program name), the value of VARNEL_INSTANCE and the invite
// token reader, so every case is a table row in the tests.
//
// Profiles: the first argument that begins with "--instance=" or "instance=" decides, with the
// rest of it taken as it stands (no trimming, no case change); "--instance=" with nothing after
// it is the default profile and VARNEL_INSTANCE is not read. Only when no argument names a
// profile does VARNEL_INSTANCE count. A profile becomes a folder name under the data directory,
// so it may hold only A-Z, a-z, 0-9, "_" and "-": anything else ("../x", "a/b", a space) is
// refused with a message for the user rather than turned into a path.
//
// Invite: the first argument from which the token reader takes a token (bare tokens do not
// count) and which holds "join" or "preauth=" anywhere, kept whole; the root state reads the
// token out of it again.
//
// Every other argument, a second profile or invite argument included, is ignored; start-up goes on
// without it and may log it.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnel {

// The environment variable that names a profile when no argument does.
inline constexpr char kInstanceEnvironmentVariable[] = "VARNEL_INSTANCE";

// The invite token in a text, without accepting a bare token (inviteTokenFromText(text) with
// bare tokens not allowed); none when it holds none.
using InviteTokenReader = std::function<std::optional<QString>(const QString &text)>;

struct StartupArguments {
    QString instanceProfile;          // empty: the default profile
    std::optional<QString> inviteArg; // the whole argument that carries an invite link
    QStringList ignored;              // the arguments that decided nothing, in order
    QString error;                    // non-empty: the profile was refused; do not start

    bool ok() const { return error.isEmpty(); }
    bool operator==(const StartupArguments &) const = default;
};

// True for the default profile (empty) and for names made only of A-Z, a-z, 0-9, "_" and "-".
bool isValidInstanceProfile(const QString &profile);

StartupArguments parseStartupArguments(const QStringList &arguments, const std::optional<QString> &instanceVariable,
                                       const InviteTokenReader &inviteToken);

// The same, with VARNEL_INSTANCE read from this process's environment.
StartupArguments parseStartupArguments(const QStringList &arguments, const InviteTokenReader &inviteToken);

} // namespace varnel

// The links a person hands the program, whatever they hold: invite links and tokens (pasted on
// the sign-in screen, or a "varnel:" link the desktop opens the program with, one argument per
// line of the input), and the device-link offer a scanned QR code carries. Nothing throws but
// the offer reader's own errors. A token found is always a whole token; the start-up arguments
// keep their promises (the profile refused exactly when it is no folder name, the invite
// argument one of the arguments, every other one ignored); an offer read and written again
// reads back the same.

#include "fuzz_check.h"

#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/start/startup_arguments.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_linking.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kWebHost = QStringLiteral("varnel.example");

void checkToken(const std::optional<QString> &token, const QString &detail)
{
    static const QRegularExpression whole(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
    if (token)
        FUZZ_CHECK(whole.match(*token).hasMatch(), detail + QStringLiteral("\ntoken: ") + *token);
}

void checkStartup(const QStringList &arguments, const QString &detail)
{
    const varnel::InviteTokenReader reader = [](const QString &text) {
        return varnel::inviteTokenFromText(text, false, kWebHost);
    };
    for (const std::optional<QString> &variable :
         {std::optional<QString>(), std::optional<QString>(arguments.value(0))}) {
        const varnel::StartupArguments parsed = varnel::parseStartupArguments(arguments, variable, reader);
        FUZZ_CHECK(parsed.ok() == varnel::isValidInstanceProfile(parsed.instanceProfile), detail);
        qsizetype used = 0;
        if (parsed.inviteArg) {
            FUZZ_CHECK(arguments.contains(*parsed.inviteArg) && reader(*parsed.inviteArg), detail);
            ++used;
        }
        const bool profileArgument = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
            return argument.startsWith(QLatin1String("--instance=")) || argument.startsWith(QLatin1String("instance="));
        });
        if (profileArgument)
            ++used;
        // An argument both names a profile and carries an invite only once.
        FUZZ_CHECK(parsed.ignored.size() == arguments.size() - used ||
                       (profileArgument && parsed.inviteArg && parsed.ignored.size() == arguments.size() - used + 1),
                   detail);
    }
}

void checkOffer(const QString &text, const QString &detail)
{
    varnel::e2e::LinkingOffer offer;
    try {
        offer = varnel::e2e::LinkingOffer::fromQrPayload(text);
    } catch (const varnel::e2e::E2eFormatError &) {
        return;
    } catch (const varnel::e2e::E2eTypeError &) {
        return;
    }
    const QString written = offer.toQrPayload();
    FUZZ_CHECK(varnel::e2e::LinkingOffer::fromQrPayload(written) == offer,
               detail + QStringLiteral("\nwritten: ") + written);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    for (const bool bare : {false, true})
        checkToken(varnel::inviteTokenFromText(text, bare, kWebHost), text);
    const QUrl uri(text, QUrl::TolerantMode);
    checkToken(varnel::inviteTokenFromUri(uri, kWebHost), text);
    checkToken(varnel::cleanInviteToken(text), text);
    checkStartup(text.split(u'\n'), text);
    checkOffer(text, text);
    return 0;
}

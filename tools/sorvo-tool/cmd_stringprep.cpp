// sorvo-tool stringprep PROFILE TEXT: prepares TEXT under one RFC 3454 profile and prints it,
// or prints the failure.
#include "command.h"

#include "sorvo/stringprep/string_preparation.h"

namespace sorvotool {
namespace {

int runStringprep(const QStringList &args)
{
    // TEXT must arrive as one argument, so text with blanks needs shell quotes: two unquoted words
    // make three arguments and get the usage line.
    if (args.size() != 2)
        return fail(QStringLiteral("usage: sorvo-tool stringprep PROFILE TEXT"));
    static const QStringList profiles = {QStringLiteral("nodeprep"), QStringLiteral("resourceprep"),
                                         QStringLiteral("nameprep"), QStringLiteral("saslprep")};
    const QString &profile = args.at(0);
    // The match is case-sensitive: "NodePrep" is refused, and the failure lists the accepted
    // names.
    if (!profiles.contains(profile))
        return fail(QStringLiteral("unknown profile %1 (one of %2)").arg(profile, profiles.join(QStringLiteral(", "))));
    try {
        // The preparation finishes before out is entered, so a rejected text prints the error line
        // alone.
        out(sorvo::StringPreparation::stringprep(profile, args.at(1)));
        return 0;
    } catch (const sorvo::StringprepException &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

const bool kRegistered =
    registerCommand({QStringLiteral("stringprep"), QStringLiteral("stringprep PROFILE TEXT"),
                     QStringLiteral("prepare TEXT with nodeprep, resourceprep, nameprep or saslprep"), &runStringprep});

} // namespace
} // namespace sorvotool

// sorvo-tool jid TEXT: parses one address and prints its parts, or the parse failure.
#include "command.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/jid/jabber_id.h"

namespace sorvotool {
namespace {

// The constructor does all the parsing and throws before the first out call, so a bad address
// prints only the error line, never some of the parts.
int runJid(const QStringList &args)
{
    if (args.size() != 1)
        return fail(QStringLiteral("usage: sorvo-tool jid TEXT"));
    try {
        const sorvo::JabberID jid(args.first());
        out(QStringLiteral("node=") + jid.node());
        out(QStringLiteral("domain=") + jid.domain());
        out(QStringLiteral("resource=") + jid.resource());
        out(QStringLiteral("bare=") + jid.bare());
        out(QStringLiteral("full=") + jid.full());
        return 0;
    } catch (const sorvo::JabberIDException &e) {
        // Other exception types pass through to main, which prints them in the same "error: " form
        // and also returns 1.
        return fail(e.toString());
    }
}

// Initialising this constant adds the command to the table before main looks it up.
const bool kRegistered =
    registerCommand({QStringLiteral("jid"), QStringLiteral("jid TEXT"),
                     QStringLiteral("parse an XMPP address and print its prepared parts"), &runJid});

} // namespace
} // namespace sorvotool

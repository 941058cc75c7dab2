/*
 * Runs the subcommand named by the first argument and returns its result as the exit code.
 * Commands enter a shared table during static initialisation, before main searches it. Exceptions
 * a command lets through end here as an error line and exit code 1.
 */
#include "command.h"

#include <QCoreApplication>
#include <QTextStream>
#include <exception>
#include <map>

namespace sorvotool {

static std::map<QString, Command> &commands()
{
    // Built on the first call, so registration works whatever order the files' static initialisers
    // run in.
    static std::map<QString, Command> table;
    return table;
}

bool registerCommand(Command command)
{
    QString name = command.name;
    // emplace keeps the first command registered under a name; a later duplicate changes nothing.
    commands().emplace(name, std::move(command));
    return true;
}

void out(const QString &line)
{
    QTextStream stream(stdout);
    stream << line << '\n';
    stream.flush();
}

int fail(const QString &text)
{
    out(QStringLiteral("error: ") + text);
    return 1;
}

static void printHelp()
{
    out(QStringLiteral("sorvo-tool: diagnostics over the Sorvo XMPP library"));
    out(QStringLiteral("usage: sorvo-tool COMMAND [ARGS]"));
    out(QString());
    for (const auto &[name, command] : commands())
        out(QStringLiteral("  %1\n      %2").arg(command.usage, command.summary));
}

} // namespace sorvotool

int main(int argc, char **argv)
{
    using namespace sorvotool;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("help") || args.first() == QLatin1String("--help") ||
        args.first() == QLatin1String("-h")) {
        printHelp();
        // Help that was asked for is a success; a missing command exits with 2.
        return args.isEmpty() ? 2 : 0;
    }
    auto found = commands().find(args.first());
    if (found == commands().end()) {
        printHelp();
        return fail(QStringLiteral("unknown command: ") + args.first());
    }
    try {
        return found->second.run(args.mid(1));
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

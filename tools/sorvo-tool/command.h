#pragma once
// Subcommands register themselves from their own file:
//   static const bool registered = sorvotool::registerCommand({"jid", "jid TEXT", "...", &runJid});
#include <QStringList>
#include <functional>

namespace sorvotool {

struct Command {
    QString name;
    QString usage;                                   // e.g. "jid TEXT"
    QString summary;                                 // one line for the help text
    std::function<int(const QStringList &args)> run; // args after the subcommand name; returns exit code
};

bool registerCommand(Command command);

// Output helpers: one result per line on stdout; failures as "error: TEXT" and exit code 1.
void out(const QString &line);
int fail(const QString &text);

} // namespace sorvotool

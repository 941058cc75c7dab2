#pragma once
// The library's logger. Warnings and errors are kept in a small ring on the current logger,
// printed as one coloured console line each, and every event of every level is forwarded as
// "<level> <message>" to the application's hook (its diagnostic log).
//
// The levels mean something: error and warning for what is wrong (a refused stanza, a failing
// store, a server that breaks the protocol), info for expected conditions worth a line (a
// deliberate disconnect, a stream that could not be resumed), debug for routine traffic
// (acknowledgement requests and answers). Every line of the library goes through here.
//
// Thread-safe: the transport's network thread may log while the main thread does. The hook is
// called outside every lock of the logger, so it may itself log or take its own locks.

#include <QList>
#include <QString>
#include <QTime>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvo {

enum class Level { error, warning, info, debug };

// "error", "warning", "info", "debug": the word the hook text begins with.
QString levelName(Level level);

struct LogEvent {
    QString message;
    Level level = Level::error;

    bool operator==(const LogEvent &) const = default;
};

// A terminal colour for one piece of text (xterm 256-colour palette).
class AnsiPen {
public:
    static constexpr QChar kEscape = QChar(0x1B);

    AnsiPen &xterm(int index);
    AnsiPen &red(bool bold = false) { return standard(1, bold); }
    AnsiPen &rgb(double r, double g, double b);

    int foreground() const { return foreground_; }

    // The start sequence, ESC "[38;5;<n>m", once after each colour change; empty otherwise.
    QString toString();
    // Start sequence, text, reset sequence.
    QString write(const QString &text);
    QString operator()(const QString &text) { return write(text); }

private:
    AnsiPen &standard(int index, bool bold) { return xterm(bold ? index + 8 : index); }

    int foreground_ = -1;
    bool changed_ = false;
};

class Log {
public:
    using Hook = std::function<void(const QString &text)>;
    using Output = std::function<void(const QString &line)>;

    // Warnings and errors kept per logger. Nothing in the library reads them back; the ring is
    // there for diagnostics and tests, and must not grow for the life of a long session.
    static constexpr std::size_t kEventCapacity = 256;

    // Makes a new logger and installs it nowhere: it receives what is logged under a Scope of
    // it (a client runs its work under its own), or everything once it is made the process-wide
    // one with setGlobal.
    static std::shared_ptr<Log> create();
    // Makes the logger the process-wide one; an earlier one keeps its events but receives
    // nothing more. A null logger uninstalls: the next current() makes a fresh one.
    static void setGlobal(std::shared_ptr<Log> log);
    // The logger that the static calls below reach: the calling thread's scoped logger when a
    // Scope is active, else the process-wide one, made on first use when none was installed.
    static std::shared_ptr<Log> current();

    // While it lives, the calling thread logs to the given logger instead of the process-wide
    // one: each client runs its work under its own logger, so two clients in one process keep
    // their lines apart. Scopes nest; a null logger leaves the current one in force.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Log> log);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        std::shared_ptr<Log> previous_;
        bool active_ = false;
    };

    static void error(const QString &message);
    static void warning(const QString &message);
    static void info(const QString &message);
    static void debug(const QString &message);

    // Records, prints and forwards one event on this logger.
    void addLogEvent(const LogEvent &event);

    // The kept warnings and errors, oldest first (at most kEventCapacity).
    QList<LogEvent> events() const;
    // How many warnings and errors this logger has seen, including those dropped from the ring.
    std::size_t eventCount() const;

    // The application's hook. Replaceable at any time; an empty function removes it.
    static void setAppHook(Hook hook);
    static Hook appHook();

    // Where printed lines go; an empty function restores standard output.
    static void setOutput(Output output);
    static Output output();
    // The default output: one UTF-8 line on standard output.
    static void printToStandardOutput(const QString &line);

    // The console line of an event at the given local time, colours included.
    static QString formatLine(const LogEvent &event, const QTime &time);
    // HH:mm:ss.SSS on a 24-hour clock.
    static QString formatTimestamp(const QTime &time);

private:
    Log() = default;

    mutable std::mutex mutex_;
    std::deque<LogEvent> events_;
    std::size_t eventCount_ = 0;
};

} // namespace sorvo

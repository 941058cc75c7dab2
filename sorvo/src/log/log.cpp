/*
 * Static log calls first find a logger, the calling thread's scoped one or else the process-wide
 * one, and hand it the event. The logger stores warnings and errors in its own ring under its own
 * mutex, then fetches the output and the hook from a registry shared by all loggers, which has a
 * separate mutex. Both callables run after the locks are released, the output before the hook.
 */
#include "sorvo/log/log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sorvo {

namespace {

// Process-wide registration: the installed logger, the application's hook and the console output.
// Callables are held through shared pointers so that a call can run outside the lock while
// another thread replaces them.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<Log> current;
    std::shared_ptr<const Log::Hook> hook;
    std::shared_ptr<const Log::Output> output;
};

Registry &registry()
{
    // Built on first use, and the language makes that initialisation thread-safe, so logging from
    // another static initialiser also works.
    static Registry instance;
    return instance;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString levelName(Level level)
{
    switch (level) {
    case Level::error:
        return QStringLiteral("error");
    case Level::warning:
        return QStringLiteral("warning");
    case Level::info:
        return QStringLiteral("info");
    case Level::debug:
        return QStringLiteral("debug");
    }
    return QString();
}

AnsiPen &AnsiPen::xterm(int index)
{
    foreground_ = std::clamp(index, 0, 255);
    changed_ = true;
    return *this;
}

AnsiPen &AnsiPen::rgb(double r, double g, double b)
{
    // The cast truncates, giving six steps from 0 to 5 per component: 0.5 becomes 2.5, then 2. So
    // rgb(1, 0.5, 0) selects 16 + 36 * 5 + 6 * 2 + 0 = 208.
    auto level = [](double component) { return static_cast<int>(std::clamp(component, 0.0, 1.0) * 5); };
    return xterm(16 + 36 * level(r) + 6 * level(g) + level(b));
}

QString AnsiPen::toString()
{
    if (!changed_)
        return QString();
    changed_ = false;
    return QString(kEscape) + QStringLiteral("[38;5;") + QString::number(foreground_) + QLatin1Char('m');
}

QString AnsiPen::write(const QString &text)
{
    return toString() + text + QString(kEscape) + QStringLiteral("[0m");
}

std::shared_ptr<Log> Log::create()
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Log>(new Log);
}

void Log::setGlobal(std::shared_ptr<Log> log)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.current = std::move(log);
}

namespace {
thread_local std::shared_ptr<Log> scopedLog;
}

Log::Scope::Scope(std::shared_ptr<Log> log)
{
    if (!log)
        return;
    // An empty previous_ means that no scope was active on this thread. active_ is therefore
    // needed to tell that case from a scope given a null logger, whose destructor must leave the
    // outer logger in place.
    previous_ = std::exchange(scopedLog, std::move(log));
    active_ = true;
}

Log::Scope::~Scope()
{
    if (active_)
        scopedLog = std::move(previous_);
}

std::shared_ptr<Log> Log::current()
{
    if (scopedLog)
        return scopedLog;
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.current)
            return r.current;
    }
    // Logging before any client made a logger must not crash; the first caller makes one.
    std::shared_ptr<Log> log(new Log);
    std::lock_guard lock(r.mutex);
    // The lock was dropped while the new logger was made, so another thread may have installed one
    // meanwhile. That one wins, and all callers share it.
    if (!r.current)
        r.current = log;
    return r.current;
}

void Log::error(const QString &message)
{
    current()->addLogEvent({message, Level::error});
}

void Log::warning(const QString &message)
{
    current()->addLogEvent({message, Level::warning});
}

void Log::info(const QString &message)
{
    current()->addLogEvent({message, Level::info});
}

void Log::debug(const QString &message)
{
    current()->addLogEvent({message, Level::debug});
}

void Log::addLogEvent(const LogEvent &event)
{
    const bool kept = event.level == Level::error || event.level == Level::warning;
    if (kept) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        ++eventCount_;
        // Only the ring is trimmed: after 300 warnings it holds the last 256, while eventCount_ is
        // 300.
        while (events_.size() > kEventCapacity)
            events_.pop_front();
    }

    // The mutex is not recursive, so a callable run under it would deadlock on logging or on
    // replacing itself. A hook that logs does re-enter this function and is called again, so it
    // must bound its own recursion.
    std::shared_ptr<const Output> out;
    std::shared_ptr<const Hook> hook;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        out = r.output;
        hook = r.hook;
    }

    if (kept) {
        const QString line = formatLine(event, QTime::currentTime());
        if (out)
            (*out)(line);
        else
            printToStandardOutput(line);
    }
    if (hook)
        (*hook)(levelName(event.level) + QLatin1Char(' ') + event.message);
}

QList<LogEvent> Log::events() const
{
    std::lock_guard lock(mutex_);
    return QList<LogEvent>(events_.begin(), events_.end());
}

std::size_t Log::eventCount() const
{
    std::lock_guard lock(mutex_);
    return eventCount_;
}

void Log::setAppHook(Hook hook)
{
    // An empty function is stored as a null pointer, so addLogEvent need only test the pointer. A
    // call already under way on another thread may still run the old hook after this returns.
    auto held = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.hook = std::move(held);
}

Log::Hook Log::appHook()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.hook ? *r.hook : Hook();
}

void Log::setOutput(Output output)
{
    auto held = output ? std::make_shared<const Output>(std::move(output)) : nullptr;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.output = std::move(held);
}

Log::Output Log::output()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.output ? *r.output : Output();
}

void Log::printToStandardOutput(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // One write per line keeps lines from two threads whole.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString Log::formatTimestamp(const QTime &time)
{
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
           twoDigits(time.second()) + QLatin1Char('.') + QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString Log::formatLine(const LogEvent &event, const QTime &time)
{
    AnsiPen stampPen;
    stampPen.red(true);
    AnsiPen messagePen;
    // Warnings use colour 208 and errors colour 1; the bold time stamp uses 1 + 8 = 9.
    if (event.level == Level::warning)
        messagePen.rgb(1, 0.5, 0);
    else
        messagePen.red();
    return QStringLiteral("[Sorvo] ") + stampPen.write(formatTimestamp(time)) + QLatin1Char(' ') +
           messagePen.write(event.message);
}

} // namespace sorvo

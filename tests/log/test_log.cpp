/*
 * Checks the logger from its text pieces up to its behaviour under threads: time stamp, coloured
 * line, pen sequences, then what is kept, printed and forwarded. A logged message can go three
 * ways, into the current logger's ring of events, to the output function and to the application
 * hook, and the level decides which of them it takes. Hook, output and installed logger are shared
 * by the whole process, so init() clears the first two before a test, and tests that inspect
 * events put a logger of their own in place.
 */
#include "sorvo/log/log.h"
#include "sorvo/log/log_capture.h"

#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace sorvo;

namespace {
// ESC, which begins the colour sequences spelled out in the expected texts.
const QString kEsc = QString(QChar(0x1B));
}

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void init();

    void timestamp_data();
    void timestamp();
    void lineFormat_data();
    void lineFormat();
    void pens_data();
    void pens();
    void penStartSequenceOnlyAfterChange();

    void printedLineCarriesTimeAndColours();
    void levelsKeptPrintedAndForwarded_data();
    void levelsKeptPrintedAndForwarded();
    void nothingForwardedWithoutHook();
    void emptyMessageStillForwardedWithLevelWord();
    void makingALoggerInstallsNothing();
    void installedLoggerTakesOverLaterEvents();
    void ringKeepsNewestEvents();
    void hookMayLogAndBeReplacedWhileThreadsLog();
    void captureRestoresPreviousHook();
};

// Qt Test calls this before each test function and each data row. Some tests leave behind a hook
// or output that refers to their local variables, so these must be replaced before anything else
// logs. The installed logger is not reset here.
void TestLog::init()
{
    Log::setAppHook({});
    Log::setOutput({});
}

void TestLog::timestamp_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight and 5 ms") << QTime(0, 0, 0, 5) << "00:00:00.005";
    QTest::newRow("morning, all fields padded") << QTime(9, 5, 3, 7) << "09:05:03.007";
    QTest::newRow("24-hour clock") << QTime(23, 59, 59, 999) << "23:59:59.999";
    // 45 ms must print as .045; without padding it would read as .45, a different time.
    QTest::newRow("three-digit millis kept") << QTime(14, 3, 7, 45) << "14:03:07.045";
}

void TestLog::timestamp()
{
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(Log::formatTimestamp(time), text);
}

void TestLog::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    // The line is built from the tag, the time in colour 9 and the message in the colour of its
    // level, with a reset after each coloured piece.
    QTest::newRow("warning in orange 208")
        << int(Level::warning) << "disk slow"
        << "[Sorvo] " + kEsc + "[38;5;9m14:03:07.045" + kEsc + "[0m " + kEsc + "[38;5;208mdisk slow" + kEsc + "[0m";
    QTest::newRow("error in red 1") << int(Level::error) << "x"
                                    << "[Sorvo] " + kEsc + "[38;5;9m14:03:07.045" + kEsc + "[0m " + kEsc + "[38;5;1mx" +
                                           kEsc + "[0m";
    QTest::newRow("empty message still a line")
        << int(Level::error) << ""
        << "[Sorvo] " + kEsc + "[38;5;9m14:03:07.045" + kEsc + "[0m " + kEsc + "[38;5;1m" + kEsc + "[0m";
}

void TestLog::lineFormat()
{
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(QString, line);
    // The time is passed in, so the expected line does not depend on the clock.
    QCOMPARE(Log::formatLine({message, Level(level)}, QTime(14, 3, 7, 45)), line);
}

void TestLog::pens_data()
{
    QTest::addColumn<QString>("pen");
    QTest::addColumn<int>("colour");
    // A component is scaled to 0..5 and truncated, then placed in the colour cube as 16 + 36 * r +
    // 6 * g + b. Here r = 5, g = 1, b = 0, giving 16 + 180 + 6 = 202.
    QTest::newRow("rgb(1, 0.2, 0) truncates to 202") << "rgb 1 0.2 0" << 202;
    // 0.5 * 5 = 2.5 truncates to 2, so 16 + 180 + 12 = 208, the orange used for warnings. Rounding
    // up would give 214.
    QTest::newRow("rgb(1, 0.5, 0) truncates to 208") << "rgb 1 0.5 0" << 208;
    // 7 and 2 clamp to 1 and -3 clamps to 0, which leaves 16 + 180 + 0 + 5 = 201.
    QTest::newRow("rgb components clamped") << "rgb 7 -3 2" << 16 + 36 * 5 + 5;
    QTest::newRow("xterm above range clamps to 255") << "xterm 300" << 255;
    QTest::newRow("xterm below range clamps to 0") << "xterm -4" << 0;
    QTest::newRow("red") << "red" << 1;
    // Bold red is a palette entry of its own, 9, rather than colour 1 with a bold attribute. It is
    // also the colour of the time stamp.
    QTest::newRow("bold red") << "boldred" << 9;
}

void TestLog::pens()
{
    QFETCH(QString, pen);
    QFETCH(int, colour);
    // The first word names the pen call and the rest are its numbers, so "xterm 300" becomes
    // xterm(300).
    const QStringList p = pen.split(' ');
    AnsiPen ansi;
    if (p[0] == "rgb")
        ansi.rgb(p[1].toDouble(), p[2].toDouble(), p[3].toDouble());
    else if (p[0] == "xterm")
        ansi.xterm(p[1].toInt());
    else
        ansi.red(p[0] == "boldred");
    QCOMPARE(ansi.foreground(), colour);
    QCOMPARE(ansi.toString(), kEsc + "[38;5;" + QString::number(colour) + "m");
}

void TestLog::penStartSequenceOnlyAfterChange()
{
    AnsiPen pen;
    // -1 means that no colour has been set.
    QCOMPARE(pen.foreground(), -1);
    QCOMPARE(pen.write("a"), "a" + kEsc + "[0m"); // never coloured: no start sequence
    pen.xterm(3);
    QCOMPARE(pen.write("a"), kEsc + "[38;5;3ma" + kEsc + "[0m");
    QCOMPARE(pen.toString(), QString()); // rendered once since the change
    // Setting the same colour again still counts as a change, so the start sequence returns in the
    // next text. The call operator gives the same result as write().
    pen.xterm(3);
    QCOMPARE(pen("b"), kEsc + "[38;5;3mb" + kEsc + "[0m");
}

void TestLog::printedLineCarriesTimeAndColours()
{
    LogCapture capture;
    // Two clock readings enclose the call, so the printed stamp can be checked against a range.
    const QTime before = QTime::currentTime();
    Log::warning("disk slow");
    const QTime after = QTime::currentTime();

    QCOMPARE(capture.lines().size(), 1);
    static const QRegularExpression shape("^\\[Sorvo\\] \\x1b\\[38;5;9m(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)\\x1b\\[0m "
                                          "\\x1b\\[38;5;208mdisk slow\\x1b\\[0m$");
    const auto match = shape.match(capture.lines().first());
    QVERIFY2(match.hasMatch(), qPrintable(capture.lines().first()));
    const QTime stamped = QTime::fromString(match.captured(1), "HH:mm:ss.zzz");
    QVERIFY(stamped.isValid());
    // After midnight the clock starts again at zero and the range would be upside down. The lower
    // bound allows one millisecond of slack.
    if (after >= before) // not across midnight
        QVERIFY(stamped >= before.addMSecs(-1) && stamped <= after);
}

void TestLog::levelsKeptPrintedAndForwarded_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("keptAndPrinted");
    QTest::addColumn<QString>("hookText");
    // The hook receives the level word, a space and the message, without time or colours.
    QTest::newRow("error kept, printed, forwarded") << int(Level::error) << true << "error x";
    QTest::newRow("warning kept, printed, forwarded") << int(Level::warning) << true << "warning x";
    QTest::newRow("info only forwarded") << int(Level::info) << false << "info x";
    QTest::newRow("debug only forwarded") << int(Level::debug) << false << "debug x";
}

void TestLog::levelsKeptPrintedAndForwarded()
{
    QFETCH(int, level);
    QFETCH(bool, keptAndPrinted);
    QFETCH(QString, hookText);

    LogCapture capture;
    auto log = Log::create();
    // While the scope lives, the static calls reach this logger, so its list holds nothing but
    // this test's event.
    Log::Scope scope(log);
    switch (Level(level)) {
    case Level::error:
        Log::error("x");
        break;
    case Level::warning:
        Log::warning("x");
        break;
    case Level::info:
        Log::info("x");
        break;
    case Level::debug:
        Log::debug("x");
        break;
    }
    QCOMPARE(log->events().size(), keptAndPrinted ? 1 : 0);
    // The parentheses keep the macro from splitting its argument at the comma inside the braces.
    if (keptAndPrinted)
        QCOMPARE(log->events().first(), (LogEvent{"x", Level(level)}));
    QCOMPARE(capture.lines().size(), keptAndPrinted ? 1 : 0);
    QCOMPARE(capture.hookTexts(), QStringList{hookText});
}

void TestLog::nothingForwardedWithoutHook()
{
    QStringList lines;
    // LogCapture is avoided here because it sets a hook of its own, and this test needs none.
    Log::setOutput([&](const QString &line) { lines << line; });
    auto log = Log::create();
    Log::Scope scope(log);
    Log::error("x");
    QCOMPARE(log->events().size(), 1);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(kEsc + "[38;5;1mx" + kEsc + "[0m"));
    QVERIFY(!Log::appHook());
}

void TestLog::emptyMessageStillForwardedWithLevelWord()
{
    LogCapture capture;
    auto log = Log::create();
    Log::Scope scope(log);
    Log::warning(QString());
    // The level word keeps its trailing space even when no message follows.
    QCOMPARE(capture.hookTexts(), QStringList{"warning "});
    QCOMPARE(log->events().size(), 1);
}

void TestLog::makingALoggerInstallsNothing()
{
    LogCapture capture;
    auto installed = Log::create();
    // create() alone leaves the current logger as it was; it takes setGlobal() or a Scope to
    // direct messages to one.
    Log::setGlobal(installed);
    auto made = Log::create();
    QCOMPARE(Log::current(), installed);
    Log::warning("one");
    {
        // The scope overrides the installed logger until the closing brace, so "two" goes to made
        // and "three" to installed again.
        Log::Scope scope(made);
        QCOMPARE(Log::current(), made);
        Log::warning("two");
    }
    Log::warning("three");
    QCOMPARE(installed->events(), (QList<LogEvent>{{"one", Level::warning}, {"three", Level::warning}}));
    QCOMPARE(made->events(), (QList<LogEvent>{{"two", Level::warning}}));

    // Uninstalled: the next call makes a fresh one rather than reviving the last made.
    Log::setGlobal(nullptr);
    // Both earlier loggers are still held by this test, so a fresh one cannot turn up at the
    // address of either.
    QVERIFY(Log::current() != installed);
    QVERIFY(Log::current() != made);
    // The fresh logger is kept: a second call returns the same one instead of making another.
    QCOMPARE(Log::current(), Log::current());
}

void TestLog::installedLoggerTakesOverLaterEvents()
{
    LogCapture capture;
    auto first = Log::create();
    Log::setGlobal(first);
    Log::warning("one");
    auto second = Log::create();
    Log::setGlobal(second);
    QCOMPARE(Log::current(), second);
    Log::warning("two");
    QCOMPARE(first->events(), (QList<LogEvent>{{"one", Level::warning}}));
    QCOMPARE(second->events(), (QList<LogEvent>{{"two", Level::warning}}));
}

void TestLog::ringKeepsNewestEvents()
{
    LogCapture capture;
    auto log = Log::create();
    Log::Scope scope(log);
    // 44 more than fit, so messages 0 to 43 fall out and the oldest one left is "44".
    const int total = int(Log::kEventCapacity) + 44;
    for (int i = 0; i < total; ++i)
        Log::error(QString::number(i));
    const auto events = log->events();
    QCOMPARE(events.size(), qsizetype(Log::kEventCapacity));
    QCOMPARE(events.first().message, QString::number(total - int(Log::kEventCapacity)));
    QCOMPARE(events.last().message, QString::number(total - 1));
    // The count covers all events ever logged, including those no longer in the ring.
    QCOMPARE(log->eventCount(), std::size_t(total));
    // Printing and forwarding are not limited by the ring.
    QCOMPARE(capture.lines().size(), total);
    QCOMPARE(capture.hookTexts().size(), total);
}

void TestLog::hookMayLogAndBeReplacedWhileThreadsLog()
{
    // Swallows the printed lines, of which the writers alone would cause 8000.
    Log::setOutput([](const QString &) {});
    // Installed for the whole process: the writers below log from threads of their own.
    auto log = Log::create();
    Log::setGlobal(log);
    std::atomic<int> calls{0};
    // A hook that logs itself must not deadlock (info is forwarded only, so this ends).
    Log::setAppHook([&](const QString &text) {
        ++calls;
        // The nested message arrives as "info seen", which fails this test, so the recursion stops
        // after one step.
        if (text.startsWith("error "))
            Log::info("seen");
    });
    Log::error("boom");
    // One call for "error boom" and one for "info seen". Both have returned by now, since the hook
    // runs inside the logging call.
    QCOMPARE(calls.load(), 2);

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                Log::warning("w");
        });
    std::thread swapper([&] {
        int n = 0;
        // Ends when stop is set, so the order below matters: join the writers, set stop, then join
        // this thread.
        while (!stop) {
            if (n++ % 2)
                Log::setAppHook({});
            else
                Log::setAppHook([&](const QString &) { ++calls; });
        }
    });
    for (auto &w : writers)
        w.join();
    stop = true;
    swapper.join();
    // One error and 4 * 2000 warnings make 8001. The forwarded info message is not kept and does
    // not count, and a lost update between threads would lower the number.
    QCOMPARE(log->eventCount(), std::size_t(1 + 4 * 2000));
    QCOMPARE(log->events().size(), qsizetype(Log::kEventCapacity));
    // The last hook may still refer to calls, which dies with this function.
    Log::setAppHook({});
}

void TestLog::captureRestoresPreviousHook()
{
    QStringList outer;
    Log::setAppHook([&](const QString &text) { outer << text; });
    Log::setOutput([](const QString &) {});
    {
        // The inner block ends the capture before the next message, and its end is what puts the
        // outer hook back.
        LogCapture capture;
        Log::error("inside");
        QCOMPARE(capture.hookTexts(), QStringList{"error inside"});
    }
    Log::error("outside");
    QCOMPARE(outer, QStringList{"error outside"});
}

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"

// The diagnostic log ring, its capture hooks, the private report file and the machine summary.

#include "support/test_paths.h"
#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/diagnostics/machine_summary.h"

#include "sorvo/log/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace varnel;

namespace {

// The last field is 10 milliseconds, which must come out padded as .010 in kStamp; the one-digit
// month, day and hour check the padding of the other fields.
const QDateTime kTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::LocalTime);
const QString kStamp = QStringLiteral("2024-05-06T07:08:09.010"); // 23 characters

// Filled by previousHandler. It stands at file level because a Qt message handler is a plain
// function pointer and cannot capture a list.
QStringList seenByPrevious;

// Returns the permission bits together with the set-id and sticky bits, so comparing with 0700 or
// 0600 fails on a single extra bit. A failed stat gives -1, which equals no expected mode. stat
// follows symbolic links, so for a link this is the mode of its target.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void previousHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    seenByPrevious.append(message);
}

// The interface words the count of cores; here a form that shows the count came through it.
const CoreCountText kCores = [](qint64 count) { return QStringLiteral("%1 cores").arg(count); };

} // namespace

// Qt Test runs the private slots in the order declared and repeats a test for each row its _data
// slot adds. Only hooksFeedTheProcessLog touches the process-wide log; the other tests make a log
// of their own or need none.
class TestFeedbackLog : public QObject {
    Q_OBJECT

private slots:
    void entryForm_data();
    void entryForm();
    void multiLineMessageIsOneEntry();
    void capDropsOnlyWhatIsNeeded();
    void oversizedEntryStaysAlone();

    void reportContent();
    void reportIsPrivateAndReplaced();
    void reportNeverFollowsALinkedDirectory();

    void hooksFeedTheProcessLog();

    void formatBytes_data();
    void formatBytes();
    void specLines_data();
    void specLines();
    void linuxSources_data();
    void linuxSources();
    void fallbackWhenNothingReadable();
};

void TestFeedbackLog::entryForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("stamp, blank, text") << "[e2e] ready" << QStringList{kStamp + " [e2e] ready"};
    // Line ends are unified before the end is trimmed: the inner CR LF survives as one LF, while
    // the blank, the tab and the last CR LF all go.
    QTest::newRow("CR LF becomes LF, trailing space goes") << "a\r\nb \t\r\n" << QStringList{kStamp + " a\nb"};
    QTest::newRow("white space only adds nothing") << " \r\n\t " << QStringList{};
    QTest::newRow("empty adds nothing") << "" << QStringList{};
    // Three blanks follow the stamp here: one separates it from the text, two belong to the text.
    QTest::newRow("leading space kept") << "  indented" << QStringList{kStamp + "   indented"};
}

void TestFeedbackLog::entryForm()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    FeedbackLog log;
    log.setClock([] { return kTime; });
    log.add(text);
    QCOMPARE(log.entries(), entries);
    // Each entry costs its length plus one for a line break. "[e2e] ready" makes 23 + 1 + 11 = 35
    // characters and so a total of 36; a text that adds no entry must leave the total at 0.
    qsizetype total = 0;
    for (const QString &entry : entries)
        total += entry.size() + 1;
    QCOMPARE(log.total(), total);
}

// The stamp marks where an entry begins, so continuation lines carry none. dump() joins entries
// with a line break and puts none after the last; reportContent() is where the closing one
// appears.
void TestFeedbackLog::multiLineMessageIsOneEntry()
{
    FeedbackLog log;
    log.setClock([] { return kTime; });
    log.add(QStringLiteral("first"));
    log.add(QStringLiteral("trace\n  at a\n  at b"));
    QCOMPARE(log.entries().size(), 2);
    QCOMPARE(log.dump(), kStamp + " first\n" + kStamp + " trace\n  at a\n  at b");
}

void TestFeedbackLog::capDropsOnlyWhatIsNeeded()
{
    FeedbackLog log;
    log.setClock([] { return kTime; });
    // Entries of 100 characters (101 with the line break): 648 fit in 65,536 (65,448).
    const QString text = QString(100 - kStamp.size() - 1, u'x');
    // The text is 100 - 23 - 1 = 76 characters, and its first is swapped for the last digit of the
    // index. The length stays the same, but the oldest surviving entry can be told by its digit.
    for (int i = 0; i < 648; ++i)
        log.add(QString::number(i % 10) + text.mid(1));
    QCOMPARE(log.total(), 648 * 101);
    QCOMPARE(log.entries().size(), 648);

    // 290 characters more bring the total to 65,738: exactly two of the oldest must go.
    log.add(QString(290 - kStamp.size() - 2, u'y'));
    // 65,246 + 290 = 65,536, the cap itself. A total equal to the capacity is therefore allowed,
    // and a comparison that dropped entries at equality would fail here.
    QCOMPARE(log.total(), 646 * 101 + 290);
    QVERIFY(log.total() <= FeedbackLog::kCapacity);
    // Putting one dropped entry back would pass the cap, so no more was dropped than needed.
    QVERIFY(log.total() + 101 > FeedbackLog::kCapacity);
    QCOMPARE(log.entries().size(), 647);
    QVERIFY(log.entries().first().endsWith(u'x'));
    // Index 24 is the first character after the 23 of the stamp and the blank, which is where the
    // loop put its digit.
    QCOMPARE(log.entries().first().at(kStamp.size() + 1), u'2'); // entries 0 and 1 dropped
}

// The newest entry is kept whole even when it alone exceeds the capacity, so dropping must stop at
// one entry. The next entry then pushes it out, since both together are still over the cap.
void TestFeedbackLog::oversizedEntryStaysAlone()
{
    FeedbackLog log;
    log.add(QStringLiteral("before"));
    log.add(QString(70000, u'z'));
    QCOMPARE(log.entries().size(), 1);
    QVERIFY(log.total() > FeedbackLog::kCapacity);
    log.add(QStringLiteral("after"));
    QCOMPARE(log.entries().size(), 1);
    // No clock is set in this test, so the stamp is the time of the run and only the end of the
    // entry can be compared.
    QVERIFY(log.entries().first().endsWith(QStringLiteral(" after")));
}

// White space at the end of the caller's text is trimmed before the blank line and the log heading
// are added. Both "It broke.\n\n  " and a text ending in one line break therefore lead to exactly
// one blank line. An empty log gets a placeholder line instead of an empty section.
void TestFeedbackLog::reportContent()
{
    FeedbackLog log;
    log.setClock([] { return kTime; });
    QCOMPARE(log.reportContent(QStringLiteral("It broke.\n\n  ")),
             QStringLiteral("It broke.\n\n--- log ---\n(no log lines yet)\n"));
    log.add(QStringLiteral("one"));
    log.add(QStringLiteral("two"));
    QCOMPARE(log.reportContent(QStringLiteral("1.0+5 · linux · x64\n")),
             QStringLiteral("1.0+5 · linux · x64\n\n--- log ---\n") + kStamp + " one\n" + kStamp + " two\n");
}

void TestFeedbackLog::reportIsPrivateAndReplaced()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // None of these three levels exists yet, so writeReport has to create the parents as well.
    const QString directory = temp.filePath(QStringLiteral("cache/varnel/feedback"));
    FeedbackLog log;
    log.add(QStringLiteral("first run"));
    const QString path = log.writeReport(QStringLiteral("report one"), directory);
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("varnel-log.txt"));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(directory).absolutePath());
    QCOMPARE(mode(directory), 0700);
    QCOMPARE(mode(path), 0600);

    // A directory left open to others is closed again; the file is replaced whole.
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther);
    log.writeReport(QStringLiteral("report two"), directory);
    QCOMPARE(mode(directory), 0700);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    QVERIFY(content.startsWith(QStringLiteral("report two\n\n--- log ---\n")));
    QVERIFY(!content.contains(QStringLiteral("report one")));
    // Hidden files are counted too, so a temporary file left behind by the replacement would show
    // up.
    QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestFeedbackLog::reportNeverFollowsALinkedDirectory()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("elsewhere")));
    const QString link = temp.filePath(QStringLiteral("feedback"));
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("elsewhere")), link));
    FeedbackLog log;
    // The link is replaced by a private folder of this user; where it pointed gets nothing.
    const QString path = log.writeReport(QStringLiteral("r"), link);
    // The returned path goes through the link's own name, not through the place it pointed to, so
    // the caller finds the report where it asked for it.
    QCOMPARE(path, link + QStringLiteral("/varnel-log.txt"));
    const QFileInfo folder(link);
    QVERIFY(!folder.isSymLink());
    QVERIFY(folder.isDir());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(!(folder.permissions() & others));
    QVERIFY(!QFile::exists(temp.filePath(QStringLiteral("elsewhere/varnel-log.txt"))));
}

// previousHandler must be in place before install(), because the log passes messages on to the
// handler it finds there. The Qt messages and the library's lines come in through separate hooks,
// and both must end up in the same log.
void TestFeedbackLog::hooksFeedTheProcessLog()
{
    seenByPrevious.clear();
    qInstallMessageHandler(&previousHandler);
    FeedbackLog &log = FeedbackLog::instance();
    log.install();
    log.install(); // once only
    QVERIFY(log.installed());

    qDebug().noquote() << "[test] debug line";
    qWarning().noquote() << "[test] warning line";
    // An output that does nothing keeps the two library lines off the test's own output; they must
    // reach the log all the same.
    sorvo::Log::setOutput([](const QString &) {});
    sorvo::Log::warning(QStringLiteral("library trouble"));
    sorvo::Log::info(QStringLiteral("library note"));
    sorvo::Log::setOutput({});

    const QString dump = log.dump();
    QVERIFY(dump.contains(QStringLiteral(" [test] debug line")));
    QVERIFY(dump.contains(QStringLiteral(" [test] warning line")));
    // The library's lines carry their level as a word before the text. The leading blank in the
    // search text is the one that follows the stamp.
    QVERIFY(dump.contains(QStringLiteral(" warning library trouble")));
    QVERIFY(dump.contains(QStringLiteral(" info library note")));
    // The handler that was there before still sees every message, once.
    QCOMPARE(seenByPrevious.count(QStringLiteral("[test] debug line")), 1);
    QCOMPARE(seenByPrevious.count(QStringLiteral("[test] warning line")), 1);
    // A second log cannot take the hooks away.
    FeedbackLog other;
    other.install();
    QVERIFY(!other.installed());
    qDebug().noquote() << "[test] after";
    QCOMPARE(other.entries().size(), 0);
    QVERIFY(log.dump().contains(QStringLiteral("[test] after")));
}

// The steps are powers of 1024 although the labels read MB and GB: 536,870,912 / 1,048,576 = 512.
// An unknown size, given as 0, yields an empty text, which formatSpecLines can leave out.
// 3,977,355,264 / 1,073,741,824 is about 3.704 and is shown as 3.7.
void TestFeedbackLog::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "";
    QTest::newRow("512 MiB") << qint64(536870912) << "512 MB";
    QTest::newRow("half a MiB rounds up") << qint64(524288) << "1 MB";
    QTest::newRow("8 GiB with one decimal") << qint64(8589934592) << "8.0 GB";
    QTest::newRow("3.7 GiB") << qint64(3977355264) << "3.7 GB";
    QTest::newRow("16 GiB without decimals") << qint64(17179869184) << "16 GB";
}

void TestFeedbackLog::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(varnel::formatBytes(bytes), text);
}

void TestFeedbackLog::specLines_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QString>("lines");
    QTest::newRow("all five") << "model=ACME Box\ncpu=Fast CPU\ncores=8\nram=17179869184\nos=Linux 6"
                              << "ACME Box\nFast CPU\n8 cores\n16 GB\nLinux 6";
    // Three different kinds of missing value, an empty text, the word null and a size of 0, all
    // drop their line without leaving a blank one.
    QTest::newRow("empty cpu and null cores left out") << "model=ACME\ncpu=\ncores=null\nram=0\nos=Linux"
                                                       << "ACME\nLinux";
    QTest::newRow("cores that are no count left out") << "cpu=Fast CPU\ncores=eight\nos=Linux"
                                                      << "Fast CPU\nLinux";
    // A line with an empty key or without an equals sign is skipped, and a ram value that is no
    // number drops the ram line, so "B" is all that remains.
    QTest::newRow("junk lines, later key wins, values trimmed") << "=x\nno equals\n  model =  A  \nmodel=B\nram=lots"
                                                                << "B";
}

void TestFeedbackLog::specLines()
{
    QFETCH(QString, dump);
    QFETCH(QString, lines);
    QCOMPARE(formatSpecLines(parseSpecDump(dump), kCores), lines);
}

void TestFeedbackLog::linuxSources_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("summary");
    // The architecture is that of the machine running the test, not of the recorded files, so it
    // is joined to the expected text at run time.
    const QString arch = QSysInfo::currentCpuArchitecture();
    QTest::newRow("laptop: firmware model, physical cores, kernel and architecture")
        << "pc"
        << "LENOVO 20XW0055GE\nIntel(R) Core(TM) i7-1165G7 @ 2.80GHz\n2 cores\n16 GB\n"
           "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64 " +
               arch;
    // Here the last line goes straight from the system's name to the architecture, without a
    // kernel version between them.
    QTest::newRow("board: device-tree model, hardware name, processors counted")
        << "board"
        << "Raspberry Pi 4 Model B Rev 1.4\nBCM2835\n2 cores\n3.7 GB\nRaspbian GNU/Linux 11 (bullseye) " + arch;
}

// machineSpecs reads below the given root instead of the real one, so recorded files stand in for
// a machine.
void TestFeedbackLog::linuxSources()
{
    QFETCH(QString, root);
    QFETCH(QString, summary);
    QCOMPARE(machineSpecs(kCores, varnel::test::testDataPath(u"/core/") + root), summary);
}

// An empty root leaves no source to read. The result must then equal fallbackSpecs, which still
// gives a core count and ends with the architecture label.
void TestFeedbackLog::fallbackWhenNothingReadable()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QString specs = machineSpecs(kCores, empty.path());
    QCOMPARE(specs, fallbackSpecs(kCores));
    QVERIFY(specs.endsWith(machineArchLabel()));
    QVERIFY(specs.contains(QStringLiteral(" cores")));
    if (QSysInfo::currentCpuArchitecture() == u"x86_64")
        QCOMPARE(machineArchLabel(), QStringLiteral("x64"));
    // This machine's own summary is never empty.
    QVERIFY(!machineSpecs(kCores).isEmpty());
}

QTEST_GUILESS_MAIN(TestFeedbackLog)
#include "test_feedback_log.moc"

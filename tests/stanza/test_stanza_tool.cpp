// sorvo-tool xml over the golden table: every input line gives its written form or its failure.
#include "stanza_golden.h"
#include "support/test_paths.h"

#include <QProcess>
#include <QTest>

// Runs the built command-line tool as a separate process, feeds it stanzas on standard input and
// compares its output lines with the expected text. Both tests go through run(), which returns the
// output split into lines and, on request, the exit code: 1 is expected for a batch with failing
// rows, 0 for one that reads in full.
class TestStanzaTool : public QObject {
    Q_OBJECT
private slots:
    void goldenThroughTool();
    void capturedMessageRoundTrips();

private:
    static QStringList run(const QStringList &lines, int *exitCode = nullptr);
};

QStringList TestStanzaTool::run(const QStringList &lines, int *exitCode)
{
    QProcess tool;
    tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"), {QStringLiteral("xml")});
    if (!tool.waitForStarted())
        return {QStringLiteral("not started")};
    tool.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // Ends the tool's standard input, so that a reader waiting for more lines meets end of file
    // before the wait below.
    tool.closeWriteChannel();
    tool.waitForFinished();
    if (exitCode)
        *exitCode = tool.exitCode();
    QStringList out = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Text ending in a newline splits into a final empty entry; dropping it makes the size equal
    // the number of lines.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

void TestStanzaTool::goldenThroughTool()
{
    const QList<GoldenRow> rows = loadGolden(varnel::test::testDataPath(u"/stanza/golden.txt"));
    QVERIFY(!rows.isEmpty());
    QStringList inputs;
    for (const GoldenRow &row : rows)
        inputs << row.input << QString(); // blank lines are skipped
    int exitCode = 0;
    const QStringList out = run(inputs, &exitCode);
    // A blank line that produced output would shift out[i] away from rows[i].
    QCOMPARE(out.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString expected =
            rows[i].failure.isEmpty() ? rows[i].written : QStringLiteral("error: ") + rows[i].failure;
        QVERIFY2(out[i] == expected, qPrintable(rows[i].name + QStringLiteral("\n   got: ") + out[i] +
                                                QStringLiteral("\nwanted: ") + expected));
    }
    QCOMPARE(exitCode, 1); // the table has failing rows
}

void TestStanzaTool::capturedMessageRoundTrips()
{
    QFile file(varnel::test::testDataPath(u"/stanza/captured_message.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2); // the captured stanza, then its prescribed written form
    // Stays -1 if the tool never starts.
    int exitCode = -1;
    QCOMPARE(run({lines[0]}, &exitCode), QStringList{lines[1]});
    QCOMPARE(exitCode, 0);
    // The written form is a fixed point.
    QCOMPARE(run({lines[1]}), QStringList{lines[1]});
}

QTEST_GUILESS_MAIN(TestStanzaTool)
#include "test_stanza_tool.moc"

// scripts/install-desktop-entry under a temporary XDG_DATA_HOME: the installed entry starts the
// given program with the link (%u) whatever characters its path holds, registers the varnel:
// scheme, brings its icon; --uninstall takes both away again.
#include "support/test_paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The Exec key read back as the desktop does: the string escapes first (\\ is one backslash),
// then the arguments, where a double-quoted one takes \" \` \$ \\ as the character.
QStringList execArguments(const QString &value)
{
    // The first pass undoes only the doubled backslash. The `a\b` folder shows why there are two
    // passes: four backslashes in the file become two here, and the second pass turns those into
    // one.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\\')) {
            text += QLatin1Char('\\');
            // Skips the second backslash of the pair, so that it cannot pair up again with the one
            // after it: four in a row give two, not three.
            ++i;
        } else {
            text += value.at(i);
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Remembers that a quote was seen, so that `""` counts as an empty argument while a run of
    // spaces gives none.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // This comes before the quote test, or `\"` would end the quoted part. Outside quotes a
        // backslash is an ordinary character.
        if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text.at(++i);
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any || !current.isEmpty())
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    // The last argument has no space after it to trigger the append above.
    if (any || !current.isEmpty())
        arguments.append(current);
    return arguments;
}

} // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

    int runScript(const QString &home, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        // Starts from the real environment, so that the script still finds its tools; only the two
        // XDG folders move under `home`.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        process.setProcessEnvironment(env);
        // Puts the error stream into the same output, which the refusal test searches for its
        // message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(varnel::test::sourcePath(u"/scripts/install-desktop-entry"), arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        // Lets a killed script end before its output and status are read; after a normal finish it
        // returns at once.
        process.waitForFinished();
        if (output)
            *output = QString::fromUtf8(process.readAll());
        // A crashed or killed script gives -1, which also satisfies a check for "not 0"; that is
        // why the refusal test checks the message as well.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private slots:
    void installsAndRemoves_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "bin";
        QTest::newRow("spaces, quotes, dollar, backquote, backslash") << "my \"apps\" $HOME `x` a\\b";
    }

    void installsAndRemoves()
    {
        QFETCH(QString, folder);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString program = home.filePath(folder) + QStringLiteral("/varnel");
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        // The copy keeps the permissions of the original, so it is executable at a path with the
        // row's characters.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));

        QString output;
        QVERIFY2(runScript(home.path(), {QStringLiteral("--exec"), program}, &output) == 0, qPrintable(output));
        const QString entryPath = home.path() + QStringLiteral("/share/applications/varnel.desktop");
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QString exec;
        QStringList mime;
        for (const QString &line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Exec=")))
                exec = line.mid(5);
            else if (line.startsWith(QLatin1String("MimeType=")))
                mime = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
        // Compares the decoded arguments, not the raw line, so the script may quote as it likes as
        // long as exactly these two come out.
        QCOMPARE(execArguments(exec), (QStringList{program, QStringLiteral("%u")}));
        QCOMPARE(mime, QStringList{QStringLiteral("x-scheme-handler/varnel")});
        const QString icon = home.path() + QStringLiteral("/share/icons/hicolor/scalable/apps/varnel.svg");
        QVERIFY(QFileInfo::exists(icon));

        // The same `home` as for the install: the script gets no path here and has to find its
        // files through XDG_DATA_HOME.
        QVERIFY2(runScript(home.path(), {QStringLiteral("--uninstall")}, &output) == 0, qPrintable(output));
        QVERIFY(!QFileInfo::exists(entryPath));
        QVERIFY(!QFileInfo::exists(icon));
    }

    void refusesAProgramThatIsNotThere()
    {
        QTemporaryDir home;
        QString output;
        QVERIFY(runScript(home.path(), {QStringLiteral("--exec"), home.filePath(QStringLiteral("missing"))}, &output) !=
                0);
        QVERIFY2(output.contains(QLatin1String("not an executable program")), qPrintable(output));
        // A refusal must come before the entry is written, not leave one that starts nothing.
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/share/applications/varnel.desktop")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "test_desktop_entry.moc"

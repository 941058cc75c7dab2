// Both bindings of our native libraries against a copy planted where LD_LIBRARY_PATH sends the
// system loader: the working directory by ".", by an empty entry, by its own absolute name, or a
// relative entry below it. Each row runs a child process three times: first plain dlopen of the
// bare name (the control: the loader does reach the copy and runs its constructor), then each
// binding, which must refuse the copy by its path before anything of it runs.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPlanted = QStringLiteral("libvarnel_planted.so");
const QString kMark = QStringLiteral("constructor-ran");

} // namespace

class TestNativeLoading : public QObject {
    Q_OBJECT

private slots:
    // An upgrade replaces the program's file while it runs; the libraries beside it are still
    // where the bindings must look.
    void ownDirectoryOutlivesTheProgramsFile_data()
    {
        QTest::addColumn<bool>("removeFile");
        QTest::newRow("file in place") << false;
        QTest::newRow("file removed") << true;
    }

    void ownDirectoryOutlivesTheProgramsFile()
    {
        QFETCH(bool, removeFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The copy sits as the program does, its libraries in ../lib.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
        const QString libraries = QFileInfo(QStringLiteral(PROBE)).absolutePath() + QStringLiteral("/../lib");
        QVERIFY(QFile::link(QDir(libraries).canonicalPath(), dir.filePath(QStringLiteral("lib"))));
        const QString copy = dir.filePath(QStringLiteral("bin/probe"));
        QVERIFY(QFile::copy(QStringLiteral(PROBE), copy));
        QProcess probe;
        probe.start(copy, {QStringLiteral("appdir"), QStringLiteral("-")});
        QVERIFY(probe.waitForStarted(30000));
        // Only once the loader has found the libraries by the file's path.
        while (!probe.canReadLine())
            QVERIFY(probe.waitForReadyRead(30000));
        QCOMPARE(probe.readLine().trimmed(), QByteArray("ready"));
        if (removeFile)
            QVERIFY(QFile::remove(copy));
        probe.write("go\n");
        probe.closeWriteChannel();
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(),
                 QDir(dir.filePath(QStringLiteral("bin"))).canonicalPath());
    }

    void plantedCopyIsRefusedBeforeItRuns_data()
    {
        QTest::addColumn<QString>("entry");  // "<work>" and "<elsewhere>" stand for those directories
        QTest::addColumn<QString>("placed"); // the copy's directory below the temporary root
        QTest::addColumn<bool>("bindingsLoad");
        QTest::newRow("dot") << "."
                             << "work" << false;
        QTest::newRow("empty entry") << "/nonexistent:"
                                     << "work" << false;
        QTest::newRow("working directory by its absolute name") << "<work>"
                                                                << "work" << false;
        QTest::newRow("relative entry below the working directory") << "planted"
                                                                    << "work/planted" << false;
        // The contrast: an absolute directory that is not the working directory is searched.
        QTest::newRow("absolute entry elsewhere") << "<elsewhere>"
                                                  << "elsewhere" << true;
    }

    void plantedCopyIsRefusedBeforeItRuns()
    {
        QFETCH(QString, entry);
        QFETCH(QString, placed);
        QFETCH(bool, bindingsLoad);
        QTemporaryDir root;
        QDir base(QFileInfo(root.path()).canonicalFilePath());
        QVERIFY(base.mkpath(placed) && base.mkpath(QStringLiteral("work")));
        QVERIFY(QFile::copy(QStringLiteral(PLANTED_LIBRARY), base.filePath(placed + QLatin1Char('/') + kPlanted)));
        const QString work = base.filePath(QStringLiteral("work"));
        entry.replace(QStringLiteral("<work>"), work)
            .replace(QStringLiteral("<elsewhere>"), base.filePath(QStringLiteral("elsewhere")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), entry);
        const QString markFile = work + QLatin1Char('/') + kMark;
        auto run = [&](const QString &mode, QString *errors = nullptr) {
            QProcess probe;
            probe.setWorkingDirectory(work);
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral(PROBE), {mode, kPlanted});
            if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
                return QStringLiteral("probe failed: ") + QString::fromLocal8Bit(probe.readAllStandardError());
            if (errors)
                *errors = QString::fromLocal8Bit(probe.readAllStandardError());
            return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
        };

        QCOMPARE(run(QStringLiteral("loader")), QStringLiteral("loaded"));
        QVERIFY2(QFile::exists(markFile), "the control: the system loader runs the copy's constructor");
        QVERIFY(QFile::remove(markFile));

        for (const QString &binding : {QStringLiteral("transport"), QStringLiteral("e2e")}) {
            QString errors;
            QCOMPARE(run(binding, &errors), bindingsLoad ? QStringLiteral("loaded") : QStringLiteral("not loaded"));
            QCOMPARE(QFile::exists(markFile), bindingsLoad);
            if (bindingsLoad) {
                QVERIFY(QFile::remove(markFile));
            } else if (binding == QLatin1String("transport")) {
                QVERIFY2(errors.contains(QStringLiteral("refused LD_LIBRARY_PATH entry")), qPrintable(errors));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestNativeLoading)
#include "test_native_loading.moc"

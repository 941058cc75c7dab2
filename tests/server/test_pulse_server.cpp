/*
 * Runs a private pulseaudio daemon as a child process and drives it with the pactl client. start()
 * lays out a temporary folder, launches the daemon with an environment that points into it, polls
 * with pactl until it answers, then makes the sine source the default. address() is derived from
 * that folder, so the socket name there and in the daemon's module arguments must stay the same.
 * stop() ends only the process; the folder lasts until the next start() or the destructor.
 */
#include "test_pulse_server.h"

#include "server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace varnel::test {

namespace {

QString fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return why;
}

// Only the last 2000 bytes, where a daemon that gave up says why; empty when the log cannot be
// opened.
QString readLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(2000)) : QString();
}

} // namespace

TestPulseServer::~TestPulseServer()
{
    stop();
}

QString TestPulseServer::address() const
{
    return dir_ ? QStringLiteral("unix:") + dir_->filePath(QStringLiteral("native")) : QString();
}

// Needs the folder start() makes. The variables stay set for the rest of the process, and children
// started later inherit them.
void TestPulseServer::useInThisProcess() const
{
    qputenv("PULSE_SERVER", address().toUtf8());
    // Nothing of the machine's own sound server: no autospawn, no cookie from the home folder.
    qputenv("PULSE_RUNTIME_PATH", dir_->filePath(QStringLiteral("client")).toUtf8());
    qputenv("PULSE_CLIENTCONFIG", dir_->filePath(QStringLiteral("client.conf")).toUtf8());
}

bool TestPulseServer::start(QString *error)
{
    stop();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        fail(error, QStringLiteral("no temporary folder"));
        return false;
    }
    QFile clientConfig(dir_->filePath(QStringLiteral("client.conf")));
    if (!clientConfig.open(QIODevice::WriteOnly) || clientConfig.write("autospawn = no\n") < 0) {
        fail(error, QStringLiteral("cannot write the client configuration"));
        return false;
    }
    // Closing flushes the line to disk before the first pactl reads it.
    clientConfig.close();
    for (const char *sub : {"runtime", "state", "home", "client"})
        QDir(dir_->path()).mkpath(QString::fromLatin1(sub));

    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_->filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("HOME"), dir_->filePath(QStringLiteral("home")));
    // useInThisProcess() may already have set this in the environment copied above; the daemon
    // must not inherit its own address.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // A file needs nobody to drain it, and readLog() can still read it after the daemon has
    // exited.
    process_->setStandardOutputFile(dir_->filePath(QStringLiteral("log")));
    tieToThisProcess(*process_);
    const QString socket = QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                           dir_->filePath(QStringLiteral("native"));
    const QString sine =
        QStringLiteral("module-sine-source source_name=test_tone frequency=") + QString::number(kToneHz);
    // With -n no default script is loaded, so only the modules given by -L exist. The negative
    // idle time keeps the daemon up while no client is connected.
    process_->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                     QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                     QStringLiteral("module-null-sink sink_name=test_speaker"), QStringLiteral("-L"), sine,
                     QStringLiteral("-L"), socket});
    if (!process_->waitForStarted(5000)) {
        fail(error, QStringLiteral("pulseaudio did not start: ") + process_->errorString());
        process_.reset();
        return false;
    }
    // Ready when it answers; a server that exits first says why in its log.
    const QDeadlineTimer deadline(10000);
    bool answered = false;
    while (!answered && !deadline.hasExpired()) {
        pactl({QStringLiteral("info")}, &answered);
        // The short wait is both the pause between polls and the check for an early exit.
        if (!answered && process_->waitForFinished(20)) {
            fail(error, QStringLiteral("pulseaudio exited: ") + readLog(dir_->filePath(QStringLiteral("log"))));
            process_.reset();
            return false;
        }
    }
    bool defaultSet = false;
    if (answered)
        pactl({QStringLiteral("set-default-source"), QStringLiteral("test_tone")}, &defaultSet);
    if (!answered || !defaultSet) {
        fail(error, QStringLiteral("pulseaudio did not answer: ") + readLog(dir_->filePath(QStringLiteral("log"))));
        stop();
        return false;
    }
    return true;
}

void TestPulseServer::stop()
{
    stopServerProcess(process_);
}

// `ok` is cleared first, so every early return reports failure.
QString TestPulseServer::pactl(const QStringList &arguments, bool *ok) const
{
    if (ok)
        *ok = false;
    if (!dir_)
        return {};
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), dir_->filePath(QStringLiteral("client.conf")));
    // sourceOutputsOf() searches for English text, which a translated listing would not contain.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral("pactl"), arguments);
    if (!client.waitForFinished(10000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return {};
    if (ok)
        *ok = true;
    return QString::fromUtf8(client.readAllStandardOutput());
}

// Returns -1 when pactl fails, so that a failure is not taken for 0 open streams.
int TestPulseServer::sourceOutputsOf(qint64 processId) const
{
    bool ok = false;
    const QString listing = pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &ok);
    if (!ok)
        return -1;
    // The closing quote is part of the mark: id 12 looks for "12" in quotes and does not match a
    // stream of process 123.
    const QString mark = QStringLiteral("application.process.id = \"%1\"").arg(processId);
    int count = 0;
    for (const QString &block : listing.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (block.contains(mark))
            ++count;
    }
    return count;
}

} // namespace varnel::test

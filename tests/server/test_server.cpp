/*
 * Runs a real Prosody in a temporary directory for tests. start() copies the options, has
 * prepare() make directories, plugins, certificates and a first configuration, registers the
 * accounts, then tries to launch with freshly chosen ports, rewriting the configuration each time.
 * A launch counts only when the ready marker has been printed, the log holds no known failure and
 * every port accepts connections. The reason for a failure is kept in error_. stop() ends the
 * process but leaves the directory, so that restart() can run the same configuration again and the
 * log can still be read.
 */
#include "test_server.h"

#include "server_process.h"

#include <cctype>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace varnel::test {

namespace {

// waitReady() looks for this in the process's own output, not in the log file.
constexpr char kReadyMarker[] = "VARNEL-TEST-SERVER-READY";
// Launches in total, the first included.
constexpr int kPortAttempts = 3;

// Prosody keeps running after these; a start that logged one is a failed start.
const QStringList kFailureTexts = {
    QStringLiteral("Failed to open server port"),    QStringLiteral("Unable to load module"),
    QStringLiteral("Error initializing module"),     QStringLiteral("Failed to load module"),
    QStringLiteral("Error loading private key"),     QStringLiteral("Error loading certificate"),
    QStringLiteral("Failed to load storage driver"),
};

// Makes a quoted Lua string. Backslashes are doubled before quotes are escaped; the other way
// round, the backslash added for a quote would be doubled too and the quote would end the string.
// For example, a"b becomes "a\"b".
QString lua(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// An empty list gives braces with only spaces between them, which Lua reads as an empty table.
QString luaList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(lua(item));
    return QStringLiteral("{ ") + quoted.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

QString luaPort(quint16 port)
{
    return QStringLiteral("{ %1 }").arg(port);
}

} // namespace

// Enables user search with a patched copy of the installed mod_vjud: where a user has no email,
// the split is skipped and both names stay nil. Returns false with the options untouched when the
// module is not installed or does not contain the expected line. Call it before start(), which
// copies the options.
bool addUserDirectory(TestServerOptions &options)
{
    QFile file(QStringLiteral("/usr/lib/prosody/modules/mod_vjud/mod_vjud.lua"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray source = file.readAll();
    const QByteArray unguarded = "local username, hostname = jid_split(email);";
    if (!source.contains(unguarded))
        return false;
    source.replace(unguarded, "local username, hostname; if email then username, hostname = jid_split(email); end");
    // prepare() writes this as plugins/mod_vjud.lua, and the plugins folder comes first in
    // plugin_paths, so the copy is found ahead of the installed module.
    options.testModules.insert(QStringLiteral("vjud"), source);
    options.extraModules.append({QStringLiteral("vcard"), QStringLiteral("vjud")});
    options.hostSettings.append(QStringLiteral("vjud_mode = \"all\""));
    return true;
}

// The starting set for writeConfig(), which takes away removedModules and then adds extraModules.
QStringList TestServer::defaultModules()
{
    return {QStringLiteral("roster"),      QStringLiteral("saslauth"),    QStringLiteral("tls"),
            QStringLiteral("disco"),       QStringLiteral("ping"),        QStringLiteral("version"),
            QStringLiteral("carbons"),     QStringLiteral("mam"),         QStringLiteral("pep"),
            QStringLiteral("vcard4"),      QStringLiteral("smacks"),      QStringLiteral("adhoc"),
            QStringLiteral("admin_adhoc"), QStringLiteral("invites"),     QStringLiteral("websocket"),
            QStringLiteral("http"),        QStringLiteral("varnel_ready")};
}

// start() does not enable these by itself; a test that wants them names them in extraModules.
QStringList TestServer::serviceModules()
{
    return {QStringLiteral("varnel_conversation_delete"),
            QStringLiteral("varnel_admin"),
            QStringLiteral("varnel_push"),
            QStringLiteral("varnel_e2e"),
            QStringLiteral("varnel_invite_register"),
            QStringLiteral("varnel_call_archive"),
            QStringLiteral("varnel_turn"),
            QStringLiteral("varnel_resume_stream"),
            QStringLiteral("varnel_offline_by_archive")};
}

// All three are looked up in PATH: prosodyctl registers the accounts, and openssl makes the
// certificates.
bool TestServer::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("prosody")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("prosodyctl")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

TestServer::TestServer() = default;

TestServer::~TestServer()
{
    stop();
}

QString TestServer::directory() const
{
    return dir_ ? dir_->path() : QString();
}

QString TestServer::configPath() const
{
    return dir_ ? dir_->filePath(QStringLiteral("prosody.cfg.lua")) : QString();
}

// Where the SQLite archive lies. With a data directory of the test's own it goes there and can
// outlive this object; otherwise it is in the directory prepare() made for it. Empty when there is
// neither.
QString TestServer::archiveDatabasePath() const
{
    if (options_.archiveStorage == TestArchiveStorage::sqlite && !options_.dataDirectory.isEmpty())
        return QDir(options_.dataDirectory).filePath(QStringLiteral("archive.sqlite"));
    return memoryDir_ ? memoryDir_->filePath(QStringLiteral("archive.sqlite")) : QString();
}

QString TestServer::logPath() const
{
    return dir_ ? dir_->filePath(QStringLiteral("prosody.log")) : QString();
}

// Works on a stopped server too, as the file stays until the directory goes or the next launch
// removes it. Empty when there is no log.
QByteArray TestServer::log() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestServer::logFailures() const
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(log()).split(QLatin1Char('\n'))) {
        for (const QString &text : kFailureTexts) {
            if (line.contains(text)) {
                // One match is enough; a line that holds two of the texts is listed once.
                lines.append(line);
                break;
            }
        }
    }
    return lines;
}

// The host is localhost whatever the domain is. That works because prepare() puts localhost in the
// certificate and http_default_host sends requests for an unknown host to the domain. The ports
// are those of the latest start().
QUrl TestServer::webSocketUrl(bool secure) const
{
    QUrl url;
    url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(secure ? httpsPort_ : httpPort_);
    url.setPath(QStringLiteral("/xmpp-websocket"));
    return url;
}

bool TestServer::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

// 0 when no process is running.
qint64 TestServer::pid() const
{
    return process_ ? process_->processId() : 0;
}

// Records the reason, stops whatever runs and returns false, so that a caller can write "return
// fail(...)".
bool TestServer::fail(const QString &error)
{
    error_ = error;
    stop();
    return false;
}

bool TestServer::start(const TestServerOptions &options)
{
    // A second start() replaces the server: the old process must be gone before prepare() replaces
    // its directory.
    stop();
    options_ = options;
    error_.clear();
    if (!isAvailable())
        return fail(QStringLiteral("prosody, prosodyctl or openssl is not installed (scripts/setup installs them)"));
    if (!prepare())
        return false;
    // Done once, before the port loop: registering needs the configuration and the data directory
    // but no running server, and a new choice of ports does not affect it.
    for (const TestAccount &account : options_.accounts) {
        if (!registerAccount(account))
            return fail(error_);
    }
    // A port picked at run time can be taken by someone else before Prosody binds it.
    for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
        if (!choosePorts() || !writeConfig())
            return false;
        // logFailures() reads the whole file, so a port failure left from the previous attempt
        // would condemn this one.
        QFile::remove(logPath());
        if (!launch())
            return false;
        if (waitReady() && probePorts())
            return true;
        // Only a taken port is worth another try, since new ports can cure it. Any other failure,
        // such as a module that does not load, would come back the same and is reported at once.
        const bool portTaken =
            logFailures().join(QLatin1Char('\n')).contains(QLatin1String("Failed to open server port"));
        const QString error = error_;
        stop();
        error_ = error;
        if (!portTaken || attempt == kPortAttempts)
            return false;
    }
    return false;
}

// Builds all that does not depend on the ports. Assigning dir_ drops the directory of an earlier
// start(), and its files with it unless it was told to stay.
bool TestServer::prepare()
{
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnel-prosody-XXXXXX"));
    if (!dir_->isValid())
        return fail(QStringLiteral("cannot create a temporary directory: ") + dir_->errorString());
    // Leaves the files behind for a look after the test. It covers the archive's directory below
    // as well.
    if (qEnvironmentVariableIsSet("VARNEL_KEEP_SERVER_DIR"))
        dir_->setAutoRemove(false);
    memoryDir_.reset();
    // Only an archive without a data directory of its own needs this. /dev/shm is held in memory,
    // so SQLite does not wait for a disk; where it is missing or not writable, the archive goes
    // under the server's directory.
    if (options_.archiveStorage == TestArchiveStorage::sqlite && options_.dataDirectory.isEmpty()) {
        const QString memory = QStringLiteral("/dev/shm");
        memoryDir_ = std::make_unique<QTemporaryDir>((QFileInfo(memory).isWritable() ? memory : dir_->path()) +
                                                     QStringLiteral("/varnel-prosody-archive-XXXXXX"));
        if (!memoryDir_->isValid())
            return fail(QStringLiteral("cannot create a directory for the archive: ") + memoryDir_->errorString());
        if (qEnvironmentVariableIsSet("VARNEL_KEEP_SERVER_DIR"))
            memoryDir_->setAutoRemove(false);
    }
    const QDir base(dir_->path());
    for (const QString &sub : {QStringLiteral("data"), QStringLiteral("plugins"), QStringLiteral("certs")}) {
        if (!base.mkpath(sub))
            return fail(QStringLiteral("cannot create ") + base.filePath(sub));
    }

    // The harness's own modules, then the test's.
    QDirIterator modules(QStringLiteral(VARNEL_TEST_SERVER_MODULES_DIR), {QStringLiteral("*.lua")}, QDir::Files);
    while (modules.hasNext()) {
        const QString source = modules.next();
        if (!QFile::copy(source, base.filePath(QStringLiteral("plugins/") + QFileInfo(source).fileName())))
            return fail(QStringLiteral("cannot copy ") + source);
    }
    // Written after the harness's modules, so a test module of the same name overwrites the
    // harness's file. The key is the bare name: "vjud" becomes mod_vjud.lua.
    for (auto it = options_.testModules.cbegin(); it != options_.testModules.cend(); ++it) {
        QFile file(base.filePath(QStringLiteral("plugins/mod_%1.lua").arg(it.key())));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return fail(QStringLiteral("cannot write test module ") + it.key());
    }

    // The domain comes first because makeServerCertificate() uses the first name as the common
    // name. For the domain example.test the list begins example.test, localhost,
    // upload.example.test, upload.localhost; the extra hosts and both loopback addresses follow,
    // so clients can verify the server under any of them.
    QStringList names{options_.domain};
    if (options_.domain != QLatin1String("localhost"))
        names.append(QStringLiteral("localhost"));
    names.append(QStringLiteral("upload.") + options_.domain);
    if (options_.domain != QLatin1String("localhost"))
        names.append(QStringLiteral("upload.localhost"));
    for (const TestVirtualHost &host : options_.extraHosts)
        names.append(host.name);
    names.append({QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
    // An extra host may repeat a name that is already there.
    names.removeDuplicates();
    QString error;
    if (!TestCertificates::makeAuthority(base.filePath(QStringLiteral("certs")), QStringLiteral("ca"),
                                         QStringLiteral("Varnel Test CA"), &authority_, &error) ||
        !TestCertificates::makeServerCertificate(base.filePath(QStringLiteral("certs")), QStringLiteral("server"),
                                                 authority_, names, &serverCertificate_, &error))
        return fail(error);
    // prosodyctl needs a configuration even for "register"; ports are filled in later.
    return writeConfig();
}

bool TestServer::choosePorts()
{
    // Bind four at once so they differ, then let them go for Prosody.
    QTcpServer servers[4];
    for (QTcpServer &server : servers) {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return fail(QStringLiteral("no free loopback port: ") + server.errorString());
    }
    c2sPort_ = servers[0].serverPort();
    c2sDirectTlsPort_ = servers[1].serverPort();
    httpPort_ = servers[2].serverPort();
    httpsPort_ = servers[3].serverPort();
    return true;
}

// Writes the whole configuration anew from the options, certificates and ports. prepare() calls it
// before the ports are chosen, and start() again for each attempt. Order matters: in Prosody's
// format a setting belongs to the latest VirtualHost or Component line above it, and to the whole
// server when there is none.
bool TestServer::writeConfig()
{
    const QDir base(dir_->path());
    const QString ssl = QStringLiteral("{ certificate = %1, key = %2 }")
                            .arg(lua(serverCertificate_.certificate), lua(serverCertificate_.key));
    const QStringList loopback{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

    QStringList modules = defaultModules();
    // Removal comes before addition, so a module named in both lists ends up enabled, at the end.
    for (const QString &name : options_.removedModules)
        modules.removeAll(name);
    for (const QString &name : options_.extraModules) {
        if (!modules.contains(name))
            modules.append(name);
    }

    QStringList lines;
    // run_as_root lets the server start where tests run as root, which Prosody otherwise refuses.
    // daemonize is off so that the process QProcess started stays the server. s2s is disabled
    // because these servers talk to no others.
    lines
        << QStringLiteral("-- Written by the Varnel test harness; everything stays in this directory.")
        << QStringLiteral("run_as_root = true") << QStringLiteral("daemonize = false")
        << QStringLiteral("pidfile = %1").arg(lua(base.filePath(QStringLiteral("prosody.pid"))))
        << QStringLiteral("data_path = %1")
               .arg(lua(options_.dataDirectory.isEmpty() ? base.filePath(QStringLiteral("data"))
                                                         : options_.dataDirectory))
        // The test's own modules first, so they can stand in for the product's.
        << QStringLiteral("plugin_paths = { %1, %2 }")
               .arg(lua(base.filePath(QStringLiteral("plugins"))), lua(QStringLiteral(VARNEL_SERVER_MODULES_DIR)))
        << QStringLiteral("certificates = %1").arg(lua(base.filePath(QStringLiteral("certs"))))
        << QStringLiteral("log = { { levels = { min = \"info\" }, to = \"file\", filename = %1 } }").arg(lua(logPath()))
        << QStringLiteral("interfaces = ") + luaList(loopback)
        << QStringLiteral("local_interfaces = ") + luaList(loopback)
        << QStringLiteral("http_interfaces = ") + luaList(loopback)
        << QStringLiteral("https_interfaces = ") + luaList(loopback)
        << QStringLiteral("c2s_ports = ") + luaPort(c2sPort_)
        << QStringLiteral("c2s_direct_tls_ports = ") + luaPort(c2sDirectTlsPort_)
        << QStringLiteral("http_ports = ") + luaPort(httpPort_)
        << QStringLiteral("https_ports = ") + luaPort(httpsPort_)
        << QStringLiteral("modules_disabled = ") +
               luaList(QStringList{QStringLiteral("s2s")} + options_.disabledModules)
        << QStringLiteral("consider_websocket_secure = true")
        << QStringLiteral("http_default_host = %1").arg(lua(options_.domain)) << QStringLiteral("ssl = ") + ssl
        << QStringLiteral("https_ssl = ") + ssl << QStringLiteral("c2s_direct_tls_ssl = ") + ssl
        << QStringLiteral("default_archive_policy = true")
        << QStringLiteral("network_settings = { nagle = false }")
        // As the product's configuration has it: the collector at Lua's own pace (see there).
        << QStringLiteral("gc = { mode = \"incremental\", threshold = 200, speed = 100 }")
        // Nor does it count what is left of the archive for every page (see there).
        << QStringLiteral("mam_include_total = false")
        << QStringLiteral("varnel_ready_file = %1").arg(lua(base.filePath(QStringLiteral("ready"))))
        << QStringLiteral("modules_enabled = ") + luaList(modules);
    if (options_.smacksHibernationTime)
        lines << QStringLiteral("smacks_hibernation_time = %1").arg(*options_.smacksHibernationTime);
    // Only archive stores go to SQLite; accounts, rosters and the rest keep Prosody's default
    // storage.
    if (options_.archiveStorage == TestArchiveStorage::sqlite) {
        lines << QStringLiteral("storage = { archive = \"sql\" }")
              << QStringLiteral("sql = { driver = \"SQLite3\", database = %1 }").arg(lua(archiveDatabasePath()));
    }
    // Global, as the product's configuration has them: Prosody runs the server-wide commands
    // (reload, shut down) only for global administrators.
    if (!options_.admins.isEmpty())
        lines << QStringLiteral("admins = ") + luaList(options_.admins);
    // Must stay above the first VirtualHost line, or these settings would apply to that host
    // alone.
    lines << options_.globalSettings;

    lines << QString() << QStringLiteral("VirtualHost %1").arg(lua(options_.domain));
    if (!options_.authentication.isEmpty())
        lines << QStringLiteral("  authentication = %1").arg(lua(options_.authentication));
    if (!options_.passwordHash.isEmpty())
        lines << QStringLiteral("  password_hash = %1").arg(lua(options_.passwordHash));
    // These administer this host only, unlike the global admins above.
    if (!options_.hostAdmins.isEmpty())
        lines << QStringLiteral("  admins = ") + luaList(options_.hostAdmins);
    for (const QString &line : options_.hostSettings)
        lines << QStringLiteral("  ") + line;

    for (const TestVirtualHost &host : options_.extraHosts) {
        lines << QString() << QStringLiteral("VirtualHost %1").arg(lua(host.name));
        for (const QString &line : host.settings)
            lines << QStringLiteral("  ") + line;
    }

    // The component's name is "upload." and the domain, which the certificate covers and
    // uploadedFilePath() relies on. http_host serves its files under the main domain.
    if (options_.uploadComponent) {
        lines
            << QString()
            << QStringLiteral("Component %1 \"http_file_share\"").arg(lua(QStringLiteral("upload.") + options_.domain))
            << QStringLiteral("  http_host = %1").arg(lua(options_.domain));
        for (const QString &line : options_.uploadSettings)
            lines << QStringLiteral("  ") + line;
    }
    // Comes last, so unless it opens a section of its own, its settings belong to the last host or
    // component written above.
    if (!options_.extraConfig.isEmpty())
        lines << QString() << options_.extraConfig;

    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write ") + configPath());
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return true;
}

// Starts the process and returns without waiting for it to be usable; waitReady() and probePorts()
// must follow.
bool TestServer::launch()
{
    // A marker left from the previous run would make waitReady() succeed at once.
    output_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_->path());
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Has to be set up before start(), as it concerns how the child is launched.
    if (!tieToThisProcess(*process_))
        return fail(QStringLiteral("prosody is started from the main thread only: it must end with the test"));
    // Started directly (no shell): its pid is the server's.
    process_->start(QStringLiteral("prosody"), {QStringLiteral("-F"), QStringLiteral("--config"), configPath()});
    if (!process_->waitForStarted(10000))
        return fail(QStringLiteral("prosody did not start: ") + process_->errorString());
    return true;
}

// Waits for the marker within startTimeout, then checks the log. It sets error_ but leaves the
// process alone; start() and restart() stop it.
bool TestServer::waitReady()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!output_.contains(kReadyMarker)) {
        // Worked out anew each round, so the limit holds for the whole wait however often output
        // arrives. The marker is tested first: one that came with the last read still counts.
        const qint64 left = options_.startTimeout.count() - elapsed.elapsed();
        if (left <= 0) {
            error_ = QStringLiteral("prosody was not ready after %1 ms; log:\n%2")
                         .arg(options_.startTimeout.count())
                         .arg(QString::fromUtf8(log()));
            return false;
        }
        if (process_->state() == QProcess::NotRunning) {
            // Fetches what the process printed just before it ended, which often holds the reason.
            output_ += process_->readAll();
            error_ = QStringLiteral("prosody exited during start: %1\n%2")
                         .arg(QString::fromUtf8(output_), QString::fromUtf8(log()));
            return false;
        }
        // At most a second at a time, so the state and the time left are looked at again even when
        // nothing is printed.
        process_->waitForReadyRead(int(std::min<qint64>(left, 1000)));
        output_ += process_->readAll();
    }
    // The marker alone does not prove a good start, as Prosody carries on without a port or module
    // it could not open.
    const QStringList failures = logFailures();
    if (!failures.isEmpty()) {
        error_ = QStringLiteral("prosody started with errors:\n") + failures.join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

bool TestServer::probePorts()
{
    for (quint16 port : {c2sPort_, c2sDirectTlsPort_, httpPort_, httpsPort_}) {
        for (const QHostAddress &address :
             {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
            QTcpSocket socket;
            socket.connectToHost(address, port);
            if (!socket.waitForConnected(5000)) {
                error_ = QStringLiteral("prosody does not listen on %1 port %2: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(socket.errorString());
                return false;
            }
        }
    }
    return true;
}

// Leaves dir_, the configuration, the data and the log in place.
void TestServer::stop()
{
    stopServerProcess(process_);
}

// Runs the server again with the same ports, certificates, configuration and data, so clients can
// reconnect to the same address. Accounts are not registered again, and there is no second try
// with other ports: a port taken meanwhile makes this fail.
bool TestServer::restart()
{
    stop();
    error_.clear();
    if (!dir_)
        return fail(QStringLiteral("restart before start"));
    // Only this run's failures count: the log starts afresh.
    QFile::remove(logPath());
    if (!launch())
        return false;
    if (waitReady() && probePorts())
        return true;
    const QString error = error_;
    stop();
    error_ = error;
    return false;
}

// Runs the tool against this server's configuration and waits up to 30 seconds. The output is
// handed over on failure too, so callers can quote it in their error.
bool TestServer::prosodyctl(const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    process.setWorkingDirectory(directory());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("prosodyctl"), QStringList{QStringLiteral("--config"), configPath()} + arguments);
    const bool finished = process.waitForFinished(30000);
    const QByteArray printed = process.readAll();
    if (output)
        *output = printed;
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An empty host means the main domain. On failure it only sets error_; start() passes that on to
// fail(), which does the stopping.
bool TestServer::registerAccount(const TestAccount &account)
{
    const QString host = account.host.isEmpty() ? options_.domain : account.host;
    QByteArray output;
    if (!prosodyctl({QStringLiteral("register"), account.user, host, account.password}, &output)) {
        error_ =
            QStringLiteral("prosodyctl register %1 %2 failed: %3").arg(account.user, host, QString::fromUtf8(output));
        return false;
    }
    return true;
}

// An empty host means the main domain. A failure gives nullopt with the reason in error_ and
// leaves the server running.
std::optional<QString> TestServer::generateInvite(const QString &host)
{
    QByteArray output;
    if (!prosodyctl(
            {QStringLiteral("mod_invites"), QStringLiteral("generate"), host.isEmpty() ? options_.domain : host},
            &output)) {
        error_ = QStringLiteral("prosodyctl mod_invites generate failed: ") + QString::fromUtf8(output);
        return std::nullopt;
    }
    // The last non-empty line is the invite URI.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(lines.last().trimmed()));
}

// Works out where an uploaded file lies on disk from its download URL. Only the slot, the segment
// before the name, matters; the URL's host and file name are not used. Empty when the path has
// fewer than two segments or there is no directory; whether the file exists is not checked.
QString TestServer::uploadedFilePath(const QUrl &downloadUrl) const
{
    // Prosody's data manager writes every character outside [A-Za-z0-9] of a host or file name as
    // %xx (store names keep "_" as well).
    const auto encode = [](const QString &text, bool store = false) {
        QString out;
        // Goes by UTF-8 bytes, so one letter outside ASCII gives several escapes: é becomes
        // %c3%a9. The cast is needed because isalnum() must not be given a negative value.
        for (const char c : text.toUtf8()) {
            if (std::isalnum(static_cast<unsigned char>(c)) || (store && c == '_'))
                out += QLatin1Char(c);
            else
                out += QLatin1Char('%') + QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
        }
        return out;
    };
    // .../file_share/SLOT/NAME
    const QStringList segments = downloadUrl.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2 || !dir_)
        return QString();
    const QString slot = segments.at(segments.size() - 2);
    // For the domain localhost this gives data/upload%2elocalhost/http_file_share/SLOT.bin. The
    // three values must go into a single arg() call: with chained calls, the %2 of an escape such
    // as %2e would be taken for the next placeholder.
    return QDir(directory())
        .filePath(QStringLiteral("data/%1/%2/%3.bin")
                      .arg(encode(QStringLiteral("upload.") + options_.domain),
                           encode(QStringLiteral("http_file_share"), true), encode(slot)));
}

} // namespace varnel::test

#pragma once
// A throwaway Prosody 0.12 for integration tests. Everything lives in one temporary directory
// (configuration, data, log, pid file, certificates, test modules); the listeners are on
// loopback ports chosen at start; a fresh CA signs the server certificate. The server is
// started in the foreground as a child process, found ready through a marker line that a tiny
// server module prints on "server-started" (no sleeps), and stopped by its process id.
//
//   varnel::test::TestServer server;
//   QVERIFY2(server.start({.accounts = {{"alice", "secret"}}}), qPrintable(server.errorString()));
//   ... connect to server.webSocketUrl(), for wss:// with server.caCertificatePath() as the
//   connection's CA file (ConnectionConfiguration::caFile, NativeTransportConfig::extraCaFile) ...

#include "test_certificates.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace varnel::test {

struct TestAccount {
    QString user;
    QString password;
    QString host; // empty: the server's domain

    bool operator==(const TestAccount &) const = default;
};

// A further VirtualHost; settings are Lua lines inside it, e.g. R"(authentication = "anonymous")".
struct TestVirtualHost {
    QString name;
    QStringList settings;
};

// Where the server keeps message archives. Prosody's own files are read whole for every archive
// query, so paging through a long archive costs the square of its length; SQLite (mod_storage_sql)
// seeks to each page. Everything else stays in files either way. The SQLite database lies in
// memory (/dev/shm where there is one): Prosody 0.12 commits every archived stanza with several
// disk flushes, which the single-threaded server waits for.
enum class TestArchiveStorage { files, sqlite };

struct TestServerOptions {
    QString domain = QStringLiteral("localhost");
    QList<TestAccount> accounts; // registered with prosodyctl before the start
    QStringList admins;     // bare JIDs, the server's administrators (global, as the product's configuration has them)
    QStringList hostAdmins; // bare JIDs, administrators of the main host only
    QString authentication; // the main host's provider; empty: "internal_hashed"
    QString passwordHash;   // e.g. "SHA-256": SCRAM-SHA-256 instead of SCRAM-SHA-1
    std::optional<int> smacksHibernationTime;
    QStringList extraModules;              // added to modules_enabled (a test module included)
    QStringList removedModules;            // taken out of the default set
    QStringList disabledModules;           // Prosody's own auto-loaded ones, e.g. "offline"; s2s always
    QMap<QString, QByteArray> testModules; // NAME -> Lua source, written as mod_NAME.lua
    TestArchiveStorage archiveStorage = TestArchiveStorage::files;
    // Where the server keeps its data (accounts, archives, the offline store), e.g. a small file
    // system of the test's own; the SQLite archive lies there too, as the product's configuration
    // has it. Empty: in the server's directory, the SQLite archive in memory.
    QString dataDirectory;
    QStringList globalSettings;        // Lua lines in the global section
    QStringList hostSettings;          // Lua lines in the main VirtualHost
    QList<TestVirtualHost> extraHosts; // e.g. {"anon.localhost", {R"(authentication = "anonymous")"}}
    bool uploadComponent = true;       // Component "upload.<domain>" with http_file_share
    QStringList uploadSettings;        // Lua lines in that component
    QStringList extraConfig;           // Lua lines at the end of the file (more components)
    std::chrono::milliseconds startTimeout{20000};
};

// The user directory (XEP-0055 search) answering on the main host's own domain: mod_vjud from
// prosody-modules over the vcard-temp cards that "vcard" keeps, searching every account. Its
// e-mail split is guarded (a search without an e-mail field otherwise ends in a Lua error and no
// reply at all), so the guarded copy is loaded from the test module path. False when the
// module is missing or no longer has the line to guard.
bool addUserDirectory(TestServerOptions &options);

class TestServer {
public:
    // The modules every instance loads unless removed.
    static QStringList defaultModules();
    // The product's server extensions in server/prosody/modules (conversation deletion, the
    // administration commands, push, the encryption extension, invite registration over HTTP,
    // call signals in the archive, TURN credentials, resumed streams read afresh, archived
    // messages not kept for offline delivery as well), not loaded by
    // default: add them to extraModules. The administration module reads its namespace from the global
    // "varnel_admin_namespace"; the TURN module its secret and URIs from "varnel_turn_secret" and
    // "varnel_turn_uris" (without them it answers service-unavailable).
    static QStringList serviceModules();
    // Prosody, prosodyctl and openssl are on PATH.
    static bool isAvailable();

    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Prepares the directory, certificates and accounts, starts the server and waits until it
    // serves. False (with errorString) when anything fails; the server is stopped then.
    bool start(const TestServerOptions &options = {});
    // SIGTERM to the server's pid, SIGKILL after 5 s, and reaped. Safe to call twice.
    void stop();
    // Starts the stopped server again with the same directory, data, configuration and ports,
    // so clients find it where it was. False (with errorString) when it does not serve again.
    bool restart();

    bool isRunning() const;
    QString errorString() const { return error_; }
    qint64 pid() const;

    QString domain() const { return options_.domain; }
    QString directory() const;
    QString configPath() const;
    QString logPath() const;
    // The SQLite archive database; empty when the archive is kept in files.
    QString archiveDatabasePath() const;
    QByteArray log() const;
    // Lines of the log that show a broken start (ports, modules); empty when clean.
    QStringList logFailures() const;

    QString caCertificatePath() const { return authority_.certificate; }
    CertificateFiles authority() const { return authority_; }

    quint16 c2sPort() const { return c2sPort_; }
    quint16 c2sDirectTlsPort() const { return c2sDirectTlsPort_; }
    quint16 httpPort() const { return httpPort_; }
    quint16 httpsPort() const { return httpsPort_; }
    // ws://localhost:PORT/xmpp-websocket or wss://...
    QUrl webSocketUrl(bool secure = true) const;

    // Where the upload component keeps the file behind one of its download URLs
    // (http_file_share's store, by the slot id in the URL's path); empty when the URL names none.
    QString uploadedFilePath(const QUrl &downloadUrl) const;

    // prosodyctl --config CFG ARGS; false on a non-zero exit (output holds what it printed).
    bool prosodyctl(const QStringList &arguments, QByteArray *output = nullptr) const;
    bool registerAccount(const TestAccount &account);
    // An invite token (prosodyctl mod_invites generate HOST); needs the "invites" module.
    std::optional<QString> generateInvite(const QString &host = QString());

private:
    bool prepare();
    bool writeConfig();
    bool launch();
    bool waitReady();
    bool probePorts();
    bool choosePorts();
    bool fail(const QString &error);

    TestServerOptions options_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> memoryDir_; // the SQLite archive's
    std::unique_ptr<QProcess> process_;
    CertificateFiles authority_;
    CertificateFiles serverCertificate_;
    quint16 c2sPort_ = 0;
    quint16 c2sDirectTlsPort_ = 0;
    quint16 httpPort_ = 0;
    quint16 httpsPort_ = 0;
    QString error_;
    QByteArray output_;
};

} // namespace varnel::test

#pragma once
// One installation of the client against the Prosody test server: a store of its own in a
// temporary folder, an in-memory key store and a real XmppService built from options the test
// sets. The folder, the store and the key entries outlive the services that a restart replaces,
// as they do on a machine. Everything runs on the test's thread, through the support library's
// waits; a device is torn down service first, store last.

#include "sorvo/async/completion.h"
#include "support/memory_keystore.h"
#include "support/wait.h"
#include "test_server.h"

#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace varnel::test {

// A test server with the product's modules and these accounts, each with the password
// "<prefix><user>".
TestServerOptions serviceServerOptions(const QStringList &users,
                                       const QString &passwordPrefix = QStringLiteral("secret-"));
// The library's log goes to stderr when VARNEL_TEST_LOG is set, to read a run that failed.
void logWhenAsked();

// Where a device reaches its server: a TestServer of this process, read at each use (it may start
// or restart after the device is made), or one that another process started and named (a
// benchmark's peer running apart).
class ServerAddress {
public:
    ServerAddress(const TestServer &server); // NOLINT: every device is made from its server
    ServerAddress(QString domain, QUrl webSocketUrl, QString caFile);
    QString domain() const;
    QUrl webSocketUrl() const; // wss://
    QString caFile() const;

private:
    const TestServer *server_ = nullptr;
    QString domain_;
    QUrl webSocketUrl_;
    QString caFile_;
};

// Settings that reach the test server over its secure WebSocket and trust its CA.
ServiceSettings testServiceSettings(const ServerAddress &server);

// The session is up and the encryption bootstrap that its start began has ended (done,
// deferred, or waiting for a link).
bool bootstrapEnded(const XmppService &service);
// That, and the encryption worker is attached with a device of its own.
bool encryptionUp(const XmppService &service);

// A service that counts its finished archive catch-ups, so a test can wait for the first. A test
// may hold the catch-ups back behind a gate until it completes it.
class CountingService : public XmppService {
public:
    using XmppService::sendRaw;
    using XmppService::XmppService;
    int catchUps = 0;
    std::shared_ptr<sorvo::Completion<bool>> archiveGate;

protected:
    QCoro::Task<> syncArchive() override;
};

// What a device keeps across restarts of its service, and what a test reads back from it.
class DeviceStore {
public:
    DeviceStore(ServerAddress server, QString user, QString resource);
    ~DeviceStore();
    DeviceStore(const DeviceStore &) = delete;
    DeviceStore &operator=(const DeviceStore &) = delete;

    const ServerAddress server;
    const QString user;
    const QString resource; // empty: the service picks its own
    QTemporaryDir dir;
    std::shared_ptr<MemoryKeystore::Entries> secrets = std::make_shared<MemoryKeystore::Entries>();
    std::unique_ptr<ChatDatabase> db;

    QString bare() const;
    // A secret of this account in the key store (empty when there is none).
    QString secret(const QString &kind) const;
    QList<ChatMessage> messages(const QString &peer, int limit = 1000);
    std::optional<ChatMessage> byLocalId(const QString &localId);
    // The stored delivery status, -1 when the message is not stored.
    int status(const QString &localId);
};

template <class Service = XmppService> class ServiceDevice : public DeviceStore {
public:
    // The password is "<prefix><user>", as the test server's accounts are made.
    ServiceDevice(ServerAddress testServer, QString name, QString res = QString(),
                  QString passwordPrefix = QStringLiteral("secret-"))
        : DeviceStore(std::move(testServer), std::move(name), std::move(res)), password(passwordPrefix + user)
    {
    }
    ~ServiceDevice() { stop(); }

    QString password;
    // What the next start builds the service with; the key store and the resource are the
    // device's own.
    XmppServiceOptions options;
    // Off: the service keeps its keys where the product would (the accounts that never encrypt).
    bool inMemoryKeys = true;
    // Where the next start connects (a proxy in front of the server, say); empty: the server.
    QUrl webSocketUrl;
    std::unique_ptr<MemoryKeystore> keystore;
    std::unique_ptr<Service> service;
    QList<XmppEvent> states; // of the running service

    // A new service over the same store and key entries, not yet connected.
    void start()
    {
        stop();
        states.clear();
        XmppServiceOptions built = options;
        if (inMemoryKeys) {
            keystore = std::make_unique<MemoryKeystore>(secrets);
            built.keystore = keystore.get();
        }
        if (!resource.isEmpty())
            built.resourceSuffix = [suffix = resource] { return suffix; };
        ServiceSettings settings = testServiceSettings(server);
        if (!webSocketUrl.isEmpty())
            settings.webSocketUrl = webSocketUrl;
        service = std::make_unique<Service>(*db, settings, dir.path(), bare(), password, built);
        QObject::connect(service.get(), &XmppService::state, service.get(),
                         [this](const XmppEvent &event) { states.append(event); });
    }
    void connect() { await(service->connect()); }
    void disconnect()
    {
        if (service)
            await(service->disconnect());
    }
    // Disconnected and gone; the store stays.
    void stop()
    {
        disconnect();
        release();
    }
    void release()
    {
        service.reset();
        keystore.reset();
    }

    E2eManager &e2e() const { return service->e2e(); }
    bool bootstrapEnded() const { return service && test::bootstrapEnded(*service); }
    bool encryptionUp() const { return service && test::encryptionUp(*service); }
    // Sees at least `count` active devices of the peer after asking its directory.
    bool seesDevices(const QString &peer, int count = 1)
    {
        await(service->e2e().ensurePeerDevices(peer));
        return await(db->getActivePeerDevices(peer)).size() >= count;
    }
};

} // namespace varnel::test

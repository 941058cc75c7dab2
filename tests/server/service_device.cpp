/*
 * Gives tests the pieces one client installation needs against a test server: account and
 * connection settings, checks on a service's progress, and a store that outlives the service. A
 * ServerAddress answers from a running TestServer or from fixed values, and testServiceSettings
 * turns it into what the service connects with. The DeviceStore opens its database on construction
 * and closes it on destruction, blocking in await both times.
 */
#include "service_device.h"

#include "sorvo/log/log.h"

#include <cstdio>

namespace varnel::test {

TestServerOptions serviceServerOptions(const QStringList &users, const QString &passwordPrefix)
{
    TestServerOptions options;
    for (const QString &user : users)
        options.accounts.append({user, passwordPrefix + user, QString()});
    options.extraModules = TestServer::serviceModules();
    options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"urn:test:admin\"")};
    return options;
}

void logWhenAsked()
{
    // Being set is enough, whatever the value: VARNEL_TEST_LOG=0 turns the log on too.
    if (qEnvironmentVariableIsSet("VARNEL_TEST_LOG"))
        sorvo::Log::setAppHook([](const QString &text) { fprintf(stderr, "%s\n", qPrintable(text)); });
}

// Keeps a pointer, not a copy, so the TestServer must outlive this address and the devices that
// hold it.
ServerAddress::ServerAddress(const TestServer &server) : server_(&server) {}

ServerAddress::ServerAddress(QString domain, QUrl webSocketUrl, QString caFile)
    : domain_(std::move(domain)), webSocketUrl_(std::move(webSocketUrl)), caFile_(std::move(caFile))
{
}

QString ServerAddress::domain() const
{
    return server_ ? server_->domain() : domain_;
}

QUrl ServerAddress::webSocketUrl() const
{
    return server_ ? server_->webSocketUrl(true) : webSocketUrl_;
}

QString ServerAddress::caFile() const
{
    return server_ ? server_->caCertificatePath() : caFile_;
}

ServiceSettings testServiceSettings(const ServerAddress &server)
{
    ServiceSettings settings = ServiceSettings::forDomain(server.domain());
    settings.webSocketUrl = server.webSocketUrl();
    settings.testCaFile = server.caFile();
    return settings;
}

bool bootstrapEnded(const XmppService &service)
{
    const E2eManager &e2e = service.e2e();
    // A bootstrap that has not begun is not running either, so without bootstrapStarted() a
    // session that has just come up could pass as ended.
    return service.isSessionReady() && e2e.bootstrapStarted() && !e2e.bootstrapping();
}

bool encryptionUp(const XmppService &service)
{
    return bootstrapEnded(service) && service.e2e().attached();
}

QCoro::Task<> CountingService::syncArchive()
{
    // The catch-up can end as the service goes or after it is gone (a request still waiting at
    // the tear-down): the count would then be written into a freed service.
    const sorvo::OwnerGuard guard = ownerGuard();
    // The local copy keeps the completion alive during the wait, even if the service and its
    // member go. The guard is asked before the base call, which would otherwise run on a freed
    // service.
    if (archiveGate) {
        const std::shared_ptr<sorvo::Completion<bool>> gate = archiveGate;
        co_await *gate;
        if (!guard)
            co_return;
    }
    QCoro::Task<> syncing = XmppService::syncArchive();
    co_await std::move(syncing);
    if (guard)
        ++catchUps;
}

DeviceStore::DeviceStore(ServerAddress testServer, QString name, QString res)
    : server(std::move(testServer)), user(std::move(name)), resource(std::move(res))
{
    // Reads the member, since the parameter `name` has been moved from by now.
    db = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_") + user));
}

DeviceStore::~DeviceStore()
{
    // The members go after this body, so the database is closed before its folder is removed.
    if (db)
        await(db->close());
}

QString DeviceStore::bare() const
{
    return user + QLatin1Char('@') + server.domain();
}

QString DeviceStore::secret(const QString &kind) const
{
    return secrets->value(e2e::E2eKeystore::entryKey(bare(), kind));
}

QList<ChatMessage> DeviceStore::messages(const QString &peer, int limit)
{
    return await(db->getMessages(peer, limit));
}

std::optional<ChatMessage> DeviceStore::byLocalId(const QString &localId)
{
    return await(db->getByLocalId(localId));
}

int DeviceStore::status(const QString &localId)
{
    const std::optional<ChatMessage> message = byLocalId(localId);
    return message ? message->deliveryStatus : -1;
}

} // namespace varnel::test

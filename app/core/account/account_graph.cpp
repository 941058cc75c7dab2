#include "varnel/core/account/account_graph.h"

#include "varnel/core/media/url_file_cache.h"

#include "varnel/core/account/account_media.h"
#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/jid_helpers.h"

#include <QPointer>

namespace varnel {

namespace {

// The chat's media road into the account's service: a caption goes as the message's text.
QCoro::Task<> sendMediaThrough(XmppService *service, QString to, SendMedia media, std::optional<QString> replyTo)
{
    MediaSendOptions send;
    send.body = media.caption;
    send.replyToStanzaId = std::move(replyTo);
    QCoro::Task<ChatMessage> sending =
        service->sendMedia(std::move(to), media.bytes, media.fileName, media.localPath.value_or(QString()),
                           media.mimeType.value_or(QString()), send);
    co_await sending;
}

// The user's choice goes through the keeper: stored, sent, and published as the keeper holds it.
QCoro::Task<std::shared_ptr<const StoredPresence>> setOwnPresenceThrough(std::shared_ptr<OwnPresenceKeeper> keeper,
                                                                         SetOwnPresence choice)
{
    StoredPresence presence;
    presence.standardId = choice.standardId;
    presence.xStatus = choice.xStatus;
    presence.birthday = choice.birthday;
    presence.xstatusId = choice.xstatusId;
    presence.xstatusDesc = choice.xstatusDesc;
    keeper->set(presence);
    co_return std::make_shared<const StoredPresence>(keeper->current());
}

QCoro::Task<std::shared_ptr<const StoredPresence>> restoreOwnPresenceThrough(std::shared_ptr<OwnPresenceKeeper> keeper)
{
    QCoro::Task<StoredPresence> restoring = keeper->restore();
    StoredPresence restored = co_await std::move(restoring);
    co_return std::make_shared<const StoredPresence>(restored);
}

// The own presence of the account: kept in the shared store, sent through this account's service.
// The keeper goes with the bloc's hooks; a send after the service went does nothing.
void attachOwnPresence(ChatBlocHooks &hooks, PresenceStore &store, XmppService *service, StatusShowLookup lookup)
{
    if (hooks.setOwnPresence || hooks.restoreOwnPresence)
        return;
    QPointer<XmppService> guarded(service);
    PresenceBroadcast broadcast = [guarded](std::optional<QString> show, std::optional<QString> standardId,
                                            std::optional<QString> statusText, bool birthday,
                                            std::optional<QString> xstatusDesc, std::optional<QString> xstatusId) {
        if (guarded)
            guarded->broadcastStatus(std::move(show), std::move(standardId), std::move(statusText), birthday,
                                     std::move(xstatusDesc), std::move(xstatusId));
    };
    auto keeper = std::make_shared<OwnPresenceKeeper>(store, std::move(broadcast), std::move(lookup));
    hooks.setOwnPresence = [keeper](SetOwnPresence choice) { return setOwnPresenceThrough(keeper, std::move(choice)); };
    hooks.restoreOwnPresence = [keeper] { return restoreOwnPresenceThrough(keeper); };
}

QCoro::Task<> sendVoiceThrough(XmppService *service, QString to, QString path)
{
    QCoro::Task<std::optional<ChatMessage>> sending = service->sendVoiceMessage(std::move(to), std::move(path));
    co_await sending;
}

} // namespace

QCoro::Task<std::unique_ptr<AccountGraph>> makeAccountGraph(AccountGraphOptions options, StoredCredentials credentials)
{
    auto graph = std::make_unique<AccountGraph>();
    const QString bare = bareJid(credentials.jid.trimmed());
    // A wipe took the profile's folder with it; a later sign-in in the same run makes it again.
    if (!options.dataDirectory.isEmpty())
        createDataDirectory(options.dataDirectory);
    QCoro::Task<std::unique_ptr<ChatDatabase>> opening =
        ChatDatabase::open(options.dataDirectory, dbNameForJid(credentials.jid), options.database);
    graph->database = co_await opening;

    // Cached encryption secrets never outlive their local store: a new store, or one without
    // this device's identity, starts the account's keys afresh.
    bool forget = graph->database->isNew();
    if (!forget) {
        QCoro::Task<std::optional<DeviceIdentity>> reading = graph->database->getDeviceIdentity(bare);
        forget = !(co_await reading);
    }
    if (forget) {
        std::unique_ptr<e2e::E2eKeystore> owned;
        e2e::E2eKeystore *keystore = options.keystore;
        if (!keystore) {
            owned = std::make_unique<e2e::E2eKeystore>();
            keystore = owned.get();
        }
        QCoro::Task<> clearing = keystore->clearLinkedCache(bare);
        co_await clearing;
    }

    LinkPreviewService::instance().attachDatabase(graph->database.get());
    ServiceSettings settings = options.settings;
    if (!credentials.host.trimmed().isEmpty())
        settings.domain = credentials.host.trimmed();
    attachAccountMedia(options.dataDirectory, settings);
    XmppServiceOptions serviceOptions = options.service;
    if (!serviceOptions.keystore)
        serviceOptions.keystore = options.keystore;
    // What this device uploads is drawn from its own bytes, never downloaded again.
    if (!serviceOptions.seedImage) {
        serviceOptions.seedImage = [](const QString &url, const QByteArray &bytes, const QString &mime) {
            UrlFileCache::instance().seed(url, bytes, mime);
        };
    }
    if (!serviceOptions.armImage)
        serviceOptions.armImage = [](const QString &path) { UrlFileCache::instance().armLocal(path); };
    graph->service = std::make_unique<XmppService>(*graph->database, settings, options.dataDirectory, credentials.jid,
                                                   credentials.password, serviceOptions);
    graph->blocService = std::make_unique<XmppChatBlocService>(*graph->service);
    // Unless the caller plugs in its own, media leave through this account's service.
    ChatBlocHooks hooks = options.hooks;
    XmppService *service = graph->service.get();
    if (!hooks.sendMedia) {
        hooks.sendMedia = [service](QString to, SendMedia media, std::optional<QString> replyTo) {
            return sendMediaThrough(service, std::move(to), std::move(media), std::move(replyTo));
        };
    }
    if (!hooks.sendVoiceMessage) {
        hooks.sendVoiceMessage = [service](QString to, QString path) {
            return sendVoiceThrough(service, std::move(to), std::move(path));
        };
    }
    if (options.presenceStore)
        attachOwnPresence(hooks, *options.presenceStore, service, options.statusShow);
    graph->bloc = std::make_unique<ChatBloc>(*graph->database, *graph->blocService, hooks);
    co_return graph;
}

AccountFactory accountFactory(AccountGraphOptions options)
{
    return [options](StoredCredentials credentials) { return makeAccountGraph(options, std::move(credentials)); };
}

} // namespace varnel

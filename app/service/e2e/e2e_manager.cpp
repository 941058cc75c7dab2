#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/xmpp_service.h"

#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_secret_storage_client.h"
#include "varnel/store/chat_database.h"

namespace varnel {

E2eManager::E2eManager(XmppService &service, e2e::E2eKeystore &keystore, Options options)
    : service_(service), keystore_(keystore), options_(std::move(options)), clock_(service.clock()),
      drainTimer_(clock_.createTimer()), backupTimer_(clock_.createTimer()), backupSoonTimer_(clock_.createTimer())
{
    E2eDeviceLists::Hooks hooks;
    hooks.rawIq = service_.rawIqFunction();
    hooks.sessionReady = [this] { return service_.clientCreated() && service_.isSessionReady(); };
    hooks.flushPendingForPeer = [this](const QString &peer) { service_.flushPendingForPeer(peer, true); };
    hooks.broadcast = [this](const XmppEvent &event) { service_.announce(event); };
    hooks.ownMskPublic = [this] { return ownMskPublic_; };
    hooks.nowMs = [this] { return clock_.nowMs(); };
    deviceLists_ = std::make_unique<E2eDeviceLists>(service_.database(), service_.ownBareJid(), std::move(hooks));
    // The service starts the bootstrap once; a run deferred for want of the secret storage or of
    // the pickle key starts again with the next session.
    sessionStarts_ = QObject::connect(&service_, &XmppService::state, [this](const XmppEvent &event) {
        if (event.type != XmppEventType::connected || !bootstrapDeferred_)
            return;
        bootstrapDeferred_ = false;
        runDetached(ensureBootstrapped(), QStringLiteral("[e2e] bootstrap"));
    });
}

E2eManager::~E2eManager()
{
    // Work still waiting on the worker or the store ends at its next step from here on.
    lifetime_.end();
    QObject::disconnect(sessionStarts_);
    cancelTimers();
    backupTurns_.close();
    // The drain decrypts on the worker, so it goes first; stopping the worker fails its waiting
    // requests and frees the account and the sessions.
    drain_.reset();
    if (worker_)
        worker_->stop();
}

QString E2eManager::ownBareJid() const
{
    return service_.ownBareJid();
}

ChatDatabase &E2eManager::database() const
{
    return service_.database();
}

QString E2eManager::serverJid() const
{
    return service_.ownDomain();
}

// ---- backup timers: what a run does lives in e2e_backup_flow.cpp -----------------------------------

void E2eManager::scheduleBackups()
{
    backupTimer_->cancel();
    armBackupTimer();
}

void E2eManager::armBackupTimer()
{
    backupTimer_->start(kBackupInterval, [this] {
        armBackupTimer();
        runDetached(runBackup(), QStringLiteral("[e2e] backup"));
    });
}

void E2eManager::scheduleBackupSoon()
{
    backupSoonTimer_->cancel();
    backupSoonTimer_->start(kBackupSoonDelay, [this] { runDetached(runBackup(), QStringLiteral("[e2e] backup")); });
}

void E2eManager::cancelTimers()
{
    drainTimer_->cancel();
    backupTimer_->cancel();
    backupSoonTimer_->cancel();
}

} // namespace varnel

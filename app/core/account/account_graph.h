#pragma once
// Makes a signed-in account's objects for the root: opens its store in the data directory,
// forgets cached encryption secrets that would outlive a new store, and makes the messaging
// service and the chat state holder over it (not connected yet).

#include "varnel/core/account/own_presence.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/service_settings.h"
#include "varnel/service/xmpp_service.h"

namespace varnel {

struct AccountGraphOptions {
    QString dataDirectory;
    // The connection settings the account's host goes into (a local server's URL and test CA).
    ServiceSettings settings;
    XmppServiceOptions service;
    ChatDatabaseOptions database;
    ChatBlocHooks hooks;
    // Where the own presence is remembered; null: the account neither keeps nor restores it
    // (unless `hooks` bring their own). Outlives the graphs.
    PresenceStore *presenceStore = nullptr;
    // The XMPP show value of a standard status id (the interface's status table).
    StatusShowLookup statusShow;
    // Where encryption secrets live; null: the system key store. Outlives the graphs.
    e2e::E2eKeystore *keystore = nullptr;
};

QCoro::Task<std::unique_ptr<AccountGraph>> makeAccountGraph(AccountGraphOptions options, StoredCredentials credentials);

// The factory the root state takes, over fixed options.
AccountFactory accountFactory(AccountGraphOptions options);

} // namespace varnel

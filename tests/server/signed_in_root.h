#pragma once
// One account signed in through the real root state, in a data directory of its own, and torn
// down in order when it goes. A test may change `options` between construction and signIn.

#include "service_device.h"
#include "support/memory_keystore.h"
#include "support/memory_root_host.h"
#include "support/wait.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/start/root_state.h"
#include "varnel/store/chat_database.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace varnel::test {

struct SignedInRoot {
    QTemporaryDir dir;
    MemoryKeystore keystore;
    MemoryRootHost host;
    AccountGraphOptions options;
    // Wraps the account factory as the program does (its calls, say); none: the plain one.
    std::function<AccountFactory(AccountFactory)> wrapFactory;
    std::unique_ptr<RootState> root;

    explicit SignedInRoot(const TestServer &server) : server_(server)
    {
        options.dataDirectory = dir.path();
        options.settings = testServiceSettings(server);
        options.keystore = &keystore;
    }
    SignedInRoot(const TestServer &server, const QString &jid, const QString &password) : SignedInRoot(server)
    {
        signIn(jid, password);
    }
    SignedInRoot(const SignedInRoot &) = delete;
    SignedInRoot &operator=(const SignedInRoot &) = delete;

    // Makes the root from `options` and starts the sign-in; wait for ready().
    void signIn(const QString &jid, const QString &password)
    {
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.serviceDomain = server_.domain();
        AccountFactory factory = accountFactory(options);
        if (wrapFactory)
            factory = wrapFactory(std::move(factory));
        root = std::make_unique<RootState>(host, std::move(factory), rootOptions);
        jid_ = jid;
        root->onLogin(jid, password, server_.domain());
    }

    // A conversation with `peer` holding one message from them, already read, as this account's
    // program stores it: a chat to open without waiting for the server. Call once ready().
    ChatMessage storeReadMessageFrom(const QString &peer, const QString &body, const QString &localId)
    {
        ChatMessage message;
        message.chatJid = peer;
        message.localId = localId;
        message.fromJid = peer;
        message.toJid = jid_;
        message.body = body;
        message.timestamp = QDateTime::currentMSecsSinceEpoch();
        message.isRead = true;
        ChatDatabase *db = root->database();
        await(db->upsertMessage(message));
        ChatSession session;
        session.remoteJid = peer;
        session.lastMessage = body;
        session.lastActivityAt = message.timestamp;
        await(db->upsertSession(session));
        return message;
    }
    // The window is up and the account's encryption is published.
    bool ready() const
    {
        return root && root->screen() == RootScreen::shell && root->service() && encryptionUp(*root->service());
    }

    // Signs out and lets the account's objects go; a test calls it itself while what the
    // account's hooks reach is still alive.
    void tearDown()
    {
        if (!root)
            return;
        await(root->teardownConnection());
        root.reset();
        settle();
    }
    ~SignedInRoot() { tearDown(); }

private:
    const TestServer &server_;
    QString jid_;
};

} // namespace varnel::test

// The signed-in window end to end: alice signs in through the real root state against Prosody
// and her shell follows her chat state; bob, on a device of his own, writes to her; her roster
// shows his conversation with the message as its preview and one unread.

#include "service_device.h"
#include "support/memory_root_host.h"
#include "support/ui_test_font.h"

#include "varnel/core/account_graph.h"
#include "varnel/core/chat_bloc.h"
#include "varnel/core/root_state.h"
#include "varnel/ui/app/chat_bloc_source.h"
#include "varnel/ui/roster/kav_conv_row.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// bob: a store, a key store, a service and the bloc his own window would read.
struct Bob : ServiceDevice<CountingService> {
    std::unique_ptr<XmppChatBlocService> seam;
    std::unique_ptr<ChatBloc> bloc;

    explicit Bob(const TestServer &server) : ServiceDevice(server, QStringLiteral("bob"), QStringLiteral("desk"))
    {
        start();
        seam = std::make_unique<XmppChatBlocService>(*service);
        bloc = std::make_unique<ChatBloc>(*db, *seam);
    }
    ~Bob()
    {
        await(bloc->close());
        bloc.reset();
        seam.reset();
    }
};

} // namespace

class TestShellServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("prosody is not installed");
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void aliceSeesBobsConversationArrive()
    {
        QTemporaryDir dir;
        MemoryKeystore keystore;
        MemoryRootHost host;
        AccountGraphOptions options;
        options.dataDirectory = dir.path();
        options.settings = testServiceSettings(server_);
        options.keystore = &keystore;
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.serviceDomain = server_.domain();
        auto root = std::make_unique<RootState>(host, accountFactory(options), rootOptions);

        root->onLogin(kAlice, QStringLiteral("secret-alice"), server_.domain());
        QVERIFY(waitUntil([&] { return root->screen() == RootScreen::shell; }, kWait));
        QVERIFY(waitUntil([&] { return encryptionUp(*root->service()); }, kWait));

        ChatBloc *bloc = root->bloc();
        auto source = std::make_unique<ChatBlocSource>(*bloc);
        AdaptiveChatShellInputs inputs;
        inputs.state = source.get();
        inputs.closeChat = [bloc] { bloc->closeChat(); };
        inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
        inputs.dataDir = dir.path();
        auto shell = std::make_unique<AdaptiveChatShell>(inputs);
        shell->resize(1280, 800);
        shell->show();
        KavRosterTree *tree = shell->rosterPanel()->tree();
        QVERIFY(!tree->rowView(kBob));

        {
            Bob bob(server_);
            await(bob.service->connect());
            QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
            QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
            SelectChat select;
            select.jid = kAlice;
            bob.bloc->dispatch(select);
            QVERIFY(
                waitUntil([&] { return bob.bloc->state().activeChatJid == std::optional<QString>(kAlice); }, kWait));
            await(bob.bloc->submitMessage(QStringLiteral("hello from bob"), std::nullopt));

            QVERIFY(waitUntil(
                [&] {
                    const RosterRowView *row = tree->rowView(kBob);
                    return row && row->preview == QStringLiteral("hello from bob");
                },
                kWait));
            const RosterRowView *row = tree->rowView(kBob);
            QVERIFY(row);
            QCOMPARE(row->unread, 1);
            QCOMPARE(shell->rail()->state().unreadTotal, 1);
        }

        shell.reset();
        source.reset();
        await(root->teardownConnection());
        root.reset();
        settle();
    }
};

QTEST_MAIN(TestShellServer)
#include "test_shell_server.moc"

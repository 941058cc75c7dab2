// The new-chat dialog end to end: alice, signed in through the real root state, types part of
// bob's nickname; the directory on her server finds his published card; picking the hit opens
// the conversation and asks bob for his presence, which his service grants.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/memory_root_host.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"
#include "varnel/ui/newchat/new_chat_start.h"

#include <QLineEdit>
#include <QTest>
#include <QWindow>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

} // namespace

class TestNewChatServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        // The skip check comes first, so a machine without Prosody leaves the suite before a
        // server is configured or started.
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        QVERIFY2(addUserDirectory(options), "mod_vjud from prosody-modules is missing or changed");
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void aliceFindsBobAndStartsTheChat()
    {
        // Bob is online with his card published.
        ServiceDevice<CountingService> bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        bob.start();
        QList<XmppEvent> bobEvents;
        // The listener is attached before connect(), so events from the very start of bob's
        // session are recorded too. The service is also the connection's context object, which
        // ends the connection with it.
        QObject::connect(bob.service.get(), &XmppService::events, bob.service.get(),
                         [&bobEvents](const XmppEvent &event) { bobEvents.append(event); });
        bob.connect();
        QVERIFY(waitUntil([&] { return bob.service->isSessionReady(); }, kWait));
        const QString cardId = QStringLiteral("card-1");
        const std::optional<sorvo::XmlElement> published = await(bob.service->sendIqXml(
            QStringLiteral("<iq type=\"set\" id=\"%1\"><vCard xmlns=\"vcard-temp\"><FN>Bob Builder</FN>"
                           "<NICKNAME>Bobby</NICKNAME></vCard></iq>")
                .arg(cardId),
            cardId));
        // A filled optional only says that an answer to card-1 came. An XMPP server can also
        // answer with an error stanza, so the type is compared as well before the directory is
        // expected to know the card.
        QVERIFY(published);
        QCOMPARE(published->attributeValue(u"type"), QStringLiteral("result"));

        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();
        ChatBloc *bloc = root->bloc();

        auto window = std::make_unique<QWidget>();
        window->resize(900, 640);
        auto *overlay = new KavOverlay(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // The roster's pencil, as the program wires it.
        const KavNewChatStart start = kavNewChatStartFor(root->service(), bloc, UiLanguage::English);
        QCOMPARE(start.ownDomain, server_.domain());
        // A QCoro task starts running at the call, so the dialog is already on top of the overlay
        // when the next line looks for it. The task is kept because it is awaited after the click.
        QCoro::Task<> running = runKavNewChat(overlay, start);
        auto *dialog = qobject_cast<KavNewChatDialog *>(overlay->top()->content());
        QVERIFY(dialog);
        // The query tells which text was matched: "bobb" is not part of bob@localhost, nor of "Bob
        // Builder" with its space, but it is the start of the nickname "Bobby" once case is
        // ignored.
        QTest::keyClicks(dialog->field(), QStringLiteral("bobb"));
        QVERIFY(waitUntil([&] { return !dialog->results().isEmpty(); }, kWait));
        QCOMPARE(dialog->results(), (QList<SearchResult>{{kBob, QStringLiteral("Bobby")}}));
        QCOMPARE(dialog->lastQuery(), QStringLiteral("bobb"));
        QCOMPARE(dialog->resultList()->labelAt(0), QStringLiteral("Bobby"));

        KavNewChatResultList *list = dialog->resultList();
        // Results can be known before the list is laid out. Until its height covers row 0, a click
        // at that row's centre could land outside the widget and pick nothing.
        QVERIFY(waitUntil([&] { return list->isVisible() && list->height() >= list->rowRect(0).bottom(); }));
        QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).center());
        await(running);

        // The conversation opens, and bob's service grants alice's presence request.
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
        QVERIFY(waitUntil(
            [&] {
                return std::any_of(bobEvents.cbegin(), bobEvents.cend(), [](const XmppEvent &e) {
                    return e.type == XmppEventType::subscriptionGranted && e.jid == kAlice;
                });
            },
            kWait));

        // Teardown runs from user to used: the widgets go first, since the dialog's start data was
        // built from the account's service and bloc, then the account, then bob's device.
        window.reset();
        account.tearDown();
        bob.stop();
        settle();
    }
};

QTEST_MAIN(TestNewChatServer)
#include "test_new_chat_server.moc"

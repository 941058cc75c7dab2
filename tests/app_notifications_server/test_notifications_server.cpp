// In-app notifications end to end: alice signs in through the real root state against Prosody,
// with the program's notification hooks and her shell framed by the card layer, offscreen; bob,
// on a device of his own, writes to her. Each message of his shows one card with his name and
// the text; a tap on a card opens his chat, which clears all his cards and his system
// notifications.

#include "bloc_device.h"
#include "service_device.h"
#include "signed_in_root.h"
#include "support/manual_clock.h"
#include "support/memory_root_host.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/notification_hooks.h"
#include "varnel/core/notify/push_bridge.h"
#include "varnel/core/start/root_state.h"
#include "varnel/store/app_settings.h"
#include "varnel/ui/app/chat_bloc_source.h"
#include "varnel/ui/app/notification_frame.h"
#include "varnel/ui/notifications/notification_card.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// The desktop's notification host, as calls it received ("method argument").
class RecordingPushChannel final : public PushChannel {
public:
    QStringList calls;

    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override
    {
        const QString shown = argument.typeId() == QMetaType::QVariantMap
                                  ? argument.toMap().value(QStringLiteral("jid")).toString()
                                  : argument.toString();
        calls << method + QLatin1Char(' ') + shown;
        co_return QVariant();
    }
    void setHandler(Handler) override {}
};

// bob: a store, a key store, a service and the bloc his own window would read.
struct Bob : BlocDevice {
    explicit Bob(const TestServer &server) : BlocDevice(server, QStringLiteral("bob")) {}
};

QCoro::Task<std::optional<bool>> yes()
{
    co_return true;
}

QStringList cardTexts(const NotificationOverlayHost &frame)
{
    QStringList out;
    for (const KavNotificationCard *card : frame.cards())
        out << card->title() + QStringLiteral(": ") + card->body();
    return out;
}

} // namespace

class TestNotificationsServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void cleanup() { VarnelPush::reset(); }

    void bobsMessagesShowCardsAndOpeningTheChatClearsThem()
    {
        SignedInRoot account(server_);
        auto push = std::make_shared<RecordingPushChannel>();
        VarnelPush::setChannel(push);
        // The cards' timers stand still: nothing leaves unless the test says so.
        ManualClock clock;
        InAppNotifications cards(&clock);
        AppSettings settings(account.dir.path());

        account.options.hooks.isWindowFocused = yes;
        account.options.hooks.isWindowVisible = yes;
        NotificationSurfaces surfaces;
        surfaces.cards = &cards;
        surfaces.settings = &settings;
        attachNotificationHooks(account.options.hooks, surfaces);
        account.signIn(kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();

        ChatBloc *bloc = root->bloc();
        auto source = std::make_unique<ChatBlocSource>(*bloc);
        AdaptiveChatShellInputs inputs;
        inputs.state = source.get();
        inputs.closeChat = [bloc] { bloc->closeChat(); };
        inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
        inputs.dataDir = account.dir.path();
        std::unique_ptr<NotificationOverlayHost> frame(
            frameWithNotifications(new AdaptiveChatShell(inputs), *root, cards, nullptr, &clock));
        frame->resize(1280, 800);
        frame->show();
        QVERIFY(frame->cards().isEmpty());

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
            QVERIFY(waitUntil([&] { return !frame->cards().isEmpty(); }, kWait));
            QCOMPARE(cardTexts(*frame), QStringList{QStringLiteral("bob: hello from bob")});
            QCOMPARE(cards.active().first().chatJid, kBob);

            await(bob.bloc->submitMessage(QStringLiteral("are you there?"), std::nullopt));
            // One card for bob's chat, counting his messages and showing the latest.
            QVERIFY(
                waitUntil([&] { return frame->cards().size() == 1 && frame->cards().first()->count() == 2; }, kWait));
            QCOMPARE(cardTexts(*frame), QStringList{QStringLiteral("bob: are you there?")});
            // The window is in front: the system notifications stay out of it.
            QVERIFY(!push->calls.join(u'\n').contains(QStringLiteral("showLocal")));

            // A tap on the card opens bob's chat and takes the card.
            KavNotificationCard *newest = frame->cards().last();
            QTest::mouseClick(newest, Qt::LeftButton, {}, newest->rect().center());
            QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
            QVERIFY(waitUntil([&] { return push->calls.contains(QStringLiteral("clearChat ") + kBob); }, kWait));
            for (const InAppNotification &card : cards.active())
                QVERIFY(card.dismissing);
            clock.advance(InAppNotifications::kLeaveTime);
            QVERIFY(cards.active().isEmpty());
            QVERIFY(waitUntil([&] { return frame->cards().isEmpty(); }, kWait));
        }

        frame.reset();
        source.reset();
        account.tearDown();
    }
};

QTEST_MAIN(TestNotificationsServer)
#include "test_notifications_server.moc"

// Two people, each in the program's own signed-in window (makeSignedInShell over the real root
// state, with the program's own-presence wiring), offscreen in one process against one Prosody:
// - alice picks Away in her roster footer; bob's roster shows her away, and so it stays after
//   her reconnect and after she starts the program again (her choice kept in the Secret Service
//   of the test's own keyring);
// - the interface language reaches the roster, its tree, footer and status picker, and the open
//   chat pane with its composer;
// - bob's nudge shakes alice's roster row with the nudge sound;
// - an upload the program sends moves the progress the rows read;
// - a plain message from a person carries the "not encrypted" mark on its row.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/account/own_presence.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/own_presence_wiring.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/roster/kav_status_pickers.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_row_head.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Holds the account's slot requests to the upload component while asked to, and lets them go on
// when asked again, so a test sees an upload before and while it moves. Asked by a message to the
// host: "hold-uploads" or "release-uploads".
const QByteArray kUploadGateModule = R"lua(
local held, holding = {}, false;
module:hook("pre-iq/host", function(event)
	local to = event.stanza.attr.to or "";
	if holding and to:match("^upload%.") and event.stanza:get_child("request", "urn:xmpp:http:upload:0") then
		table.insert(held, event);
		return true;
	end
end, 100);
module:hook("message/host", function(event)
	local body = event.stanza:get_child_text("body");
	if body == "hold-uploads" then
		holding = true;
		return true;
	elseif body == "release-uploads" then
		holding = false;
		local waiting = held;
		held = {};
		for _, e in ipairs(waiting) do module:send(e.stanza, e.origin); end
		return true;
	end
end);
)lua";

void pump()
{
    KavFrameScheduler::instance().pump();
}

class RecordingPlayer final : public KavSoundPlayer {
public:
    QList<QUrl> played;
    void play(const QUrl &source) override { played << source; }
};

// The presence store of one installation, apart from the product's entry and earlier runs.
std::unique_ptr<PresenceStore> installationStore(const QString &who)
{
    return std::make_unique<PresenceStore>(
        QStringLiteral("varnel-test-%1-%2").arg(who, QUuid::createUuid().toString(QUuid::Id128)),
        PresenceStore::kTimeout);
}

// One person's installation (data directory, keys, presence entry), signed in with the program's
// own-presence wiring.
std::unique_ptr<SignedInRoot> installation(const TestServer &server, PresenceStore &store)
{
    auto account = std::make_unique<SignedInRoot>(server);
    wireOwnPresence(account->options, store);
    return account;
}

void signIn(SignedInRoot &account, const QString &jid)
{
    account.signIn(jid, QStringLiteral("secret-") + jid.section(u'@', 0, 0));
}

// One person's window: the program's signed-in content for the account, under the window's
// overlay, with the account's language and notification style.
struct PersonWindow : SignedInWindow {
    PersonWindow(SignedInRoot &signedIn, int left) : SignedInWindow(signedIn, QRect(left, 0, 1280, 800)) {}

    AdaptiveChatShell *shell() const { return made.shell; }
    ChatBloc *bloc() const { return account.root->bloc(); }
    ChatDatabase *db() const { return account.root->database(); }
    XmppService *service() const { return account.root->service(); }
    KavRosterPanel *roster() const { return shell()->rosterPanel(); }
    KavRosterFooter *footer() const { return roster()->footer(); }
    KavRosterTree *tree() const { return roster()->tree(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool showsChat(const QString &jid) const
    {
        pump();
        return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane() &&
               pane()->model().state().activeChatJid == std::optional<QString>(jid);
    }
    template <typename T> T *onTop() const
    {
        pump();
        return overlay->depth() > 0 ? overlay->top()->content()->findChild<T *>() : nullptr;
    }
    // A click on the conversation's row in the roster.
    bool openChat(const QString &jid)
    {
        if (!waitUntil([&] { return tree()->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->rowRect(jid).center());
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    // The footer's status card, then the status's row of the picker.
    bool pickStatus(const QString &id)
    {
        QTest::mouseClick(footer()->statusCard(), Qt::LeftButton);
        KavStdStatusPopup *picker = nullptr;
        if (!waitUntil([&] { return (picker = onTop<KavStdStatusPopup>()) != nullptr; }, kWait))
            return false;
        QWidget *row = picker->rowFor(id);
        if (!row)
            return false;
        QTest::mouseClick(row, Qt::LeftButton);
        return true;
    }
    // The row of a message of the open chat once it stands in the list.
    KavMessageRow *row(const QString &localId) const
    {
        pump();
        KavChatPane *p = pane();
        auto *row = p ? qobject_cast<KavMessageRow *>(p->list()->view()->rowFor(localId)) : nullptr;
        return row && row->isVisible() ? row : nullptr;
    }
    // The stored conversation with the peer, as the roster reads it.
    std::optional<ChatSession> session(const QString &jid) const { return await(db()->getSession(jid)); }
};

// Both people signed in and shown; each has the other's conversation and sees the other online,
// so presence flows both ways.
struct Pair {
    std::unique_ptr<PresenceStore> aliceStore = installationStore(QStringLiteral("alice"));
    std::unique_ptr<PresenceStore> bobStore = installationStore(QStringLiteral("bob"));
    std::unique_ptr<SignedInRoot> aliceAccount;
    std::unique_ptr<SignedInRoot> bobAccount;
    std::unique_ptr<PersonWindow> alice;
    std::unique_ptr<PersonWindow> bob;

    bool start(const TestServer &server)
    {
        aliceAccount = installation(server, *aliceStore);
        bobAccount = installation(server, *bobStore);
        signIn(*aliceAccount, kAlice);
        signIn(*bobAccount, kBob);
        if (!waitUntil([&] { return aliceAccount->ready() && bobAccount->ready(); }, kWait))
            return false;
        alice = std::make_unique<PersonWindow>(*aliceAccount, 0);
        bob = std::make_unique<PersonWindow>(*bobAccount, 1400);
        if (!QTest::qWaitForWindowExposed(alice->window.get()) || !QTest::qWaitForWindowExposed(bob->window.get()))
            return false;
        // alice starts the conversation: both subscriptions follow from it.
        alice->bloc()->dispatch(CreateChat{kBob});
        return waitUntil(
            [&] {
                const std::optional<ChatSession> her = bob->session(kAlice);
                const std::optional<ChatSession> his = alice->session(kBob);
                return her && her->isOnline && his && his->isOnline;
            },
            kWait);
    }
    // The windows before the accounts they show.
    ~Pair()
    {
        alice.reset();
        bob.reset();
        if (aliceAccount)
            aliceAccount->tearDown();
        if (bobAccount)
            bobAccount->tearDown();
    }
    // alice quits the program and starts it again on the same installation.
    bool restartAlice()
    {
        alice.reset();
        aliceAccount->tearDown();
        signIn(*aliceAccount, kAlice);
        if (!waitUntil([&] { return aliceAccount->ready(); }, kWait))
            return false;
        alice = std::make_unique<PersonWindow>(*aliceAccount, 0);
        return QTest::qWaitForWindowExposed(alice->window.get());
    }
};

// The texts a person reads in alice's roster and open chat, by where they stand.
using TextTable = QList<QPair<QString, QString>>;

TextTable visibleTexts(PersonWindow &person)
{
    TextTable texts;
    KavRosterPanel *roster = person.roster();
    texts.append({QStringLiteral("roster title"), roster->title()});
    texts.append({QStringLiteral("roster search hint"), roster->searchField()->lineEdit()->placeholderText()});
    texts.append({QStringLiteral("tree group"), person.tree()->groupTitle(QStringLiteral("friends"))});
    const RosterRowView *row = person.tree()->rowView(kBob);
    texts.append({QStringLiteral("row presence"), row ? row->presence.label : QString()});
    texts.append({QStringLiteral("footer status"), person.footer()->statusText()});
    texts.append({QStringLiteral("footer status tip"), person.footer()->statusCardTip()});
    texts.append({QStringLiteral("footer x-status tip"), person.footer()->xStatusCardTip()});
    KavChatPane *pane = person.pane();
    texts.append({QStringLiteral("pane nudge tip"), pane ? pane->header()->nudgeButton()->toolTip() : QString()});
    texts.append({QStringLiteral("pane search tip"), pane ? pane->header()->searchButton()->toolTip() : QString()});
    auto *strip = pane ? qobject_cast<KavChatComposerStrip *>(pane->composerSlot()->content()) : nullptr;
    texts.append({QStringLiteral("composer hint"),
                  strip ? strip->composer()->input()->placeholderText() : QStringLiteral("(no composer)")});
    return texts;
}

} // namespace

class TestPresenceServer : public QObject {
    Q_OBJECT

    TestServer server_;
    RecordingPlayer player_;
    // One installation per person for the whole run, as on two machines: a new one would have to
    // be linked to the account's existing keys first.
    std::unique_ptr<Pair> pair_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the keyring harness");
        loadTestFont();
        logWhenAsked();
        KavNudgeSound::setPlayer(&player_);
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        options.testModules.insert(QStringLiteral("test_upload_gate"), kUploadGateModule);
        options.extraModules.append(QStringLiteral("test_upload_gate"));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        pair_ = std::make_unique<Pair>();
        QVERIFY(pair_->start(server_));
    }
    void cleanupTestCase()
    {
        pair_.reset();
        KavNudgeSound::setPlayer(nullptr);
    }
    void init() { player_.played.clear(); }
    void cleanup()
    {
        if (!pair_ || !pair_->alice)
            return;
        pair_->alice->settings.setLanguagePref(QStringLiteral("en"));
        while (pair_->alice->overlay->pop()) {
        }
    }

    // First: alice has opened no chat yet.
    void nudgeShakesTheRowWithItsSound();
    void languageReachesEveryPart_data();
    void languageReachesEveryPart();
    void uploadMovesTheProgressTheRowsRead();
    void plainMessageIsMarkedNotEncrypted();
    void xStatusEditorKeepsToTheWindow();
    // Last: alice leaves the others' status as it was, but not her own.
    void ownStatusGoesOutAndStays();
};

// In a window too short for the whole grid, the x-status editor alice opens from her footer
// bounds its grid (at most 46 % of the window and 280 px less than it) and lets it scroll.
void TestPresenceServer::xStatusEditorKeepsToTheWindow()
{
    PersonWindow *alice = pair_->alice.get();
    const QSize before = alice->window->size();
    const auto restore = qScopeGuard([&] { alice->window->resize(before); });
    alice->window->resize(before.width(), 460);
    QTest::mouseClick(alice->footer()->xStatusCard(), Qt::LeftButton);
    KavXStatusPopup *editor = nullptr;
    QVERIFY(waitUntil([&] { return (editor = alice->onTop<KavXStatusPopup>()) != nullptr; }, kWait));
    QVERIFY(waitUntil(
        [&] {
            pump();
            return editor->gridBox()->height() == 180 && editor->gridScrollBar()->isVisible();
        },
        kWait));
    QVERIFY(editor->grid()->height() > 180);
}

void TestPresenceServer::ownStatusGoesOutAndStays()
{
    PersonWindow *alice = pair_->alice.get();
    PersonWindow *bob = pair_->bob.get();
    QCOMPARE(alice->footer()->statusText(), QStringLiteral("Set a status"));

    // alice picks Away in her footer: her footer shows it, and bob's roster shows her away.
    QVERIFY(alice->pickStatus(QStringLiteral("away")));
    QVERIFY(waitUntil([&] { return alice->footer()->statusText() == QStringLiteral("Away"); }, kWait));
    auto bobSeesHerAway = [&] {
        pump();
        const RosterRowView *row = bob->tree()->rowView(kAlice);
        return row && row->presence.online && row->presence.standardId == QStringLiteral("away") &&
               row->presence.label == QStringLiteral("Away");
    };
    QVERIFY(waitUntil(bobSeesHerAway, kWait));
    QCOMPARE(bob->session(kAlice)->show, std::optional<QString>(QStringLiteral("away")));

    // Her connection drops and comes back: bob sees her leave, then away again.
    await(alice->service()->disconnect());
    QVERIFY(waitUntil([&] { return !bob->session(kAlice)->isOnline; }, kWait));
    await(alice->service()->connect());
    QVERIFY(waitUntil(bobSeesHerAway, kWait));
    // Her own card said "Not connected" while the connection was down, and shows her choice again.
    QVERIFY(waitUntil(
        [&] {
            pump();
            return alice->footer()->statusText() == QStringLiteral("Away");
        },
        kWait));

    // She quits and starts again: the new window reads her choice back and sends it.
    QVERIFY(pair_->restartAlice());
    alice = pair_->alice.get();
    QVERIFY(waitUntil([&] { return alice->footer()->statusText() == QStringLiteral("Away"); }, kWait));
    QVERIFY(waitUntil(bobSeesHerAway, kWait));
}

void TestPresenceServer::languageReachesEveryPart_data()
{
    QTest::addColumn<QString>("pref");
    QTest::addColumn<TextTable>("expected");
    QTest::newRow("Russian") << QStringLiteral("ru")
                             << TextTable{{"roster title", "Сообщения"},
                                          {"roster search hint", "Поиск в чатах…"},
                                          {"tree group", "Друзья"},
                                          {"row presence", "В сети"},
                                          {"footer status", "Укажите статус"},
                                          {"footer status tip", "Статус: Укажите статус"},
                                          {"footer x-status tip", "X-статус: не установлен"},
                                          {"pane nudge tip", "Толкнуть"},
                                          {"pane search tip", "Поиск"},
                                          {"composer hint", "Сообщение для bob"}};
    QTest::newRow("Ukrainian") << QStringLiteral("uk")
                               << TextTable{{"roster title", "Повідомлення"},
                                            {"roster search hint", "Пошук у чатах…"},
                                            {"tree group", "Друзі"},
                                            {"row presence", "В мережі"},
                                            {"footer status", "Вкажіть статус"},
                                            {"footer status tip", "Статус: Вкажіть статус"},
                                            {"footer x-status tip", "X-статус: не встановлено"},
                                            {"pane nudge tip", "Підштовхнути"},
                                            {"pane search tip", "Пошук"},
                                            {"composer hint", "Повідомлення для bob"}};
}

void TestPresenceServer::languageReachesEveryPart()
{
    QFETCH(QString, pref);
    QFETCH(TextTable, expected);
    PersonWindow *alice = pair_->alice.get();
    QVERIFY(alice->openChat(kBob));

    // The options window's choice: the controller the window was made with changes.
    alice->settings.setLanguagePref(pref);
    pump();
    QCOMPARE(visibleTexts(*alice), expected);

    // The status picker opened now speaks it too.
    QTest::mouseClick(alice->footer()->statusCard(), Qt::LeftButton);
    KavStdStatusPopup *picker = nullptr;
    QVERIFY(waitUntil([&] { return (picker = alice->onTop<KavStdStatusPopup>()) != nullptr; }, kWait));
    QCOMPARE(picker->rowFor(QStringLiteral("away"))->accessibleName(),
             pref == QStringLiteral("ru") ? QStringLiteral("Отошёл") : QStringLiteral("Відійшов"));
}

void TestPresenceServer::nudgeShakesTheRowWithItsSound()
{
    PersonWindow *alice = pair_->alice.get();
    PersonWindow *bob = pair_->bob.get();
    // alice looks at no chat; bob opens his with her and presses the header's nudge.
    if (alice->pane())
        QTest::mouseClick(alice->pane()->header()->closeButton(), Qt::LeftButton);
    QVERIFY(waitUntil(
        [&] {
            pump();
            return !alice->bloc()->state().activeChatJid && !alice->pane() && alice->tree()->rowRect(kBob).isValid();
        },
        kWait));
    QVERIFY(bob->openChat(kAlice));
    QTest::mouseClick(bob->pane()->header()->nudgeButton(), Qt::LeftButton);

    QVERIFY(waitUntil(
        [&] {
            pump();
            return alice->tree()->shakes(kBob) == 1;
        },
        kWait));
    QCOMPARE(alice->bloc()->state().activeChatJid, std::nullopt);
    QCOMPARE(player_.played, (QList<QUrl>{KavNudgeSound::source()}));
}

void TestPresenceServer::uploadMovesTheProgressTheRowsRead()
{
    PersonWindow *alice = pair_->alice.get();
    QVERIFY(alice->openChat(kBob));
    XmppService *service = alice->service();
    MediaUploadProgress &model = service->media().progress();

    // The server holds her upload at its start, so the row shows it waiting.
    service->sendSignal(QStringLiteral("<message to='localhost' type='chat'><body>hold-uploads</body></message>"));
    SendMedia media;
    media.bytes = QByteArray(5 * MediaUpload::kChunkSize, 'v');
    media.fileName = QStringLiteral("notes.bin");
    media.mimeType = QStringLiteral("application/octet-stream");
    media.caption = QStringLiteral("the notes, uploaded");
    alice->bloc()->dispatch(media);
    std::optional<ChatMessage> sent;
    QVERIFY(waitUntil(
        [&] {
            const QList<ChatMessage> messages = await(alice->db()->getMessages(kBob, 10));
            for (const ChatMessage &m : messages) {
                if (m.body == *media.caption)
                    sent = m;
            }
            return sent.has_value();
        },
        kWait));
    KavMessageRow *row = nullptr;
    QVERIFY(waitUntil([&] { return (row = alice->row(sent->localId)) && row->uploadWatcher(); }, kWait));
    UploadProgressWatcher *watcher = row->uploadWatcher();
    QCOMPARE(watcher->key(), sent->localId);
    QCOMPARE(watcher->indicator().determinate, false);

    // Let go: the fractions the service reports reach the row's watcher as they come.
    QList<double> fractions;
    QObject::connect(&model, &MediaUploadProgress::changed, watcher, [&](const QString &key) {
        if (key == sent->localId && model.of(key))
            fractions << *model.of(key);
    });
    QSignalSpy shown(watcher, &UploadProgressWatcher::indicatorChanged);
    service->sendSignal(QStringLiteral("<message to='localhost' type='chat'><body>release-uploads</body></message>"));
    QVERIFY(waitUntil(
        [&] {
            const std::optional<ChatMessage> now = await(alice->db()->getByLocalIdInChat(kBob, sent->localId));
            return now && now->deliveryStatus >= DeliveryStatus::kSent;
        },
        kWait));
    QVERIFY2(fractions.size() >= 3, qPrintable(QString::number(fractions.size())));
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
    QCOMPARE(fractions.last(), 1.0);
    bool sawFraction = false;
    for (const QList<QVariant> &args : shown) {
        const auto indicator = args.first().value<UploadIndicator>();
        sawFraction = sawFraction || (indicator.determinate && indicator.value > 0 && indicator.value < 1);
    }
    QVERIFY(sawFraction);
    // Sent: the row follows nothing any more.
    QVERIFY(waitUntil([&] { return (row = alice->row(sent->localId)) && !row->uploadWatcher(); }, kWait));
}

void TestPresenceServer::plainMessageIsMarkedNotEncrypted()
{
    PersonWindow *alice = pair_->alice.get();
    PersonWindow *bob = pair_->bob.get();
    QVERIFY(alice->openChat(kBob));

    // bob's program writes encrypted; another client of his sends one in the clear.
    QVERIFY(bob->openChat(kAlice));
    await(bob->bloc()->submitMessage(QStringLiteral("sealed hello"), std::nullopt));
    bob->service()->sendSignal(QStringLiteral("<message to='alice@localhost' type='chat' id='plain-1'>"
                                              "<body>plain hello</body></message>"));
    std::optional<ChatMessage> plain;
    std::optional<ChatMessage> sealed;
    QVERIFY(waitUntil(
        [&] {
            for (const ChatMessage &m : await(alice->db()->getMessages(kBob, 10))) {
                if (m.body == QStringLiteral("plain hello"))
                    plain = m;
                if (m.body == QStringLiteral("sealed hello"))
                    sealed = m;
            }
            return plain && sealed;
        },
        kWait));
    QCOMPARE(plain->wireFormat, kPlainWireFormat);
    QCOMPARE(sealed->wireFormat, kE2eWireFormat);

    KavMessageRow *plainRow = nullptr;
    KavMessageRow *sealedRow = nullptr;
    QVERIFY(waitUntil(
        [&] { return (plainRow = alice->row(plain->localId)) && (sealedRow = alice->row(sealed->localId)); }, kWait));
    QCOMPARE(plainRow->headMeta()->notEncryptedText(), QStringLiteral("not encrypted"));
    QCOMPARE(sealedRow->headMeta()->notEncryptedText(), QString());
    // In Russian the mark says so in Russian.
    alice->settings.setLanguagePref(QStringLiteral("ru"));
    QVERIFY(waitUntil(
        [&] {
            KavMessageRow *shown = alice->row(plain->localId);
            return shown && shown->headMeta()->notEncryptedText() == QStringLiteral("не зашифровано");
        },
        kWait));
}

QTEST_MAIN(TestPresenceServer)
#include "test_presence_server.moc"

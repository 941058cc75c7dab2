// The chat header as a view over a chat state, offscreen: what it shows for the self chat, a
// group and a one-to-one chat, that peer texts stay plain text, which buttons it offers, the
// close button's width rule, and the more menu's open and close.
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/controls/kav_msg_avatar.h"
#include "varnel/ui/controls/kav_status_hint.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Checks the chat header by building chat states in memory and reading back what the widget shows.
// Each state goes through chatHeaderModelFor into setModel; the tests then read the header's
// accessors or click its buttons, and clicks on wired actions land by name in the rig's list. A
// test that needs a widget makes its own HeaderRig, so recorded actions don't carry over, while
// one manual animation clock serves the whole run. The popup menu is reachable through free
// functions as well as through the header, so the rig dismisses it at its end.
const QString kMe = QStringLiteral("me@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kRoom = QStringLiteral("hikers@conference.example.org");

// The own address is fixed to kMe, so passing kMe as `active` makes the self chat. `sessions` need
// not hold a row for the active chat; several tests leave it out on purpose.
ChatState stateFor(const QString &active, const QList<ChatSession> &sessions, int loaded = 0)
{
    ChatState state;
    state.connectionStatus = ConnectionStatus::connected;
    state.ownJid = kMe;
    state.activeChatJid = active;
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    // The messages are blank because only their number matters: `loaded` = 7 gives a list of
    // seven, which a group's status line then reports as "7 msgs".
    state.activeMessages = std::make_shared<const QList<ChatMessage>>(QList<ChatMessage>(loaded));
    return state;
}

// The status text has spaces at both ends, so a test expecting "Out hiking" also proves the
// trimming.
ChatSession bob(bool online = true)
{
    ChatSession s;
    s.remoteJid = kBob;
    s.displayName = QStringLiteral("Bob");
    s.isOnline = online;
    s.statusText = QStringLiteral("  Out hiking  ");
    return s;
}

// An empty optional, written room({}) by the callers, stands for a group with no subject at all,
// as distinct from one whose subject is blank.
ChatSession room(const std::optional<QString> &subject)
{
    ChatSession s;
    s.remoteJid = kRoom;
    s.groupSubject = subject;
    return s;
}

// A header with every action wired, each recording its name, inside a window of `width`.
struct HeaderRig {
    // The order of these members matters. They are destroyed in reverse, so the window and the
    // header inside it go first, while the clock and the action list that the header's inputs
    // point to still exist.
    ManualClock clock;
    QStringList actions;
    QWidget window;
    // Owned by `window` as its child, so the rig must not delete it.
    KavChatHeader *header = nullptr;

    explicit HeaderRig(int width = 1280, bool wired = true)
    {
        KavChatHeaderInputs in;
        // Each recorder captures the rig's address and the bare name pointer. The rig must
        // therefore stay where it was built, and the names must be string literals, which outlive
        // every callback.
        auto record = [this](const char *name) { return [this, name] { actions << QString::fromLatin1(name); }; };
        in.onClose = record("close");
        in.onSearch = record("search");
        in.onDelete = record("delete");
        // Close, search and delete are wired either way. Only these four are optional, which lets
        // a test tell a button hidden for want of an action from one hidden by the kind of chat.
        if (wired) {
            in.onNudge = record("nudge");
            in.onVerify = record("verify");
            in.onCall = record("call");
            in.onMembers = record("members");
        }
        in.clock = &clock;
        // The header is made before the window is shown, so it appears with it; a child added to a
        // visible window would need its own show().
        header = new KavChatHeader(in, &window);
        window.resize(width, 200);
        // No layout manages the window, so the header gets its geometry by hand and keeps this
        // width when a test later resizes the window.
        header->setGeometry(0, 0, width, header->sizeHint().height());
        window.show();
    }
    // Runs before the members are destroyed, so a menu that a test left open closes while its
    // header still exists and cannot remain the active popup for the next test.
    ~HeaderRig() { dismissActiveLinkedPopup(); }

    // May be called repeatedly on one rig to switch chats in the same header. The language is
    // always English, which the expected texts rely on.
    void show(const ChatState &state, const QString &title)
    {
        header->setModel(chatHeaderModelFor(state, title, UiLanguage::English));
    }
    // Asks whether the widget would show if the header did, so the answer does not depend on the
    // state of the window itself.
    bool shown(QWidget *w) const { return w->isVisibleTo(header); }
};

} // namespace

class TestChatHeader : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;

private slots:
    void initTestCase()
    {
        // The font comes before any header is built, since the rig takes the header's height from
        // its size hint.
        loadTestFont();
        KavAnimationClock::install(&animation_);
    }
    // The installed clock is a member of this test object, so it is taken out before the object
    // goes.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    void variants_data()
    {
        QTest::addColumn<ChatState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("statusLine");
        // Names joined by spaces in the order of the table in variants(): nudge, members, search,
        // call, more. A row written in another order fails even if the right buttons show.
        QTest::addColumn<QString>("buttons");

        QTest::newRow("self chat: no status, only search") << stateFor(kMe, {bob()}) << "Saved messages"
                                                           << "Saved messages"
                                                           << ""
                                                           << "search";
        QTest::newRow("one-to-one: the trimmed status") << stateFor(kBob, {bob()}) << "Bob"
                                                        << "Bob"
                                                        << "Out hiking"
                                                        << "nudge search call more";
        // With no session row there is no status to show, yet the buttons match those of Bob's
        // full row, so the kind of chat cannot depend on the row.
        QTest::newRow("one-to-one without a row: no status") << stateFor(kBob, {}) << "bob"
                                                             << "bob"
                                                             << ""
                                                             << "nudge search call more";
        // The subject " Huts " is trimmed and joined to the count of the 7 loaded messages.
        QTest::newRow("group: subject and loaded count")
            << stateFor(kRoom, {room(QStringLiteral(" Huts "))}, 7) << "hikers"
            << "# hikers"
            << "Huts · 7 msgs"
            << "nudge members search more";
        // Two spaces trim to nothing, and the separator must go along with the subject.
        QTest::newRow("group with a blank subject: the count alone")
            << stateFor(kRoom, {room(QStringLiteral("  "))}, 3) << "hikers"
            << "# hikers"
            << "3 msgs"
            << "nudge members search more";
        QTest::newRow("group without a row: the count alone") << stateFor(kRoom, {}, 0) << "hikers"
                                                              << "# hikers"
                                                              << "0 msgs"
                                                              << "nudge members search more";
        // Without a connection every kind of chat says that what is sent now waits.
        const QString waits = QStringLiteral("Not connected: messages will go when the connection is back");
        // Takes the state by value, so it changes and returns a copy.
        const auto disconnected = [](ChatState state, ConnectionStatus status) {
            state.connectionStatus = status;
            return state;
        };
        // The notice takes the place of "Out hiking", while the buttons stay as they are when
        // connected.
        QTest::newRow("one-to-one, disconnected")
            << disconnected(stateFor(kBob, {bob()}), ConnectionStatus::disconnected) << "Bob"
            << "Bob" << waits << "nudge search call more";
        QTest::newRow("one-to-one, connecting again")
            << disconnected(stateFor(kBob, {bob()}), ConnectionStatus::connecting) << "Bob"
            << "Bob" << waits << "nudge search call more";
        QTest::newRow("self chat, disconnected")
            << disconnected(stateFor(kMe, {bob()}), ConnectionStatus::disconnected) << "Saved messages"
            << "Saved messages" << waits << "search";
        // The notice replaces the whole line, subject and count together, not just one part.
        QTest::newRow("group, disconnected")
            << disconnected(stateFor(kRoom, {room(QStringLiteral(" Huts "))}, 7), ConnectionStatus::disconnected)
            << "hikers"
            << "# hikers" << waits << "nudge members search more";
    }

    // The group's count in each language's plural form.
    void groupCountTakesItsPlural_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("statusLine");
        // The language column is a plain int, so the values are cast here and turned back into
        // UiLanguage in the test.
        const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);
        QTest::newRow("English, one") << 1 << en << "1 msg";
        QTest::newRow("English, two") << 2 << en << "2 msgs";
        // English uses the singular for 1 alone, so 21 is plural here, whereas the Russian row for
        // 21 below takes the singular form.
        QTest::newRow("English, twenty-one") << 21 << en << "21 msgs";
        QTest::newRow("Russian, one") << 1 << ru << "1 сообщение";
        QTest::newRow("Russian, three") << 3 << ru << "3 сообщения";
        // Russian picks the form by the last digits: 3 takes the "few" form, but 12 falls in the
        // 11 to 14 exception and takes the "many" form.
        QTest::newRow("Russian, twelve") << 12 << ru << "12 сообщений";
        QTest::newRow("Russian, twenty-one") << 21 << ru << "21 сообщение";
        QTest::newRow("Ukrainian, four") << 4 << uk << "4 повідомлення";
        QTest::newRow("Ukrainian, five") << 5 << uk << "5 повідомлень";
        // Zero takes the same form as five in Ukrainian.
        QTest::newRow("Ukrainian, none") << 0 << uk << "0 повідомлень";
    }
    void groupCountTakesItsPlural()
    {
        QFETCH(int, messages);
        QFETCH(int, language);
        QFETCH(QString, statusLine);
        // A blank subject leaves the count alone on the line, so the whole text can be compared.
        // No widget is needed, as the model already holds the finished text.
        const ChatState state = stateFor(kRoom, {room(QStringLiteral(" "))}, messages);
        QCOMPARE(chatHeaderModelFor(state, QStringLiteral("hikers"), UiLanguage(language)).statusLine, statusLine);
    }
    void variants()
    {
        QFETCH(ChatState, state);
        QFETCH(QString, title);
        QFETCH(QString, shownTitle);
        QFETCH(QString, statusLine);
        QFETCH(QString, buttons);
        HeaderRig rig;
        rig.show(state, title);
        QCOMPARE(rig.header->titleText(), shownTitle);
        QCOMPARE(rig.header->statusLineText(), statusLine);
        QStringList shown;
        // This order decides both the joined names compared with the row and the order of the
        // clicks below.
        const std::pair<const char *, QWidget *> all[] = {{"nudge", rig.header->nudgeButton()},
                                                          {"members", rig.header->membersButton()},
                                                          {"search", rig.header->searchButton()},
                                                          {"call", rig.header->callButton()},
                                                          {"more", rig.header->moreMenu()}};
        for (const auto &[name, w] : all) {
            if (rig.shown(w))
                shown << QString::fromLatin1(name);
        }
        QCOMPARE(shown.join(u' '), buttons);
        // Every button shown does what it says.
        for (const auto &[name, w] : all) {
            // The menu is skipped because it opens a popup and records nothing. The cast is
            // unchecked, so any entry added to the table that is not a QAbstractButton must be
            // skipped here as well.
            if (rig.shown(w) && QString::fromLatin1(name) != QLatin1String("more"))
                QTest::mouseClick(static_cast<QAbstractButton *>(w), Qt::LeftButton);
        }
        QStringList expected = shown;
        expected.removeAll(QStringLiteral("more"));
        // Comparing whole lists also catches an action that runs twice or under another button.
        // For Bob, "nudge search call more" must record exactly nudge, search, call.
        QCOMPARE(rig.actions, expected);
    }

    void unwiredActionsHideTheirButtons()
    {
        HeaderRig rig(1280, false);
        rig.show(stateFor(kRoom, {room({})}), QStringLiteral("hikers"));
        QVERIFY(!rig.shown(rig.header->nudgeButton()));
        QVERIFY(!rig.shown(rig.header->membersButton()));
        // The call button needs a one-to-one chat for this check: a group hides it even when the
        // action is wired.
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        QVERIFY(!rig.shown(rig.header->callButton()));
        QVERIFY(rig.shown(rig.header->searchButton()));
    }

    void peerTextStaysPlain()
    {
        HeaderRig rig;
        ChatSession peer = bob();
        // Holds both tags and an entity: if it were read as rich text, the tags would vanish and
        // "&amp;" would shrink to "&".
        peer.statusText = QStringLiteral("<b>busy</b> &amp; <i>away</i>");
        rig.show(stateFor(kBob, {peer}), QStringLiteral("<b>Bob</b>"));
        QCOMPARE(rig.header->titleText(), QStringLiteral("<b>Bob</b>"));
        QCOMPARE(rig.header->statusLineText(), QStringLiteral("<b>busy</b> &amp; <i>away</i>"));
        // The hover tip of the status repeats it as plain text too.
        QCOMPARE(rig.header->statusHint()->message(), QStringLiteral("<b>busy</b> &amp; <i>away</i>"));
        QVERIFY(rig.header->statusHint()->isVisibleTo(rig.header));
    }

    void xstatusIcons_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<bool>("withXStatus");
        QTest::addColumn<bool>("iconShown");
        // Tells whether the model holds an x-status picture, which is separate from whether the
        // icon widget shows. The birthday row needs both columns: the icon is visible there while
        // the picture is null.
        QTest::addColumn<bool>("assetKept");
        QTest::newRow("online with an x-status") << true << false << true << true << true;
        QTest::newRow("offline with birthday and x-status: the cake only") << false << true << true << true << false;
        QTest::newRow("offline, no birthday: nothing") << false << false << true << false << false;
        QTest::newRow("online, nothing set: nothing") << true << false << false << false << false;
    }
    void xstatusIcons()
    {
        QFETCH(bool, online);
        QFETCH(bool, birthday);
        QFETCH(bool, withXStatus);
        QFETCH(bool, iconShown);
        QFETCH(bool, assetKept);
        ChatSession peer = bob(online);
        // Clears the text status, leaving only the icon fields to vary.
        peer.statusText = QString();
        peer.xstatusBirthday = birthday;
        if (withXStatus)
            peer.xstatusId = QStringLiteral("status_014");
        HeaderRig rig;
        rig.show(stateFor(kBob, {peer}), QStringLiteral("Bob"));
        QCOMPARE(rig.header->model().xstatus != nullptr, assetKept);
        QCOMPARE(rig.header->xstatusInline()->isVisibleTo(rig.header), iconShown);
        // Neither the self chat nor a group shows any, whatever the row says.
        ChatSession self = peer;
        // The same row under the own address, so the self chat really has a birthday or x-status
        // to ignore.
        self.remoteJid = kMe;
        rig.show(stateFor(kMe, {self}), QStringLiteral("Saved messages"));
        QVERIFY(!rig.header->xstatusInline()->isVisibleTo(rig.header));
    }

    void avatarFollowsTheKindOfChat()
    {
        HeaderRig rig;
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("bob"));
        QVERIFY(rig.header->avatar());
        QCOMPARE(rig.header->avatar()->size(), QSize(36, 36));
        // QPointer turns null when the widget is destroyed, which lets the test see the
        // replacement without touching a dead object.
        QPointer<KavMsgAvatar> first = rig.header->avatar();
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bobby"));
        QCOMPARE(rig.header->avatar(), first.data()); // same kind: kept, only its initial changes
        rig.show(stateFor(kRoom, {room({})}), QStringLiteral("hikers"));
        // No event loop turn lies between the switch and this check, so the old avatar has to be
        // deleted at once, not later.
        QVERIFY(first.isNull());
    }

    void closeButtonBelowWideWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        // The two rows sit on either side of the limit: 1024 is the first width without a close
        // button.
        QTest::newRow("1023 px: close offered") << 1023 << true;
        QTest::newRow("1024 px: no close") << 1024 << false;
    }
    void closeButtonBelowWideWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, shown);
        HeaderRig rig(width);
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        QCOMPARE(rig.header->closeShown(), shown);
        // It follows the window as it is resized.
        rig.window.resize(shown ? 1400 : 800, 200);
        // Only the window was resized, and the rig has no layout to pass that on, so the rule
        // follows the window's width. The 1023 row grows to 1400 and loses the button; the 1024
        // row shrinks to 800 and gains it.
        QCOMPARE(rig.header->closeShown(), !shown);
        // Only the row that ended narrow has a button to click now.
        if (!shown) {
            QTest::mouseClick(rig.header->closeButton(), Qt::LeftButton);
            QCOMPARE(rig.actions, QStringList{QStringLiteral("close")});
        }
    }

    void searchButtonShowsTheOpenSearch()
    {
        HeaderRig rig;
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        // The open state is judged by the drawn pixels, and closing the search must bring back
        // exactly the same image.
        const QImage closed = rig.header->searchButton()->grab().toImage();
        rig.header->setSearchOpen(true);
        QVERIFY(rig.header->searchOpen());
        QVERIFY(rig.header->searchButton()->grab().toImage() != closed);
        rig.header->setSearchOpen(false);
        QCOMPARE(rig.header->searchButton()->grab().toImage(), closed);
    }

    void moreMenuItems_data()
    {
        QTest::addColumn<ChatState>("state");
        QTest::addColumn<bool>("call");
        QTest::addColumn<bool>("verify");
        QTest::newRow("one-to-one: call, verify and delete") << stateFor(kBob, {bob()}) << true << true;
        QTest::newRow("group: delete only") << stateFor(kRoom, {room({})}) << false << false;
    }
    void moreMenuItems()
    {
        QFETCH(ChatState, state);
        QFETCH(bool, call);
        QFETCH(bool, verify);
        HeaderRig rig;
        rig.show(state, QStringLiteral("x"));
        KavMoreChatMenu *more = rig.header->moreMenu();
        more->toggle();
        QVERIFY(more->isOpen());
        auto *menu = qobject_cast<KavChatActionMenu *>(more->popup()->body());
        QVERIFY(menu);
        // A row that was never made and one that is merely hidden both count as not offered.
        QCOMPARE(menu->callRow() && menu->callRow()->isVisibleTo(menu), call);
        QCOMPARE(menu->verifyRow() && menu->verifyRow()->isVisibleTo(menu), verify);
        QVERIFY(menu->deleteRow());
        // Delete asks twice, and the menu closes before the action runs.
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        // The first click must only arm the row. The single "delete" recorded after the second
        // click confirms that the action ran once.
        QVERIFY(menu->isArmed());
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        QCOMPARE(rig.actions, QStringList{QStringLiteral("delete")});
        QVERIFY(!more->isOpen());
    }

    void moreButtonTwiceOpensThenCloses()
    {
        HeaderRig rig;
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        KavMoreChatMenu *more = rig.header->moreMenu();
        QTest::mouseClick(more->button(), Qt::LeftButton);
        QVERIFY(more->isOpen());
        // Held weakly because closing may destroy the popup, and the checks below must work either
        // way.
        QPointer<KavLinkedPopup> first = more->popup();
        QVERIFY(first);
        // The second press lands on the button while the menu is open: it closes it, and the
        // click that follows does not open another.
        QTest::mouseClick(more->button(), Qt::LeftButton);
        QVERIFY(!more->isOpen());
        QVERIFY(!activeLinkedPopup());
        // Accepts a popup that is already deleted or one that is closed and still waiting for
        // deletion.
        QVERIFY(first.isNull() || first->isClosed());
        // Later presses toggle as before.
        QTest::mouseClick(more->button(), Qt::LeftButton);
        QVERIFY(more->isOpen());
        // Reopening must build a new popup instead of reviving the closed one.
        QVERIFY(more->popup() != first.data());
    }

    void pressOutsideClosesTheMenu()
    {
        HeaderRig rig;
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        KavMoreChatMenu *more = rig.header->moreMenu();
        QTest::mouseClick(more->button(), Qt::LeftButton);
        QVERIFY(more->isOpen());
        // The title is elsewhere: a press there closes the menu and reaches the title.
        QTest::mousePress(rig.header->statusHint(), Qt::LeftButton);
        // Only a press was sent, with no release, so closing cannot wait for a full click.
        QVERIFY(!more->isOpen());
        QVERIFY(settle()); // the user's next press comes in a later turn of the event loop
        // The next press on the button opens it again at once.
        QTest::mouseClick(more->button(), Qt::LeftButton);
        // Guards the counterpart of the double press test: whatever keeps a click from reopening
        // the menu there must not swallow this later one.
        QVERIFY(more->isOpen());
    }

    void selfChatClosesAnOpenMenu()
    {
        HeaderRig rig;
        rig.show(stateFor(kBob, {bob()}), QStringLiteral("Bob"));
        rig.header->moreMenu()->toggle();
        QVERIFY(rig.header->moreMenu()->isOpen());
        // The self chat has no more button, so the header itself has to close the menu that hung
        // from it.
        rig.show(stateFor(kMe, {}), QStringLiteral("Saved messages"));
        QVERIFY(!rig.header->moreMenu()->isOpen());
        // Checks the shared record of the active popup too, since a stale entry there would
        // outlast the menu's own flag.
        QVERIFY(!activeLinkedPopup());
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestChatHeader)
#include "test_header.moc"

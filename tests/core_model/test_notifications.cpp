// The in-app notification cards as a model on a manual clock (three visible, first in first
// out, 5 s on screen, 200 ms leaving), the choice between no announcement, a card and an
// operating-system notification, the stored style preference, and the hooks that carry the
// chat holder's choice out on the cards and the system notifications.

#include "varnel/core/notify/in_app_notifications.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/notify/notification_hooks.h"
#include "varnel/store/json_file.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

// Checks the notification model, the choice of surface, the stored style and the hooks that join
// them, by playing tables of short scripts and comparing the outcome. Card scripts run one step at
// a time against a clock that moves only when the test advances it, so the time limits are met to
// the millisecond without real waiting. Objects are built anew for each test and row, so no state
// passes between them. The hook tests record calls to the system side in lambdas, then check that
// only the chosen surface was used, or that clearing reached both.
Q_DECLARE_METATYPE(varnel::NotificationChoice)

namespace {

// A card's key, with the messages it counts when more than one: "k3(3)".
QString keyOf(const InAppNotification &card)
{
    // A count of 1 leaves the bare key: one message reads "m1", and a second from the same chat
    // turns it into "m2(2)".
    return card.count > 1 ? QStringLiteral("%1(%2)").arg(card.key).arg(card.count) : card.key;
}

// "k1 k2* | k3 k4": the visible cards oldest first (* while leaving), then the queue.
QString stateOf(const InAppNotifications &model)
{
    QStringList visible;
    for (const InAppNotification &card : model.active())
        visible.append(keyOf(card) + (card.dismissing ? QStringLiteral("*") : QString()));
    QStringList queued;
    for (const InAppNotification &card : model.queue())
        queued.append(keyOf(card));
    QString state = visible.join(QLatin1Char(' '));
    if (!queued.isEmpty())
        state += QStringLiteral(" | ") + queued.join(QLatin1Char(' '));
    return state;
}

} // namespace

// QTest runs the private slots in order and takes a slot with the suffix _data as the rows of its
// namesake, so the two names must change together.
class TestNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cards_data();
    void cards();
    void unchangedStateIsNotAnnounced();
    void cardCarriesWhatTheTapNeeds();
    void choice_data();
    void choice();
    void storedStyle_data();
    void storedStyle();
    void styleChangesAreStored();
    void surfaces_data();
    void surfaces();
    void openingAChatClearsBothSurfaces();
};

void TestNotifications::cards_data()
{
    // Steps: "show KEY CHAT" ("-" for an empty text), "dismiss KEY", "all", "clear CHAT",
    // "wait MS". After each step the state must read as the matching entry of `states`.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("states");

    // m1 to m3 arrive at 0, 1000 and 2000 ms, and m4 waits in the queue. m1 starts leaving at 5000
    // but holds its place until 5200, when m4 moves up. The 5 s of m4 start there and not at its
    // arrival, so it starts leaving at 10200 and is gone at 10400. The waits of 2999 and 199 ms
    // stop 1 ms short of a limit.
    QTest::newRow("four messages: three shown, the fourth takes the first free place with its own 5 s")
        << QStringList{"show m1 a", "wait 1000", "show m2 b", "wait 1000", "show m3 c", "show m4 d",
                       "wait 2999", "wait 1",    "wait 199",  "wait 1",    "wait 800",  "wait 200",
                       "wait 1000", "wait 2999", "wait 1",    "wait 200"}
        << QStringList{"m1",
                       "m1",
                       "m1 m2",
                       "m1 m2",
                       "m1 m2 m3",
                       "m1 m2 m3 | m4",
                       "m1 m2 m3 | m4",
                       "m1* m2 m3 | m4",
                       "m1* m2 m3 | m4",
                       "m2 m3 m4",
                       "m2* m3 m4",
                       "m3 m4",
                       "m4",
                       "m4",
                       "m4*",
                       ""};
    // The second show at 3000 ms moves the end from 5000 to 8000. The card still reads "m1" and
    // not "m1(2)", because the same message shown again is not counted twice.
    QTest::newRow("same key replaces the card at once with a fresh 5 s")
        << QStringList{"show m1 a", "wait 3000", "show m1 a", "wait 4999", "wait 1", "wait 200"}
        << QStringList{"m1", "m1", "m1", "m1", "m1*", ""};
    // The key comes first in a step, then the chat. An empty chat gives no card even with a key,
    // while an empty key is filled from the chat.
    QTest::newRow("no chat, no card; no key, the chat is the key")
        << QStringList{"show m1 -", "show - a@example.org"} << QStringList{"", "a@example.org"};
    // The second dismiss of m1 comes 100 ms into its leaving and must not start the 200 ms again:
    // the card is gone at 200 ms, not at 300.
    QTest::newRow("dismissing an unknown or leaving card changes nothing")
        << QStringList{"show m1 a", "dismiss zz", "dismiss m1", "wait 100", "dismiss m1", "wait 100"}
        << QStringList{"m1", "m1", "m1*", "m1*", "m1*", ""};
    // The queue empties at once, while the visible cards take their 200 ms to leave. The last
    // 10000 ms show that no queued card comes up later in a freed place.
    QTest::newRow("hide all: the visible leave, the queued are never shown")
        << QStringList{"show m1 a", "show m2 b", "show m3 c", "show m4 d", "show m5 e", "all", "wait 200", "wait 10000"}
        << QStringList{"m1", "m1 m2", "m1 m2 m3", "m1 m2 m3 | m4", "m1 m2 m3 | m4 m5", "m1* m2* m3*", "", ""};
    // A queued card has no leaving phase, so clearing d drops m4 at once. m1 still holds its place
    // while it leaves, which is why m5 comes up only after the 200 ms.
    QTest::newRow("opening a chat clears its card, visible or queued, and keeps the others")
        << QStringList{"show m1 a", "show m2 b", "show m3 c", "show m4 d",
                       "show m5 e", "clear a",   "clear d",   "wait 200"}
        << QStringList{"m1",
                       "m1 m2",
                       "m1 m2 m3",
                       "m1 m2 m3 | m4",
                       "m1 m2 m3 | m4 m5",
                       "m1* m2 m3 | m4 m5",
                       "m1* m2 m3 | m5",
                       "m2 m3 m5"};
    QTest::newRow("a burst of one chat is one card that counts, on screen 5 s from the last")
        << QStringList{"show m1 a", "wait 3000", "show m2 a", "show m3 a", "wait 4999", "wait 1", "wait 200"}
        << QStringList{"m1", "m1", "m2(2)", "m3(3)", "m3(3)", "m3(3)*", ""};
    // m5 takes over the first place from m1 instead of joining the queue, and m6 and m7 raise the
    // queued card to 3 without bringing it on screen.
    QTest::newRow("a chat's card counts where it stands, visible or queued, and the others keep their places")
        << QStringList{"show m1 a", "show m2 b", "show m3 c", "show m4 d", "show m5 a", "show m6 d", "show m7 d"}
        << QStringList{"m1",
                       "m1 m2",
                       "m1 m2 m3",
                       "m1 m2 m3 | m4",
                       "m5(2) m2 m3 | m4",
                       "m5(2) m2 m3 | m6(2)",
                       "m5(2) m2 m3 | m7(3)"};
    QTest::newRow("a chat whose card is leaving gets a new card")
        << QStringList{"show m1 a", "dismiss m1", "show m2 a", "wait 200"} << QStringList{"m1", "m1*", "m1* m2", "m2"};
    // Showing m1 again must cancel the pending removal as well as the leaving mark, or the card
    // would vanish at 200 ms. Its new 5 s start at 0 ms, as no time has passed yet: 200 + 4799 + 1
    // = 5000.
    QTest::newRow("a key shown again while its card leaves stays, and times out on its own")
        << QStringList{"show m1 a", "dismiss m1", "show m1 a", "wait 200", "wait 4799", "wait 1", "wait 200"}
        << QStringList{"m1", "m1*", "m1", "m1", "m1", "m1*", ""};
}

void TestNotifications::cards()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, states);
    // Keeps states.at(i) in range, and catches surplus states, which the loop would never compare.
    QCOMPARE(steps.size(), states.size());
    ManualClock clock;
    InAppNotifications model(&clock);
    const auto text = [](const QString &word) { return word == QLatin1String("-") ? QString() : word; };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QStringList words = steps.at(i).split(QLatin1Char(' '));
        const QString &verb = words.first();
        if (verb == QLatin1String("show"))
            model.show(QStringLiteral("body"), text(words.at(1)), text(words.at(2)), QStringLiteral("title"));
        else if (verb == QLatin1String("dismiss"))
            model.dismiss(words.at(1));
        else if (verb == QLatin1String("all"))
            model.dismissAll();
        else if (verb == QLatin1String("clear"))
            model.clearChat(words.at(1));
        else if (verb == QLatin1String("wait"))
            clock.advance(words.at(1).toLongLong());
        else
            QFAIL(qPrintable(steps.at(i)));
        QVERIFY2(stateOf(model) == states.at(i),
                 qPrintable(QStringLiteral("after \"%1\": %2").arg(steps.at(i), stateOf(model))));
    }
}

void TestNotifications::unchangedStateIsNotAnnounced()
{
    ManualClock clock;
    InAppNotifications model(&clock);
    QSignalSpy changed(&model, &InAppNotifications::changed);
    model.show(QStringLiteral("hi"), QString(), QString(), QStringLiteral("Ann"));
    model.dismiss(QStringLiteral("nobody"));
    QCOMPARE(changed.size(), 0);
    model.show(QStringLiteral("hi"), QStringLiteral("m1"), QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    model.dismiss(QStringLiteral("m1"));
    // The card is already leaving, so this call changes nothing and adds no signal.
    model.dismiss(QStringLiteral("m1"));
    QCOMPARE(changed.size(), 2); // shown, leaving
    clock.advance(InAppNotifications::kLeaveTime);
    QCOMPARE(changed.size(), 3); // removed
    // A timer left behind under this key could later act on a new card that uses the same key.
    QVERIFY(!model.hasTimer(QStringLiteral("m1")));
}

// The arguments of show are four strings in the order body, key, chat, title, so a swapped pair
// would still compile. A different value in each field exposes it.
void TestNotifications::cardCarriesWhatTheTapNeeds()
{
    ManualClock clock;
    InAppNotifications model(&clock);
    model.show(QStringLiteral("See you at 6?"), QStringLiteral("msg-1"), QStringLiteral("ann@example.org"),
               QStringLiteral("Ann"));
    QCOMPARE(model.active().size(), 1);
    const InAppNotification card = model.active().first();
    QCOMPARE(card.key, QStringLiteral("msg-1"));
    QCOMPARE(card.chatJid, QStringLiteral("ann@example.org"));
    QCOMPARE(card.title, QStringLiteral("Ann"));
    QCOMPARE(card.body, QStringLiteral("See you at 6?"));
    QVERIFY(!card.dismissing);
    QCOMPARE(toString(NotificationCorner::bottomRight), QStringLiteral("NotificationCorner.bottomRight"));
}

void TestNotifications::choice_data()
{
    QTest::addColumn<bool>("chatOpen");
    QTest::addColumn<bool>("muted");
    // An optional without a value means the state is not known. The rows fix that unknown focus
    // and unknown visibility are both read as true.
    QTest::addColumn<std::optional<bool>>("focused");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<std::optional<bool>>("visible");
    QTest::addColumn<NotificationChoice>("expected");
    const std::optional<bool> yes(true), no(false), unknown;
    using C = NotificationChoice;
    QTest::newRow("open chat, focused window: nothing") << true << false << yes << true << yes << C::none;
    QTest::newRow("open chat, unknown focus counts as focused") << true << false << unknown << true << yes << C::none;
    QTest::newRow("open chat, window not focused: card") << true << false << no << true << yes << C::inApp;
    QTest::newRow("other chat, focused, custom: card") << false << false << yes << true << yes << C::inApp;
    // A card needs a window that can be seen. Only a definite false falls back to the system
    // notification; the next row keeps the card when visibility is unknown.
    QTest::newRow("other chat, custom, window hidden: system") << false << false << no << true << no << C::system;
    QTest::newRow("custom, unknown visibility counts as visible")
        << false << false << no << true << unknown << C::inApp;
    QTest::newRow("native style: system even when visible") << false << false << yes << false << yes << C::system;
    QTest::newRow("open chat, unfocused, native: system") << true << false << no << false << no << C::system;
    // Muting wins over the other inputs: this row differs from "other chat, focused, custom" only
    // in the muted flag, and the card becomes nothing.
    QTest::newRow("muted chat: nothing, focused") << false << true << yes << true << yes << C::none;
    QTest::newRow("muted chat: nothing, hidden native") << false << true << no << false << no << C::none;
}

void TestNotifications::choice()
{
    QFETCH(bool, chatOpen);
    QFETCH(bool, muted);
    QFETCH(std::optional<bool>, focused);
    QFETCH(bool, custom);
    QFETCH(std::optional<bool>, visible);
    QFETCH(NotificationChoice, expected);
    // The braces fill the fields by position, and three of the five are plain bool, so a changed
    // order would compile and quietly test the wrong case.
    QCOMPARE(chooseNotification({chatOpen, muted, focused, custom, visible}), expected);
}

void TestNotifications::storedStyle_data()
{
    QTest::addColumn<QByteArray>("file"); // ui_prefs.json, or nothing
    QTest::addColumn<QString>("style");
    QTest::newRow("native") << QByteArray(R"({"notificationStyle":"native"})") << "native";
    QTest::newRow("custom") << QByteArray(R"({"notificationStyle":"custom"})") << "custom";
    // The match is exact, including case. A wrong type, a missing file and unreadable text end at
    // custom too, so a load always leaves one of the two styles in place.
    QTest::newRow("another value") << QByteArray(R"({"notificationStyle":"Native"})") << "custom";
    QTest::newRow("not a string") << QByteArray(R"({"notificationStyle":1})") << "custom";
    QTest::newRow("no file") << QByteArray() << "custom";
    QTest::newRow("not JSON") << QByteArray("native") << "custom";
}

void TestNotifications::storedStyle()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, style);
    QTemporaryDir dir;
    // The block destroys the QFile before the settings load, which writes out its buffer.
    // Otherwise the load could find an empty file.
    if (!file.isEmpty()) {
        QFile prefs(dir.filePath(QStringLiteral("ui_prefs.json")));
        QVERIFY(prefs.open(QIODevice::WriteOnly));
        prefs.write(file);
    }
    AppSettings settings(dir.path());
    QSignalSpy loaded(&settings, &AppSettings::loaded);
    await(settings.load());
    QCOMPARE(settings.notificationStyle(), style);
    // The signal comes once even when the file is missing or unreadable, so a listener can go on
    // with the default.
    QCOMPARE(loaded.size(), 1);
}

void TestNotifications::styleChangesAreStored()
{
    QTemporaryDir dir;
    {
        AppSettings settings(dir.path());
        QSignalSpy changed(&settings, &AppSettings::notificationStyleChanged);
        settings.setNotificationStyle(QStringLiteral("system")); // not a style
        settings.setNotificationStyle(QStringLiteral("custom")); // already the style
        QCOMPARE(changed.size(), 0);
        settings.setNotificationStyle(QStringLiteral("native"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!settings.usesCustomNotifications());
    }
    // The save begun before the settings went still lands.
    await(JsonFile::settled(dir.filePath(QStringLiteral("ui_prefs.json"))));
    AppSettings reread(dir.path());
    await(reread.load());
    QCOMPARE(reread.notificationStyle(), QStringLiteral("native"));
}

void TestNotifications::surfaces_data()
{
    QTest::addColumn<QString>("style"); // "" : no settings
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("preview");
    QTest::newRow("text, trimmed") << "custom"
                                   << "  See you at 6?  "
                                   << ""
                                   << "See you at 6?";
    QTest::newRow("photo shown by kind") << "custom"
                                         << "https://up.example/p.jpg"
                                         << "image/jpeg"
                                         << "Photo";
    QTest::newRow("no settings reads as custom") << ""
                                                 << "hi"
                                                 << ""
                                                 << "hi";
    QTest::newRow("native style") << "native"
                                  << "hi"
                                  << ""
                                  << "hi";
}

void TestNotifications::surfaces()
{
    QFETCH(QString, style);
    QFETCH(QString, body);
    QFETCH(QString, mime);
    QFETCH(QString, preview);
    QTemporaryDir dir;
    ManualClock clock;
    InAppNotifications cards(&clock);
    AppSettings settings(dir.path());
    if (!style.isEmpty())
        settings.setNotificationStyle(style);
    QStringList system;
    NotificationSurfaces surfaces;
    surfaces.cards = &cards;
    // Without settings the pointer is left alone, and the style hook must answer custom by itself.
    if (!style.isEmpty())
        surfaces.settings = &settings;
    // Joins body, chat, key and title into one entry per call, so a single comparison covers the
    // content, the argument order and the number of calls. The co_return makes the lambda a
    // coroutine, as its Task return type needs.
    surfaces.showSystem = [&system](QString b, QString jid, QString key, QString title) -> QCoro::Task<> {
        system << QStringList{b, jid, key, title}.join(u'|');
        co_return;
    };
    ChatBlocHooks hooks;
    attachNotificationHooks(hooks, surfaces);
    QCOMPARE(hooks.useCustomNotifications(), style != QLatin1String("native"));

    ChatNotification note;
    note.body = body;
    note.mediaMime = mime;
    note.key = QStringLiteral("m1");
    note.jid = QStringLiteral("ann@example.org");
    note.title = QStringLiteral("Ann");
    // The bloc asks the style, then uses the surface it chose.
    if (hooks.useCustomNotifications())
        hooks.showInApp(note);
    else
        await(hooks.showSystem(note));

    if (style == QLatin1String("native")) {
        QVERIFY(cards.active().isEmpty());
        QCOMPARE(system, QStringList{QStringLiteral("hi|ann@example.org|m1|Ann")});
    } else {
        QVERIFY(system.isEmpty());
        QCOMPARE(cards.active().size(), 1);
        const InAppNotification card = cards.active().first();
        QCOMPARE(card.body, preview);
        QCOMPARE(card.key, QStringLiteral("m1"));
        QCOMPARE(card.chatJid, QStringLiteral("ann@example.org"));
        QCOMPARE(card.title, QStringLiteral("Ann"));
    }
}

void TestNotifications::openingAChatClearsBothSurfaces()
{
    ManualClock clock;
    InAppNotifications cards(&clock);
    QStringList cleared;
    NotificationSurfaces surfaces;
    surfaces.cards = &cards;
    surfaces.clearSystem = [&cleared](QString jid) -> QCoro::Task<> {
        cleared << jid;
        co_return;
    };
    ChatBlocHooks hooks;
    attachNotificationHooks(hooks, surfaces);
    cards.show(QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    cards.show(QStringLiteral("b"), QStringLiteral("b1"), QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    // This message merges into the first card, giving "a2(2) b1". Clearing has to find the card by
    // its chat, since the key a1 is no longer on it.
    cards.show(QStringLiteral("a"), QStringLiteral("a2"), QStringLiteral("ann@example.org"), QStringLiteral("Ann"));

    hooks.clearChatNotifications(QStringLiteral("ann@example.org"));
    // The system side is a coroutine, so the test does not count on it having run by the time the
    // hook returns.
    QVERIFY(waitUntil([&] { return !cleared.isEmpty(); }));
    QCOMPARE(cleared, QStringList{QStringLiteral("ann@example.org")});
    // The clock has not moved since the hook ran, so the card is still within its 200 ms of
    // leaving.
    QCOMPARE(stateOf(cards), QStringLiteral("a2(2)* b1"));
    clock.advance(InAppNotifications::kLeaveTime.count());
    QCOMPARE(stateOf(cards), QStringLiteral("b1"));
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"

// Selectors over a state source: a subscriber hears of a change of what it selected and of
// nothing else, and stops hearing when its widget is gone.
#include "varnel/ui/kit/kav_selector.h"

#include <QLabel>
#include <QTest>

#include <memory>

using namespace varnel::ui;

namespace {

// A small stand-in for the chat state: a few fields of different kinds.
struct FakeState {
    QString activeChat;
    int unread = 0;
    QStringList sessions;
};

// Names the field a step replaces, so that a data row can spell out a series of publishes as plain
// pairs.
enum class Change { Unread, ActiveChat, Sessions };

// Works on its own copy and returns it, so the source's state stays as it was until the result is
// published.
FakeState changed(FakeState s, Change what, const QVariant &value)
{
    switch (what) {
    case Change::Unread:
        s.unread = value.toInt();
        break;
    case Change::ActiveChat:
        s.activeChat = value.toString();
        break;
    case Change::Sessions:
        s.sessions = value.toStringList();
        break;
    }
    return s;
}

} // namespace

using Steps = QList<QPair<Change, QVariant>>;

Q_DECLARE_METATYPE(Change)

class TestKavSelector : public QObject {
    Q_OBJECT

private slots:
    // Each expected list begins with an empty string, because select() calls back at once with the
    // current value, before anything is published.
    void notifiesOnlyWhenTheSelectionChanges_data()
    {
        QTest::addColumn<Steps>("publishes");
        QTest::addColumn<QStringList>("heard");
        using Step = QPair<Change, QVariant>;
        QTest::newRow("each new value once")
            << QList<Step>{{Change::ActiveChat, "a@x"}, {Change::ActiveChat, "b@x"}} << QStringList{"", "a@x", "b@x"};
        QTest::newRow("the same value again is silent")
            << QList<Step>{{Change::ActiveChat, "a@x"}, {Change::ActiveChat, "a@x"}} << QStringList{"", "a@x"};
        // The state does change three times here, but the selected chat compares equal each time,
        // so only the first call is heard.
        QTest::newRow("other fields are silent")
            << QList<Step>{{Change::Unread, 3}, {Change::Sessions, QStringList{"c@x"}}, {Change::Unread, 4}}
            << QStringList{""};
        // A value is compared with the one last heard, not with all earlier ones, so returning to
        // the empty chat counts as news.
        QTest::newRow("back to the start is a change")
            << QList<Step>{{Change::ActiveChat, "a@x"}, {Change::ActiveChat, ""}} << QStringList{"", "a@x", ""};
    }
    void notifiesOnlyWhenTheSelectionChanges()
    {
        QFETCH(Steps, publishes);
        QFETCH(QStringList, heard);
        StateSource<FakeState> source;
        QLabel label;
        QStringList calls;
        source.select(
            &label, [](const FakeState &s) { return s.activeChat; },
            [&](const QString &chat) {
                calls << chat;
                label.setText(chat);
            });
        // Each step starts from the source's current state, so the fields set by earlier steps are
        // kept.
        for (const auto &[what, value] : publishes)
            source.publish(changed(source.state(), what, value));
        QCOMPARE(calls, heard);
        QCOMPARE(label.text(), heard.last());
    }

    // The fourth argument of select() replaces the default comparison, so a subscriber can decide
    // which differences matter to it.
    void equalityDecidesWhatCountsAsAChange()
    {
        StateSource<FakeState> source;
        QObject owner;
        int calls = 0;
        // Only the number of sessions matters to this subscriber, not their names.
        source.select(
            &owner, [](const FakeState &s) { return s.sessions; }, [&](const QStringList &) { ++calls; },
            [](const QStringList &a, const QStringList &b) { return a.size() == b.size(); });
        source.publish(changed(source.state(), Change::Sessions, QStringList{"a@x"}));
        source.publish(changed(source.state(), Change::Sessions, QStringList{"b@x"}));
        source.publish(changed(source.state(), Change::Sessions, QStringList{"b@x", "c@x"}));
        // One call on subscribing with no sessions, one as the size goes from 0 to 1, none when
        // a@x becomes b@x, and one as it goes from 1 to 2.
        QCOMPARE(calls, 3);
    }

    void subscriptionEndsWithItsWidget()
    {
        StateSource<FakeState> source;
        auto label = std::make_unique<QLabel>();
        int calls = 0;
        // The callback uses the bare pointer, which dangles after the reset below. The
        // subscription must therefore end with the label, or the next publish would touch a
        // deleted widget.
        QLabel *raw = label.get();
        source.select(
            raw, [](const FakeState &s) { return s.unread; },
            [&calls, raw](int unread) {
                ++calls;
                raw->setNum(unread);
            });
        label.reset();
        source.publish(changed(source.state(), Change::Unread, 5));
        // The single call is the one made on subscribing.
        QCOMPARE(calls, 1);
    }

    void subscriptionCanEndEarly()
    {
        StateSource<FakeState> source;
        QObject owner;
        QList<int> heard;
        // The returned connection is an ordinary Qt one, so disconnecting it ends the subscription
        // while its owner lives on. The 2 published afterwards is not heard.
        const QMetaObject::Connection connection = source.select(
            &owner, [](const FakeState &s) { return s.unread; }, [&](int n) { heard << n; });
        source.publish(changed(source.state(), Change::Unread, 1));
        QObject::disconnect(connection);
        source.publish(changed(source.state(), Change::Unread, 2));
        QCOMPARE(heard, QList<int>({0, 1}));
    }

    void publishingFromACallbackReachesEveryoneWithTheNewestState()
    {
        StateSource<FakeState> source;
        QObject owner;
        QList<int> first;
        QList<int> second;
        // The first subscriber clears the count whenever a chat opens, as opening a chat reads it.
        source.select(
            &owner, [](const FakeState &s) { return s.activeChat; },
            [&](const QString &chat) {
                // Subscribing calls this at once with the empty chat, and the check keeps that
                // first call from publishing.
                if (!chat.isEmpty())
                    source.publish(changed(source.state(), Change::Unread, 0));
            });
        source.select(
            &owner, [](const FakeState &s) { return s.unread; }, [&](int n) { second << n; });
        source.select(
            &owner, [](const FakeState &s) { return s.unread; }, [&](int n) { first << n; });
        source.publish(changed(source.state(), Change::Unread, 7));
        // Both fields change in one publish, so the chat opens and the count becomes 9 together.
        // The first subscriber then publishes 0 from inside that delivery, and the others must go
        // from 7 straight to 0.
        FakeState open = source.state();
        open.activeChat = "a@x";
        open.unread = 9;
        source.publish(open);
        // 9 was replaced before anyone could show it; nobody hears it twice or out of order.
        QCOMPARE(second, QList<int>({0, 7, 0}));
        QCOMPARE(first, QList<int>({0, 7, 0}));
        // Publishes are counted, nested ones too: the 7, the opened chat, and the 0 sent from the
        // callback. Subscribing does not raise the version.
        QCOMPARE(source.version(), quint64(3));
    }
};

QTEST_MAIN(TestKavSelector)
#include "test_kav_selector.moc"

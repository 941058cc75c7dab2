// The message list's rules on their own: the diff between published windows (states in,
// decisions out), the row height estimate, the send hand-off and the row reveal, the day label
// across a daylight-saving change, and cuts of text that keep characters whole.
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"

#include "varnel/ui/chat/chat_row_extent.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/chat/message_list_diff.h"
#include "varnel/ui/chat/send_handoff.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Runs one step of a diff script and says what came of it.
class DiffScript {
public:
    // Splits the line into a verb and its arguments, runs it against the same diff, context and
    // state as the steps before, and returns what came of it. Steps that only set something return
    // an empty string, which still takes its own entry in the expected list.
    QString step(const QString &line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        const QStringList args = words.mid(1);
        if (verb == QLatin1String("pinned") || verb == QLatin1String("unpinned")) {
            // Only the context changes here; the diff hears of it with the next published window.
            context_.pinned = verb == QLatin1String("pinned");
            return QString();
        }
        if (verb == QLatin1String("detached") || verb == QLatin1String("attached")) {
            context_.detached = verb == QLatin1String("detached");
            return QString();
        }
        // "page": the window moved by a page (its page epoch rises).
        if (verb == QLatin1String("open") || verb == QLatin1String("window") || verb == QLatin1String("page")) {
            if (verb == QLatin1String("open"))
                jid_ = args.value(0) + QStringLiteral("@example.org");
            QList<ChatMessage> window;
            for (const QString &id : args.mid(verb == QLatin1String("open") ? 1 : 0))
                window << message(id, jid_);
            // The epoch has to rise before the window is published, since apply sees both in one
            // state. It is the only difference between "page" and "window".
            if (verb == QLatin1String("page"))
                state_.pageEpoch += 1;
            return publish(window);
        }
        // Lists what the diff would show, not what the window holds, so rows still collapsing
        // appear in it too.
        if (verb == QLatin1String("rows")) {
            QStringList ids;
            for (const ChatRowItem &row : diff_.rows(state_))
                ids << row.message.localId;
            return ids.join(QLatin1Char(' '));
        }
        if (verb == QLatin1String("edit")) {
            // A copy is edited and then published as a new list, so the list published before
            // keeps its old text.
            QList<ChatMessage> window = *state_.activeMessages;
            for (ChatMessage &m : window) {
                if (args.contains(m.localId)) {
                    m.body += QStringLiteral(" (fixed)");
                    m.isEdited = true;
                }
            }
            return publish(window);
        }
        // Looks the id up in the current window, which stays as it is: the row is staged to leave
        // while its message is still live. "-" means the diff refused to stage it, "?" that the
        // window has no such id.
        if (verb == QLatin1String("delete")) {
            for (const ChatMessage &m : *state_.activeMessages) {
                if (m.localId == args.value(0))
                    return diff_.stageUserDelete(m, false) ? QStringLiteral("staged=") + m.localId
                                                           : QStringLiteral("-");
            }
            return QStringLiteral("?");
        }
        // Reports the end of a row's exit animation. "held" means the ghost has to stay for now,
        // "gone" that it was let go.
        if (verb == QLatin1String("done"))
            return diff_.exitAnimationComplete(args.value(0), state_) ? QStringLiteral("held") : QStringLiteral("gone");
        if (verb == QLatin1String("ghosts"))
            return QStringLiteral("ghosts=%1").arg(diff_.ghostIds().size());
        // A mistyped verb ends here and gives a text that no script expects, so the test fails
        // instead of skipping the step.
        return QStringLiteral("bad step");
    }

private:
    // Publishes the window and writes down the decision, leaving out flags that are off and counts
    // that are zero; an empty string means nothing happened. The parts come in a fixed order,
    // which the expected strings must follow.
    QString publish(const QList<ChatMessage> &window)
    {
        state_.activeChatJid = jid_;
        state_.activeMessages = std::make_shared<const QList<ChatMessage>>(window);
        const MessageListDiffDecision d = diff_.apply(state_, context_);
        QStringList out;
        if (d.chatChanged)
            out << QStringLiteral("chat");
        if (d.chatSwitch)
            out << QStringLiteral("switch");
        if (d.page)
            out << QStringLiteral("page");
        if (d.newAtBottom)
            out << QStringLiteral("k=%1").arg(d.newAtBottom);
        if (d.unseenAdded)
            out << QStringLiteral("unseen=%1").arg(d.unseenAdded);
        if (d.olderAdded)
            out << QStringLiteral("older");
        if (d.enteringStarted)
            out << QStringLiteral("enter=") + d.entering.value_or(QString());
        if (d.flashStarted)
            out << QStringLiteral("flash=") + d.flash.value_or(QString());
        if (!d.exitsStaged.isEmpty())
            out << QStringLiteral("staged=") + d.exitsStaged.join(QLatin1Char(','));
        if (!d.exitsFinished.isEmpty())
            out << QStringLiteral("finished=") + d.exitsFinished.join(QLatin1Char(','));
        // Read from the diff and not from the decision: it is a running total, so it shows again
        // after later windows that bring no arrival.
        if (diff_.newWhileAway())
            out << QStringLiteral("away=%1").arg(diff_.newWhileAway());
        // An index into the rows with the newest at 0. Row 0 is a valid place, so only a negative
        // result means there is no divider.
        const int divider = diff_.dividerRow(diff_.rows(state_), 0);
        if (divider >= 0)
            out << QStringLiteral("divider=%1").arg(divider);
        return out.join(QLatin1Char(' '));
    }

    MessageListDiff diff_;
    // Scripts start from the default context and count on it being pinned: the pinned arrival case
    // never says so itself.
    MessageListDiffContext context_;
    // Holds the window published last, which "edit" and "delete" read, so a script opens a chat
    // before using them.
    ChatState state_;
    QString jid_;
};

// A message whose whole body is the nudge text. The id's letter sets the direction, on which the
// expected height depends: 38 for an own nudge, 40 for a peer's.
ChatMessage nudge(bool outgoing)
{
    ChatMessage m = message(outgoing ? QStringLiteral("o1") : QStringLiteral("i1"));
    m.body = QStringLiteral("*nudge*");
    return m;
}

// Turns wall-clock time in Berlin into epoch milliseconds with an explicit zone, so the value does
// not depend on the machine's own zone.
qint64 berlin(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch();
}

} // namespace

class TestChatListRules : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the font is in place when row heights are estimated.
    void initTestCase() { loadTestFont(); }

    // Each script line pairs with the expected entry at the same index, so both lists need the
    // same length, with "" for a step that reports nothing. Ids run from newest to oldest.
    void diffDecisions_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a new chat's first messages: nothing enters or flashes")
            << QStringList{"open bob i2 i1", "window i2 i1"} << QStringList{"chat", ""};
        // The first chat opened gives "chat" alone; "switch" is added only when another chat was
        // open before.
        QTest::newRow("switching chats") << QStringList{"open bob i2 i1", "open alice o5 i4"}
                                         << QStringList{"chat", "chat switch"};
        QTest::newRow("pinned arrival: enters, counts nothing")
            << QStringList{"open bob i2 i1", "window o3 i2 i1"} << QStringList{"chat", "k=1 enter=o3"};
        // Rows are i5 at 0 and i4 at 1. Both are unseen, so the divider sits at 1, on the older of
        // them, while only the newest, i5, enters.
        QTest::newRow("arrival while scrolled up: unseen, badge and divider")
            << QStringList{"open bob i3 i2 i1", "unpinned", "window i5 i4 i3 i2 i1"}
            << QStringList{"chat", "", "k=2 unseen=2 enter=i5 away=2 divider=1"};
        // The second window counts i6 and i5 only, because i4 is known by then. The total grows
        // from 1 to 3, and the divider moves from 0 to 2 as two rows push i4 down.
        QTest::newRow("only unknown leading rows count")
            << QStringList{"open bob i3 i2", "unpinned", "window i4 i3 i2", "window i6 i5 i4 i3 i2"}
            << QStringList{"chat", "", "k=1 unseen=1 enter=i4 away=1 divider=0",
                           "k=2 unseen=2 enter=i6 away=3 divider=2"};
        // The newest row is still i3, so nothing leads it and nothing counts as an arrival; i1 and
        // i0 join at the old end.
        QTest::newRow("an older page: the place is kept, nothing enters")
            << QStringList{"open bob i3 i2", "unpinned", "window i3 i2 i1 i0"} << QStringList{"chat", "", "older"};
        QTest::newRow("two edits in one window: only the older flashes")
            << QStringList{"open bob o3 o2 o1", "edit o3 o1"} << QStringList{"chat", "flash=o1"};
        QTest::newRow("a peer's retraction collapses out")
            << QStringList{"open bob i3 i2 i1", "window i3 i1"} << QStringList{"chat", "staged=i2"};
        // The ghost outlives its animation because the window still holds o2, and publishing the
        // same window again changes nothing. Once a window comes without o2 the ghost is finished
        // at once, and it is not staged a second time.
        QTest::newRow("a deleted row still live is held, then goes with the window")
            << QStringList{"open bob o3 o2 o1", "delete o2", "done o2", "window o3 o2 o1", "ghosts",
                           "window o3 o1",      "ghosts"}
            << QStringList{"chat", "staged=o2", "held", "", "ghosts=1", "finished=o2", "ghosts=0"};
        QTest::newRow("deleting a ghost again stages nothing")
            << QStringList{"open bob o3 o2 o1", "delete o2", "delete o2"} << QStringList{"chat", "staged=o2", "-"};
        QTest::newRow("a chat switch clears the ghosts")
            << QStringList{"open bob o3 o2 o1", "delete o2", "open alice i9", "ghosts"}
            << QStringList{"chat", "staged=o2", "chat switch", "ghosts=0"};

        // Pages: rows joining at one end are no arrivals, rows leaving the other end simply go.
        QTest::newRow("older page dropping the newest rows: they go without ghosts")
            << QStringList{"open bob i6 i5 i4 i3", "unpinned", "detached", "page i4 i3 i2 i1", "ghosts", "rows"}
            << QStringList{"chat", "", "", "page", "ghosts=0", "i4 i3 i2 i1"};
        // Without a raised epoch the missing i6 and i5 are taken for removed messages and become
        // ghosts. The staged ids are listed older first.
        QTest::newRow("the same rows without a page: the newest collapse out")
            << QStringList{"open bob i6 i5 i4 i3", "unpinned", "window i4 i3 i2 i1"}
            << QStringList{"chat", "", "staged=i5,i6"};
        QTest::newRow("newer page dropping the oldest rows: nothing enters")
            << QStringList{"open bob i4 i3 i2 i1", "page i6 i5 i4 i3", "ghosts"}
            << QStringList{"chat", "page", "ghosts=0"};
        QTest::newRow("the same rows without a page: arrivals, the oldest collapse out")
            << QStringList{"open bob i4 i3 i2 i1", "window i6 i5 i4 i3"} << QStringList{"chat", "k=2 staged=i1,i2"};
        QTest::newRow("newer page while scrolled up: no unseen, no badge, no divider")
            << QStringList{"open bob i4 i3 i2", "unpinned", "detached", "page i6 i5 i4 i3 i2"}
            << QStringList{"chat", "", "", "page"};
        QTest::newRow("the same rows without a page: counted as arrivals")
            << QStringList{"open bob i4 i3 i2", "unpinned", "window i6 i5 i4 i3 i2"}
            << QStringList{"chat", "", "k=2 unseen=2 enter=i6 away=2 divider=1"};
        // "older" joins "page" here because i4 stays the newest row while the window grows at its
        // old end. The page that also dropped the newest rows reported "page" alone.
        QTest::newRow("an older page growing the window: the place is kept as before")
            << QStringList{"open bob i4 i3", "unpinned", "page i4 i3 i2 i1"} << QStringList{"chat", "", "page older"};
        // Here no "done" comes before the window loses o2, so the ghost is not finished and still
        // stands between o3 and o1 when i0 joins.
        QTest::newRow("a collapsing row keeps its place when a page joins at the top")
            << QStringList{"open bob o3 o2 o1", "delete o2", "window o3 o1", "page o3 o1 i0", "rows"}
            << QStringList{"chat", "staged=o2", "", "page older", "o3 o2 o1 i0"};
        // The divider belongs to i6, the older of the two unseen messages. Its index falls from 1
        // to 0 when i7 leaves the window and returns to 1 with i7, while the count stays 2
        // throughout.
        QTest::newRow("a detached window keeps the divider on its message")
            << QStringList{"open bob i5 i4 i3 i2 i1",   "unpinned", "window i7 i6 i5 i4 i3 i2 i1", "detached",
                           "page i6 i5 i4 i3 i2 i1 i0", "attached", "page i7 i6 i5 i4 i3 i2 i1 i0"}
            << QStringList{"chat",
                           "",
                           "k=2 unseen=2 enter=i7 away=2 divider=1",
                           "",
                           "page away=2 divider=0",
                           "",
                           "page away=2 divider=1"};
    }
    // Every data row gets a fresh DiffScript, so no ghosts or counts carry over. Comparing whole
    // lists makes a failure name the first step that differs.
    void diffDecisions()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        DiffScript run;
        QStringList got;
        for (const QString &line : script)
            got << run.step(line);
        QCOMPARE(got, expected);
    }

    // Deletes a row while it is live, then takes it out of the window, and checks that the ghost
    // still stands between its old neighbours and still counts for their grouping.
    void ghostKeepsItsPlaceAndGroups()
    {
        MessageListDiff diff;
        ChatState state;
        state.activeChatJid = QStringLiteral("bob@example.org");
        state.activeMessages = std::make_shared<const QList<ChatMessage>>(
            QList<ChatMessage>{message("o4"), message("o3"), message("i2"), message("i1")});
        diff.apply(state, {});
        QVERIFY(diff.stageUserDelete(message("o3"), false));
        // Taken while o3 is both staged and in the window, as the grouping to compare with once o3
        // is a ghost only.
        const QList<ChatRowItem> before = diff.rows(state);
        state.activeMessages =
            std::make_shared<const QList<ChatMessage>>(QList<ChatMessage>{message("o4"), message("i2"), message("i1")});
        diff.apply(state, {});
        const QList<ChatRowItem> rows = diff.rows(state);
        QStringList order;
        for (const ChatRowItem &row : rows)
            order << row.message.localId;
        QCOMPARE(order, (QStringList{"o4", "o3", "i2", "i1"}));
        // o4 was grouped with o3 and stays so while the ghost lives.
        QCOMPARE(diff.grouping(rows, 0), diff.grouping(before, 0));
        // Equal groupings alone would also pass if o4 had been ungrouped both times.
        QVERIFY(diff.grouping(rows, 0).grouped);
    }

    // Rows taken over from the last build must be what a fresh build makes: a message that
    // changed, or that now joins an album, is built anew.
    void rowsTakenOverMatchAFreshBuild_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // A word: an id; "id*" its text edited; "id#" a picture (pictures in a run fold into one row).
        QTest::newRow("an older page joins, the newest rows leave")
            << QStringList{"i6", "i5", "i4", "i3"} << QStringList{"i4", "i3", "i2", "i1"};
        // The id stays the same while the text changes, so a row taken over by id alone would show
        // the old text.
        QTest::newRow("an edited row in the overlap")
            << QStringList{"o3", "i2", "i1"} << QStringList{"o3", "i2*", "i1"};
        // i3 itself does not change, but the newer picture i5 now comes right before it. Its old
        // row of its own can't be reused, since both pictures fold into one.
        QTest::newRow("a picture that now joins a newer one's album")
            << QStringList{"i4", "i3#"} << QStringList{"i5#", "i3#", "i2"};
        QTest::newRow("a picture that became text") << QStringList{"i3#", "i2"} << QStringList{"i3", "i2"};
        // One old row matches two new ones, so taking it over for the first must not leave the
        // second empty.
        QTest::newRow("the same id twice") << QStringList{"i2", "i1"} << QStringList{"i2", "i2", "i1"};
    }
    void rowsTakenOverMatchAFreshBuild()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        // Reads the first two characters as the id and the last as a mark, so ids in these lists
        // must be exactly two characters long.
        auto window = [](const QStringList &words) {
            QList<ChatMessage> out;
            for (const QString &word : words) {
                ChatMessage m = message(word.left(2));
                if (word.endsWith(QLatin1Char('*')))
                    m.body += QStringLiteral(" (fixed)");
                if (word.endsWith(QLatin1Char('#'))) {
                    m.body.clear();
                    // The id is part of the address, so album lists holding the wrong picture, or
                    // the right ones in the wrong order, compare unequal.
                    m.attachment.url = QStringLiteral("https://example.org/%1.png").arg(m.localId);
                    m.attachment.mime = QStringLiteral("image/png");
                }
                out << m;
            }
            return std::make_shared<const QList<ChatMessage>>(out);
        };
        MessageListDiff diff;
        ChatState state;
        state.activeChatJid = QStringLiteral("bob@example.org");
        state.activeMessages = window(before);
        diff.apply(state, {});
        // Built before the state moves on, so these really are the earlier window's rows. It isn't
        // const because the list is moved into the later call.
        QList<ChatRowItem> previous = diff.rows(state);
        state.activeMessages = window(after);
        diff.apply(state, {});
        const QList<ChatRowItem> fresh = diff.rows(state);
        // Same diff and same state as the fresh build; the handed-over rows are the only
        // difference, so any mismatch comes from reusing them.
        const QList<ChatRowItem> taken = diff.rows(state, std::move(previous));
        // The sizes are compared first because at(i) must stay within both lists. A failing
        // QCOMPARE returns from this lambda only, so the callers have to ask currentTestFailed
        // before going on.
        auto sameRows = [](const QList<ChatRowItem> &got, const QList<ChatRowItem> &want) {
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) {
                QCOMPARE(got.at(i).message, want.at(i).message);
                QCOMPARE(got.at(i).albumUrls, want.at(i).albumUrls);
                QCOMPARE(got.at(i).albumNames, want.at(i).albumNames);
                QCOMPARE(got.at(i).albumLocal, want.at(i).albumLocal);
            }
        };
        sameRows(taken, fresh);
        if (QTest::currentTestFailed())
            return;
        // Paging back and forth: each page's rows are built in the lists the rows before left
        // behind, and nothing of what those held shows through.
        MessageListDiff paging;
        QList<ChatRowItem> kept;
        // Going through the pair twice reuses the lists in both directions; the first round starts
        // with nothing kept.
        for (const QStringList &words : {before, after, before, after}) {
            state.activeMessages = window(words);
            // Makes each change a page, so rows that leave become no ghosts. Without it the paging
            // diff would still show them, while the new diff beside it knows nothing of them and
            // the comparison would fail.
            state.pageEpoch += 1;
            paging.apply(state, {});
            MessageListDiff other;
            other.apply(state, {});
            kept = paging.rows(state, std::move(kept));
            sameRows(kept, other.rows(state));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Each expected height is a sum of space above, content and space below. Starting a group
    // gives 18 above and staying inside one gives 3, so 70 becomes 55; a day divider adds 40, so
    // 70 becomes 110.
    void rowExtentEstimate_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<bool>("groupStart");
        QTest::addColumn<bool>("dayDivider");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("own nudge starting a group: 18 + 38 + 12") << nudge(true) << true << false << qreal(68);
        QTest::newRow("peer's nudge: 18 + 40 + 12") << nudge(false) << true << false << qreal(70);
        QTest::newRow("peer's nudge under a day divider") << nudge(false) << true << true << qreal(110);
        QTest::newRow("peer's nudge inside a group: 3 + 40 + 12") << nudge(false) << false << false << qreal(55);
    }
    void rowExtentEstimate()
    {
        QFETCH(ChatMessage, message);
        QFETCH(bool, groupStart);
        QFETCH(bool, dayDivider);
        QFETCH(qreal, expected);
        // The second argument is the opposite of groupStart: in these cases a row either starts a
        // group or continues one.
        QCOMPARE(estimateChatRowExtent(groupStart, !groupStart, {}, message, dayDivider, 700), expected);
    }

    // The text is 640 characters long and has to wrap. Equal heights at 700 and 1600 show that the
    // bubble has stopped growing by 700; at 400 it is narrower, wraps into more lines and gets
    // taller.
    void wideListsCapTheBubble()
    {
        ChatMessage m = message("i1");
        m.body = QString(QStringLiteral("wrap me ")).repeated(80);
        const qreal at700 = estimateChatRowExtent(true, false, {}, m, false, 700);
        QCOMPARE(estimateChatRowExtent(true, false, {}, m, false, 1600), at700);
        QVERIFY(estimateChatRowExtent(true, false, {}, m, false, 400) > at700);
    }

    // The row is 60 tall at full size, so its own height is 60 times shown. The floor is the
    // height the composer has lost since the send, and the larger one wins: 120 - 40 = 80 beats 60
    // * 0.25 = 15, but 120 - 100 = 20 loses to 60 * 0.8 = 48.
    void handoffFloor_data()
    {
        QTest::addColumn<qreal>("atSend");
        QTest::addColumn<qreal>("composer");
        QTest::addColumn<qreal>("shown");
        QTest::addColumn<qreal>("height");
        QTest::newRow("one line from one line: no floor") << 40.0 << 39.6 << 0.5 << 30.0;
        QTest::newRow("a gap of exactly 0.5 is ignored") << 40.5 << 40.0 << 0.0 << 0.0;
        QTest::newRow("four lines from 120 to 40: at least 80") << 120.0 << 40.0 << 0.25 << 80.0;
        QTest::newRow("grown past the floor: its own height") << 120.0 << 100.0 << 0.8 << 48.0;
    }
    void handoffFloor()
    {
        QFETCH(qreal, atSend);
        QFETCH(qreal, composer);
        QFETCH(qreal, shown);
        QFETCH(qreal, height);
        ManualClock clock;
        SendHandoff handoff(clock);
        // Must be set before begin, which records it as the height at send; the value set
        // afterwards is the composer's current height. The clock never moves, so the fallback
        // can't clear the floor before it is read.
        handoff.composerHeight = atSend;
        handoff.begin([] {});
        handoff.composerHeight = composer;
        QCOMPARE(tailReveal(60, shown, &handoff, true, false, false).height, height);
    }

    // For a row 100 tall, an entering row's offset is 14 * (1 - shown), so 0.5 gives 7 and 0.98
    // gives 0.28, and its opacity equals shown. A ghost doesn't slide, and its opacity is shown
    // squared, so 0.5 gives 0.25.
    void reveal_data()
    {
        QTest::addColumn<qreal>("shown");
        QTest::addColumn<bool>("ghost");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<bool>("clickable");
        QTest::newRow("entering at half: slides, half tall") << 0.5 << false << 50.0 << 7.0 << 0.5 << false;
        QTest::newRow("entering at 0.98: not yet clickable") << 0.98 << false << 98.0 << 0.28 << 0.98 << false;
        QTest::newRow("entering at 0.99: clickable") << 0.99 << false << 99.0 << 0.14 << 0.99 << true;
        QTest::newRow("ghost at half: fades with the square") << 0.5 << true << 50.0 << 0.0 << 0.25 << false;
        QTest::newRow("ghost below 2 %: no space at all") << 0.019 << true << 0.0 << 0.0 << 0.019 * 0.019 << false;
    }
    void reveal()
    {
        QFETCH(qreal, shown);
        QFETCH(bool, ghost);
        QFETCH(qreal, height);
        QFETCH(qreal, offset);
        QFETCH(qreal, opacity);
        QFETCH(bool, clickable);
        // No hand-off is passed, so no floor applies and the height follows shown alone. A row is
        // tested as entering or as a ghost, not as both.
        const TailReveal r = tailReveal(100, shown, nullptr, !ghost, ghost, ghost);
        // An absolute tolerance, because QCOMPARE compares floating-point values relatively, which
        // doesn't work well where zero is expected.
        QVERIFY2(qAbs(r.height - height) < 1e-9, qPrintable(QString::number(r.height)));
        QVERIFY2(qAbs(r.offsetY - offset) < 1e-9, qPrintable(QString::number(r.offsetY)));
        QVERIFY(qAbs(r.opacity - opacity) < 1e-9);
        QCOMPARE(r.clickable, clickable);
    }

    // Walks one SendHandoff through its states in order: idle, holding, replaced, released, ended
    // by the fallback, then held again with no release. Later checks depend on the clock and state
    // the earlier ones leave.
    void handoffStates()
    {
        ManualClock clock;
        SendHandoff handoff(clock);
        int first = 0, second = 0;
        handoff.armFallback(); // idle: nothing to end
        QVERIFY(!handoff.fallbackPending());

        handoff.composerHeight = 80;
        handoff.begin([&] { ++first; });
        QVERIFY(handoff.isHolding());
        // A second send replaces the waiting hold and takes the composer's height now.
        handoff.composerHeight = 100;
        handoff.begin([&] { ++second; });
        QCOMPARE(*handoff.heightAtSend, 100.0);
        // The second release must do nothing: the waiting callback runs once, and the replaced
        // first one never runs.
        handoff.releaseHold();
        handoff.releaseHold();
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        QVERIFY(handoff.heightAtSend.has_value()); // released: the floor stays

        // Every armFallback restarts the 500 ms.
        clock.advance(400);
        // 400 ms have passed since the send. Had the timer not restarted, it would end 100 ms from
        // here, and the check after another 499 ms would find the floor gone.
        handoff.armFallback();
        clock.advance(499);
        QVERIFY(handoff.heightAtSend.has_value());
        clock.advance(1);
        QVERIFY(!handoff.heightAtSend.has_value());
        QVERIFY(!handoff.fallbackPending());

        // No row takes over: the fallback clears the composer 500 ms after the send.
        int third = 0;
        // armFallback is not called this time, so the timer that fires at 500 ms is the one begin
        // started.
        handoff.begin([&] { ++third; });
        clock.advance(499);
        QCOMPARE(third, 0);
        clock.advance(1);
        QCOMPARE(third, 1);
        handoff.end();
        // The fallback has already run the callback, so neither ending nor releasing may run it
        // again.
        handoff.releaseHold();
        QCOMPARE(third, 1);
    }

    void dayLabelCountsCalendarDays_data()
    {
        QTest::addColumn<qint64>("message");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("label");
        QTest::newRow("same day") << berlin(2024, 6, 1, 0, 5) << berlin(2024, 6, 1, 23, 55) << "Today";
        // 00:30 in Berlin's summer time is 22:30 UTC on 1 June, so counting UTC days would give
        // "Yesterday".
        QTest::newRow("after local midnight, before UTC's")
            << berlin(2024, 6, 2, 0, 30) << berlin(2024, 6, 2, 9, 0) << "Today";
        // Only nine and a half hours lie between the two, but a local midnight does too, and that
        // decides.
        QTest::newRow("before local midnight, after UTC's")
            << berlin(2024, 6, 1, 23, 30) << berlin(2024, 6, 2, 9, 0) << "Yesterday";
        QTest::newRow("the day before the 23-hour day is yesterday on it")
            << berlin(2024, 3, 30, 12, 0) << berlin(2024, 3, 31, 23, 30) << "Yesterday";
        // Midnight to midnight is 23 hours here, so dividing the milliseconds by a full day would
        // round down to 0 and give "Today".
        QTest::newRow("the 23-hour day is yesterday the day after")
            << berlin(2024, 3, 31, 10, 0) << berlin(2024, 4, 1, 9, 0) << "Yesterday";
        QTest::newRow("the 25-hour day is yesterday the day after")
            << berlin(2024, 10, 27, 1, 0) << berlin(2024, 10, 28, 0, 30) << "Yesterday";
        // Only 26 hours pass, yet the dates are two apart, so the label is a date. It has no year
        // because both fall in the same one.
        QTest::newRow("two days across the autumn change")
            << berlin(2024, 10, 26, 23, 30) << berlin(2024, 10, 28, 0, 30) << "26 October";
        QTest::newRow("31 December seen on 2 January")
            << berlin(2023, 12, 31, 18, 0) << berlin(2024, 1, 2, 9, 0) << "31 December 2023";
    }
    void dayLabelCountsCalendarDays()
    {
        QFETCH(qint64, message);
        QFETCH(qint64, now);
        QFETCH(QString, label);
        // dayLabel is given no zone, while the data is written in Berlin time. On a machine set to
        // another zone the test stops here, with a clear cause instead of a puzzling label.
        QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
        QCOMPARE(dayLabel(message, UiLanguage::English, now), label);
    }

    void dayKeyAndLabels()
    {
        // Month and day are written without leading zeros.
        QCOMPARE(dayKey(berlin(2024, 3, 7, 12, 0)), QStringLiteral("2024-3-7"));
        QCOMPARE(dayLabel(berlin(2024, 6, 1, 9, 0), UiLanguage::Russian, berlin(2024, 6, 2, 9, 0)),
                 QStringLiteral("Вчера"));
    }

    // Lengths count UTF-16 units, of which the emoji takes two, so "ab" with the emoji is 4 long.
    // A cut at 3 would fall between its halves and gives "ab" instead.
    void cutsKeepCharactersWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("cut");
        const QString smile = QString::fromUtf8("😀");
        QTest::newRow("a cut inside a pair drops the pair") << (QStringLiteral("ab") + smile) << 3 << "ab";
        QTest::newRow("a cut after a pair keeps it") << (QStringLiteral("ab") + smile) << 4 << ("ab" + smile);
        QTest::newRow("plain text") << "hello" << 2 << "he";
        QTest::newRow("longer than the text") << "hi" << 9 << "hi";
    }
    void cutsKeepCharactersWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, units);
        QFETCH(QString, cut);
        QCOMPARE(cutAtCodePoint(text, units), cut);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("initial");
        QTest::newRow("empty") << ""
                               << "?";
        QTest::newRow("e-acute") << QString::fromUtf8("éva") << QString::fromUtf8("É");
        QTest::newRow("no own JID: you") << "you"
                                         << "Y";
        // The initial is a whole code point; taking the first UTF-16 unit would leave half of the
        // emoji.
        QTest::newRow("an emoji stays whole") << QString::fromUtf8("😀 party") << QString::fromUtf8("😀");
    }
    void initials()
    {
        QFETCH(QString, text);
        QFETCH(QString, initial);
        QCOMPARE(initialOf(text), initial);
    }
};

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(TestChatListRules)
#include "test_chat_list_rules.moc"

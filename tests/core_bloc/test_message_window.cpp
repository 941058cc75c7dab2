// The open chat's window on its own: pages joining at either end, the row cap trimming the far
// end, detaching when paged back and attaching at the newest rows, what the store watch of the
// newest rows makes of it (arrivals, edits, retractions inside and outside it), what it takes of
// the retractions and corrections of any row it holds, and the windows remembered per chat.
//
// Rows are written as short specs, newest first: "10..6" is m10 down to m6, "12,8" two rows,
// "9e" m9 edited, "9r" m9 retracted, "7+" a row stored after m7 with m7's time (newer than m7),
// "7<" and "7>" m7 stamped again ten seconds earlier or later.

#include "varnel/core/chat/message_window.h"

#include <QTest>

using namespace varnel;

namespace {

// Row n stands n seconds after this base, in milliseconds, so a higher number is a newer message
// and m10 sorts above m9. A fixed base gives the same rows on every run, so two lists built from
// one spec are equal. The tests write windows, pages and expectations as specs, turn them into
// messages with rows() and compare the text that shown() makes of them.
constexpr qint64 kBase = 1690000000000;

// Reads one suffix at most: the last character is tested and cut off, and the rest must be a plain
// number. A token with two suffixes, such as "8+e", would leave "8+" for toLongLong, which yields
// 0 for text that is not a number, and the row would become m0.
ChatMessage row(const QString &token)
{
    QString t = token.trimmed();
    const bool edited = t.endsWith(u'e');
    const bool retracted = t.endsWith(u'r');
    const bool after = t.endsWith(u'+');
    // Stamped again by the server after it was shown: ten seconds earlier or later.
    const bool earlier = t.endsWith(u'<');
    const bool later = t.endsWith(u'>');
    if (edited || retracted || after || earlier || later)
        t.chop(1);
    const qint64 n = t.toLongLong();
    ChatMessage m;
    m.chatJid = QStringLiteral("anna@home.example");
    // The id comes from the number and the + alone. So 7, 7e, 7r, 7< and 7> are copies of one
    // message, m7, which lets a page or a watch bring a changed copy of a held row, while 7+ is a
    // second message, m7b.
    m.localId = QStringLiteral("m%1").arg(n) + (after ? QStringLiteral("b") : QString());
    // For example, 7< gives kBase + 7000 - 10000 = kBase - 3000, older than m1, and 8> gives kBase
    // + 18000, newer than m12. The shift is wide enough that a window taking the new time would
    // visibly move the row.
    m.timestamp = kBase + n * 1000 + (earlier ? -10000 : 0) + (later ? 10000 : 0);
    // Steps of ten leave room for a row between two numbers: m8 gets 80 and m8b gets 85 with the
    // same timestamp, so only this number places m8b above m8.
    m.arrivalSeq = n * 10 + (after ? 5 : 0);
    m.body = QStringLiteral("text %1").arg(n);
    if (edited) {
        m.body = QStringLiteral("edited %1").arg(n);
        m.isEdited = true;
    }
    if (retracted) {
        // A retracted row keeps its id, time and arrival number, so it still holds its place in
        // the order.
        m.body.clear();
        m.isRetracted = true;
    }
    return m;
}

// Keeps the written order and does not sort, so a test can hand over a page such as "5,9,7". Empty
// parts are skipped, so an empty spec gives an empty list; the tables use that for an empty
// window, page or expectation.
QList<ChatMessage> rows(const QString &layout)
{
    QList<ChatMessage> out;
    for (const QString &part : layout.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype dots = part.indexOf(QStringLiteral(".."));
        if (dots < 0) {
            out.append(row(part));
            continue;
        }
        // The ends of a range are read as plain numbers, without suffixes. A changed row inside a
        // range therefore has to be split out, as in "10,9e,8..1".
        const int from = part.left(dots).toInt();
        const int to = part.mid(dots + 2).toInt();
        const int step = from >= to ? -1 : 1;
        // The end is tested after the append, so both ends are included: "10..6" gives five rows,
        // and a range whose ends are equal gives one. The step follows the direction written, so
        // the loop reaches its end either way.
        for (int n = from;; n += step) {
            out.append(row(QString::number(n)));
            if (n == to)
                break;
        }
    }
    return out;
}

// What a window shows, as comparable text: "m10 m9:edited m8:retracted".
QString shown(const QList<ChatMessage> &list)
{
    QStringList out;
    for (const ChatMessage &m : list) {
        // Only the id and the two flags are printed. A row taken with another timestamp looks the
        // same here unless it also changes its place.
        QString item = m.localId;
        if (m.isEdited)
            item += QStringLiteral(":edited");
        if (m.isRetracted)
            item += QStringLiteral(":retracted");
        out << item;
    }
    return out.join(u' ');
}

// Sends an expectation through the same rows() and formatting as the window, so "8+" is compared
// as m8b and an empty spec as an empty string.
QString shown(const QString &layout)
{
    return shown(rows(layout));
}

// A window holding `layout`, detached after holding `head` when that is given.
MessageWindow windowOf(const QString &layout, const QString &head = QString())
{
    // The order matters: detach() notes the head from the rows held at that moment, so the head
    // rows go in first and the layout replaces them afterwards. With the head "20..11" and the
    // layout "5..1", the window shows m5 to m1 but counts arrivals from m20.
    MessageWindow window;
    if (!head.isEmpty()) {
        window.replace(rows(head));
        window.detach();
    }
    window.replace(rows(layout));
    return window;
}

} // namespace

// Lets the trim side travel as a column of capTrimsTheFarEnd_data and be fetched by its type.
Q_DECLARE_METATYPE(MessageWindow::Trim)

class TestMessageWindow : public QObject {
    Q_OBJECT

private slots:
    void pageJoins_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expected"); // empty: nothing joined
        QTest::addColumn<bool>("sequenceChanged");
        QTest::newRow("an older page joins below") << "10..6"
                                                   << "5..1"
                                                   << "10..1" << true;
        QTest::newRow("a newer page joins above") << "10..6"
                                                  << "15..11"
                                                  << "15..6" << true;
        QTest::newRow("an overlapping page adds only what is missing") << "10..6"
                                                                       << "12..8"
                                                                       << "12..6" << true;
        QTest::newRow("rows out of order are sorted in") << "10,8,6"
                                                         << "5,9,7"
                                                         << "10..5" << true;
        QTest::newRow("a row of the same time sorts by arrival") << "10..6"
                                                                 << "8+"
                                                                 << "10,9,8+,8,7,6" << true;
        // The page's rows go between rows already held, m8 to m5 between m9 and m4, so joining is
        // not limited to the two ends.
        QTest::newRow("a hole fills inside") << "10,9,4,3"
                                             << "8..5"
                                             << "10..3" << true;
        QTest::newRow("rows held already change nothing") << "10..6"
                                                          << "9,7"
                                                          << "" << false;
        // The page's m7 is stamped kBase - 3000, below m4. The held m7 keeps its place and only m4
        // joins; if the page's copy won, m7 would end up under m4.
        QTest::newRow("a row stamped earlier comes in an older page") << "10..6"
                                                                      << "4,7<"
                                                                      << "10..6,4" << true;
        QTest::newRow("a row stamped earlier alone changes nothing") << "10..6"
                                                                     << "7<"
                                                                     << "" << false;
        // The mirror case: the page's m8 stands at kBase + 18000, above m12, yet the held copy
        // stays between m9 and m7 and only m12 is added.
        QTest::newRow("a row stamped later comes in a newer page") << "10..6"
                                                                   << "8>,12"
                                                                   << "12,10..6" << true;
        QTest::newRow("an empty page changes nothing") << "10..6"
                                                       << ""
                                                       << "" << false;
        QTest::newRow("an empty window takes the page") << ""
                                                        << "5..1"
                                                        << "5..1" << true;
    }
    void pageJoins()
    {
        QFETCH(QString, window);
        QFETCH(QString, page);
        QFETCH(QString, expected);
        QFETCH(bool, sequenceChanged);
        MessageWindow w = windowOf(window);
        const MessageList before = w.shared();
        // merge answers with no value when the page brings no row that is missing, and otherwise
        // with whether the sequence of rows changed. The two must be told apart: an optional
        // holding false would still count as a change.
        const std::optional<bool> changed = w.merge(rows(page));
        if (expected.isEmpty()) {
            QVERIFY(!changed);
            // Compares the list itself, not its rows: a page that adds nothing must not cause a
            // new list to be made.
            QCOMPARE(w.shared(), before);
            return;
        }
        QVERIFY(changed);
        QCOMPARE(*changed, sequenceChanged);
        QCOMPARE(shown(w.rows()), shown(expected));
        QVERIFY(!w.isDetached());
    }

    void capTrimsTheFarEnd_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("detachedBefore");
        QTest::addColumn<QString>("page");
        QTest::addColumn<MessageWindow::Trim>("trim");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("oldest");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("atLocalStart");
        using T = MessageWindow::Trim;
        // The window's 960 rows and the page's 39 make 999, one below the cap of 1000, so nothing
        // is dropped and the window stays attached.
        QTest::newRow("paging back under the cap keeps every row")
            << "1000..41" << false << "40..2" << T::newest << "m1000"
            << "m2" << 999 << false << true;
        // 960 and 40 rows make exactly 1000: the cap itself is still allowed.
        QTest::newRow("paging back to the cap keeps every row")
            << "1000..41" << false << "40..1" << T::newest << "m1000"
            << "m1" << 1000 << false << true;
        // 1000 and 40 rows make 1040, so the 40 newest, m1040 to m1001, are dropped. The window no
        // longer holds the newest rows, which is why it detaches, while the oldest stored row is
        // still in it.
        QTest::newRow("paging back past the cap drops the newest and detaches")
            << "1040..41" << false << "40..1" << T::newest << "m1000"
            << "m1" << 1000 << true << true;
        // Again 1040 rows, but now m1 to m40 go. The first stored rows are no longer held, so
        // atLocalStart must turn false, or paging back to them would be refused.
        QTest::newRow("paging forward past the cap drops the oldest")
            << "1000..1" << true << "1040..1001" << T::oldest << "m1040"
            << "m41" << 1000 << true << false;
        // The window holds 20 and 1000 rows, and 20 more fill the gap. The 1040 rows are over the
        // cap, but Trim::none drops nothing from either end.
        QTest::newRow("a filled hole is not trimmed")
            << "1040..1021,1000..1" << false << "1020..1001" << T::none << "m1040"
            << "m1" << 1040 << false << true;
    }
    void capTrimsTheFarEnd()
    {
        QFETCH(QString, window);
        QFETCH(bool, detachedBefore);
        QFETCH(QString, page);
        QFETCH(MessageWindow::Trim, trim);
        QFETCH(QString, newest);
        QFETCH(QString, oldest);
        QFETCH(int, size);
        QFETCH(bool, detached);
        QFETCH(bool, atLocalStart);
        MessageWindow w = windowOf(window);
        if (detachedBefore)
            w.detach();
        // Set before the merge, so that the last check shows whether the trim cleared it or left
        // it alone.
        w.setAtLocalStart(true);
        // Passes only if rows joined and the sequence changed; a merge that returned no value
        // counts as false and fails here.
        QVERIFY(w.merge(rows(page), trim).value_or(false));
        QCOMPARE(w.rows().size(), size);
        QCOMPARE(w.newest().localId, newest);
        QCOMPARE(w.oldest().localId, oldest);
        QCOMPARE(w.isDetached(), detached);
        QCOMPARE(w.atLocalStart(), atLocalStart);
    }

    // Paged back past the cap, then forward again: the window goes back to following the store
    // once it reaches the newest rows, and what arrived meanwhile was counted against the head
    // it left.
    void detachWhenPagedBackAttachAtTheNewest()
    {
        MessageWindow w = windowOf(QStringLiteral("1040..41"));
        // Older pages are offered only by a window that is ready; restartStartsOver checks the
        // other side of this.
        w.setReady(true);
        QVERIFY(w.canPageOlder());
        QVERIFY(!w.canPageNewer());
        w.merge(rows(QStringLiteral("40..1")), MessageWindow::Trim::newest);
        QVERIFY(w.isDetached());
        QVERIFY(w.canPageNewer());
        // The merge dropped m1040 to m1001, but the head noted is still m1040, so only m1041 and
        // m1042 count. Counted from m1000, the newest row still held, all 40 watched rows would be
        // new.
        QCOMPARE(w.follow(rows(QStringLiteral("1042..1003"))).newerBeyond, std::optional<qint64>(2));

        w.merge(rows(QStringLiteral("1040..1001")), MessageWindow::Trim::oldest);
        // The window holds m1040 to m41 again, yet merging alone does not attach it, even when it
        // has reached the head it left. The caller has to call attach().
        QVERIFY(w.isDetached());
        w.attach();
        QVERIFY(!w.canPageNewer());
        const MessageWindow::Followed followed = w.follow(rows(QStringLiteral("1042..1003")));
        QVERIFY(!followed.newerBeyond);
        QCOMPARE(followed.rows.first().localId, QStringLiteral("m1042"));
        // The 1000 held rows plus m1042 and m1041. follow() does not trim to the cap, so its
        // result may be longer than 1000 rows.
        QCOMPARE(followed.rows.size(), 1002);
    }

    // A second detach (a search hit reached from a window paged back) counts from the head the
    // window first left, not from the slice it holds.
    void detachKeepsTheHeadItLeft()
    {
        MessageWindow w = windowOf(QStringLiteral("50..11"));
        w.detach();
        w.replace(rows(QStringLiteral("30..21")));
        w.detach();
        // The watched rows run from m52 to m13, and m52 and m51 are newer than m50, the head of
        // the first detach.
        QCOMPARE(w.follow(rows(QStringLiteral("52..13"))).newerBeyond, std::optional<qint64>(2));
        w.attach();
        w.detach();
        // attach() forgets the old head, so the next detach takes m30, the newest row of the slice
        // now held. The rows m52 to m31 lie above it, which makes 22.
        QCOMPARE(w.follow(rows(QStringLiteral("52..13"))).newerBeyond, std::optional<qint64>(22));
    }

    void followsTheStore_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("head"); // detached after holding these; empty: attached
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("expected");
        // A detached window with no arrivals reports 0 and an attached one reports no count at
        // all, so the table needs a value outside the possible counts.
        QTest::addColumn<int>("beyond"); // -1: not counted
        QTest::newRow("attached: an arrival joins at the head") << "10..1"
                                                                << ""
                                                                << "11..2"
                                                                << "11..1" << -1;
        // The watch covers only its newest 40 rows, m61 to m22. The rows m21 to m1 are missing
        // from it because it ends above them, not because they were deleted, so they must stay.
        QTest::newRow("attached: older rows past the watched ones stay") << "60..1"
                                                                         << ""
                                                                         << "61..22"
                                                                         << "61..1" << -1;
        QTest::newRow("attached: an edit inside shows") << "10..1"
                                                        << ""
                                                        << "10,9e,8..1"
                                                        << "10,9e,8..1" << -1;
        QTest::newRow("attached: a retraction inside shows") << "10..1"
                                                             << ""
                                                             << "10,9,8r,7..1"
                                                             << "10,9,8r,7..1" << -1;
        QTest::newRow("attached: an insert inside takes its place") << "10..1"
                                                                    << ""
                                                                    << "10,9,8+,8..1"
                                                                    << "10,9,8+,8..1" << -1;
        QTest::newRow("attached: an empty window takes the watched rows") << ""
                                                                          << ""
                                                                          << "5..1"
                                                                          << "5..1" << -1;
        QTest::newRow("detached: arrivals are counted, rows stay") << "5..1"
                                                                   << "20..11"
                                                                   << "22..13"
                                                                   << "5..1" << 2;
        // The watch reaches down into the slice here, so the edit of m3 shows, while the rows
        // between m20 and m5 are not pulled in.
        QTest::newRow("detached: an edit inside the slice shows") << "5..1"
                                                                  << "20..11"
                                                                  << "20..4,3e,2,1"
                                                                  << "5,4,3e,2,1" << 0;
        QTest::newRow("detached: a retraction inside the slice shows") << "5..1"
                                                                       << "20..11"
                                                                       << "20..3,2r,1"
                                                                       << "5..3,2r,1" << 0;
        QTest::newRow("detached: an edit outside the slice changes nothing") << "5..1"
                                                                             << "20..11"
                                                                             << "20e,19..6"
                                                                             << "5..1" << 0;
        // m15b is new to the store but older than the head m20, so it is not counted. Only m21 is,
        // and neither row joins the slice.
        QTest::newRow("detached: an insert outside the slice is counted only past the head") << "5..1"
                                                                                             << "20..11"
                                                                                             << "21,20,15+,14..6"
                                                                                             << "5..1" << 1;
    }
    void followsTheStore()
    {
        QFETCH(QString, window);
        QFETCH(QString, head);
        QFETCH(QString, fresh);
        QFETCH(QString, expected);
        QFETCH(int, beyond);
        const MessageWindow w = windowOf(window, head);
        const MessageList before = w.shared();
        QList<ChatMessage> watched = rows(fresh);
        // rows() keeps the written order, so this gives follow() a list that is newest first
        // whichever way a spec is written.
        std::stable_sort(watched.begin(), watched.end(), canonicalLessDesc);
        const MessageWindow::Followed followed = w.follow(watched);
        QCOMPARE(shown(followed.rows), shown(expected));
        QCOMPARE(followed.newerBeyond.value_or(-1), qint64(beyond));
        // showsSame must agree with the printed text: it is true exactly when following the store
        // left the window's rows as they were, so an edited row counts as a difference.
        QCOMPARE(w.showsSame(followed.rows), shown(followed.rows) == shown(window));
        // follow() only works out the result. The window keeps its list until the caller passes
        // the rows to replace().
        QCOMPARE(w.shared(), before);
    }

    // What the store says of the rows' retractions and corrections, wherever they stand: a
    // retracted row leaves, an edited one takes its text, except where the watch of the newest
    // rows holds a copy of its own; a message of the other direction that carries the same id
    // changes nothing.
    void takesRetractionsAndCorrections_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("altered");
        QTest::addColumn<bool>("otherDirection");
        QTest::addColumn<QString>("watched");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a retraction past the watched rows") << "60..1"
                                                            << "15r" << false << "60..21"
                                                            << "60..16,14..1";
        // m8 lies inside the watched range, but the watch no longer holds a copy of it, so the
        // retraction removes it.
        QTest::newRow("a retraction of a watched row") << "10..1"
                                                       << "8r" << false << "10,9,7..1"
                                                       << "10,9,7..1";
        QTest::newRow("a correction past the watched rows") << "60..1"
                                                            << "15e" << false << "60..21"
                                                            << "60..16,15e,14..1";
        // The watch holds m9 unedited, and that copy wins over the altered row: the text stays and
        // no change is reported.
        QTest::newRow("a watched row keeps the watch's copy") << "10..1"
                                                              << "9e" << false << "10..1"
                                                              << "10..1";
        QTest::newRow("the same id, the other direction") << "60..1"
                                                          << "15r" << true << "60..21"
                                                          << "60..1";
    }
    void takesRetractionsAndCorrections()
    {
        QFETCH(QString, window);
        QFETCH(QString, altered);
        QFETCH(bool, otherDirection);
        QFETCH(QString, watched);
        QFETCH(QString, expected);
        QList<ChatMessage> stored = rows(altered);
        // row() does not set the direction, so with otherDirection true the altered rows share an
        // id with the window's rows but differ from them in isOutgoing. Matching by id alone would
        // remove m15 in the last case.
        for (ChatMessage &m : stored)
            m.isOutgoing = otherDirection;
        QList<ChatMessage> out = rows(window);
        // Works on the list passed in and changes it in place; the return value only says whether
        // anything changed.
        const bool changed = MessageWindow::takeAltered(out, stored, rows(watched));
        QCOMPARE(shown(out), shown(expected));
        QCOMPARE(changed, shown(expected) != shown(window));
    }

    void rememberedWindows_data()
    {
        QTest::addColumn<QStringList>("opened"); // chats in the order their windows were remembered
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("restored");
        const auto chats = [](int from, int to) {
            QStringList out;
            for (int i = from; i <= to; ++i)
                out << QStringLiteral("c%1").arg(i);
            return out;
        };
        QTest::newRow("an opened chat is restored") << chats(1, 1) << "c1" << true;
        QTest::newRow("a chat never opened has none") << chats(1, 1) << "c2" << false;
        QTest::newRow("the last of eight chats is kept") << chats(1, 8) << "c1" << true;
        QTest::newRow("a ninth chat forgets the first") << chats(1, 9) << "c1" << false;
        QTest::newRow("a ninth chat keeps the second") << chats(1, 9) << "c2" << true;
        // c1 is remembered first and again after c8, which makes c2 the oldest entry. When c9
        // comes as the ninth chat, c2 is the one to go.
        QTest::newRow("a chat opened again is kept longer") << chats(1, 8) + QStringList{"c1", "c9"} << "c1" << true;
        QTest::newRow("and the one opened least lately goes") << chats(1, 8) + QStringList{"c1", "c9"} << "c2" << false;
    }
    void rememberedWindows()
    {
        QFETCH(QStringList, opened);
        QFETCH(QString, asked);
        QFETCH(bool, restored);
        MessageWindow w;
        for (qsizetype i = 0; i < opened.size(); ++i) {
            // Each step gets ten rows of its own, 9..0, then 19..10 and so on, so the restored
            // rows show which step they were remembered in.
            w.replace(rows(QStringLiteral("%1..%2").arg(i * 10 + 9).arg(i * 10)));
            w.remember(opened[i]);
        }
        // A chat remembered twice must give its latest rows. With c1 at steps 0 and 8, the
        // expected window is 89..80, not 9..0. A chat that has none gives an empty list.
        const qsizetype last = opened.lastIndexOf(asked);
        const QString expected = restored ? QStringLiteral("%1..%2").arg(last * 10 + 9).arg(last * 10) : QString();
        QCOMPARE(shown(w.remembered(asked)), shown(expected));
    }

    // Reopening paints the newest rows only, and never a slice far back.
    void rememberedWindowIsTheNewestRows()
    {
        MessageWindow w = windowOf(QStringLiteral("120..1"));
        w.remember(QStringLiteral("anna"));
        // Of the 120 rows held, the 50 newest are kept, m120 to m71.
        QCOMPARE(shown(w.remembered(QStringLiteral("anna"))), shown(QStringLiteral("120..71")));

        w.detach();
        w.replace(rows(QStringLiteral("500..451")));
        // The window is detached now, so this call leaves the earlier entry for the chat as it was
        // instead of storing m500 to m451.
        w.remember(QStringLiteral("anna"));
        QCOMPARE(shown(w.remembered(QStringLiteral("anna"))), shown(QStringLiteral("120..71")));
    }

    // Another chat opens: the window starts over attached and unread, holding its rows until the
    // bloc replaces them.
    void restartStartsOver()
    {
        MessageWindow w = windowOf(QStringLiteral("10..1"), QStringLiteral("40..31"));
        // Both flags are raised first, on a window that is already detached, so that the checks
        // after restart() see real resets and not starting values.
        w.setReady(true);
        w.setAtLocalStart(true);
        QVERIFY(w.canPageNewer());
        w.restart();
        QVERIFY(!w.isDetached());
        QVERIFY(!w.isReady());
        QVERIFY(!w.atLocalStart());
        QVERIFY(!w.canPageOlder());
        QCOMPARE(shown(w.rows()), shown(QStringLiteral("10..1")));
        // An attached window gives no count, so the head m40 noted before the restart no longer
        // plays a part.
        QVERIFY(!w.follow(rows(QStringLiteral("12..3"))).newerBeyond);
    }

    // Readers compare list pointers: the same rows keep the same list.
    void sameRowsKeepTheirList()
    {
        MessageWindow w = windowOf(QStringLiteral("10..1"));
        const MessageList before = w.shared();
        QVERIFY(!w.replace(rows(QStringLiteral("10..1"))));
        QCOMPARE(w.shared(), before);
        // The result tells whether the sequence of rows changed, not their contents. The edit of
        // m9 gives false here although a new list was made, so a caller that needs to know about
        // edits has to compare the lists.
        QVERIFY(!w.replace(rows(QStringLiteral("10,9e,8..1"))));
        QVERIFY(w.shared() != before);
        QVERIFY(w.replace(rows(QStringLiteral("11..1"))));
        QVERIFY(w.replace({}));
        // An emptied window shares the one empty list that emptyMessageList() returns, so that
        // readers comparing pointers see all empty windows as the same.
        QCOMPARE(w.shared(), emptyMessageList());
    }
};

QTEST_GUILESS_MAIN(TestMessageWindow)
#include "test_message_window.moc"

// The reaction details sheet: one line per reactor named as the reactions row names them, only
// the user's own line removable (the sheet closes first, then the reaction goes), others inert,
// and the list capped at 45 % of the window's height.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/row/kav_reaction_details_sheet.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

// Each message here carries a single reaction. Names, initials and the own flag are checked on the
// plain list from reactionDetailsEntries, while closing, removal and height are checked on a real
// sheet reached through the overlay's top route. The sheet tests need an order: the overlay is put
// on the window before the sheet opens, and the sheet's task is awaited once something has closed
// it.
const QString kThumbs = QString::fromUtf8("👍");

ChatMessage reacted(const QStringList &reactors)
{
    ChatMessage m;
    ReactionMap map;
    map.insert(kThumbs, reactors);
    m.setReactions(map);
    return m;
}

} // namespace

class TestReactionDetails : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void entries_data();
    void entries();
    void onlyTheOwnLineRemoves();
    void longListScrolls();
};

void TestReactionDetails::entries_data()
{
    QTest::addColumn<QStringList>("reactors");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("initials");
    // The peer's name comes from the "Bob" argument, not from the address, and the initial follows
    // the shown name: "me" becomes "You", hence "Y".
    QTest::newRow("one-to-one") << QStringList{"bob@h.example", "me"} << false << QStringList{"Bob", "You"}
                                << QStringList{"B", "Y"};
    // In a group the same "Bob" argument is passed but must not surface; "carol" becomes "Carol".
    QTest::newRow("group ids capitalised")
        << QStringList{"carol", "dave"} << true << QStringList{"Carol", "Dave"} << QStringList{"C", "D"};
}

void TestReactionDetails::entries()
{
    QFETCH(QStringList, reactors);
    QFETCH(bool, group);
    QFETCH(QStringList, names);
    QFETCH(QStringList, initials);
    const auto entries =
        reactionDetailsEntries(reacted(reactors), kThumbs, group, QStringLiteral("Bob"), UiLanguage::English);
    QStringList shownNames;
    QStringList shownInitials;
    for (const auto &entry : entries) {
        shownNames << entry.name;
        shownInitials << entry.initial;
        // Checked both ways: "You" must be own, and any other name must not be.
        QCOMPARE(entry.own, entry.name == u"You");
    }
    QCOMPARE(shownNames, names);
    QCOMPARE(shownInitials, initials);
}

void TestReactionDetails::onlyTheOwnLineRemoves()
{
    QWidget window;
    window.resize(700, 700);
    auto *overlay = new KavOverlay(&window);
    window.show();
    QStringList events;
    QCoro::Task<> sheet = showKavReactionDetailsSheet(
        &window, kThumbs, false, reacted({QStringLiteral("bob@h.example"), QStringLiteral("me")}),
        [&events, overlay](const QString &emoji) {
            // The depth is read at the moment of the call, so the recorded text proves whether the
            // sheet had gone by then.
            events << emoji + (overlay->depth() == 0 ? QStringLiteral(" after close") : QStringLiteral(" open"));
        },
        QStringLiteral("Bob"), UiLanguage::English);
    QCOMPARE(overlay->depth(), 1);
    auto *view = qobject_cast<KavReactionDetailsSheet *>(overlay->top()->content());
    QVERIFY(view);
    // Entry 0 is Bob, entry 1 the user, as in the reactors list.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->entryRect(0).center());
    QCOMPARE(overlay->depth(), 1);
    QVERIFY(events.isEmpty());
    QTest::mouseClick(view, Qt::LeftButton, {}, view->entryRect(1).center());
    QCOMPARE(events, QStringList{kThumbs + QStringLiteral(" after close")});
    varnel::test::await(sheet);
}

void TestReactionDetails::longListScrolls()
{
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("member%1").arg(i);
    QWidget window;
    window.resize(700, 600);
    auto *overlay = new KavOverlay(&window);
    window.show();
    QCoro::Task<> sheet =
        showKavReactionDetailsSheet(&window, kThumbs, true, reacted(many), {}, QString(), UiLanguage::English);
    auto *view = qobject_cast<KavReactionDetailsSheet *>(overlay->top()->content());
    QVERIFY(view);
    // The cap is 600 * 0.45 = 270 px, with 100 px allowed beyond it: 40 lines would fit under 370
    // px only at about 9 px each.
    QVERIFY(view->sizeHint().height() < 600 * 0.45 + 100);
    overlay->handleEscape();
    varnel::test::await(sheet);
}

QTEST_MAIN(TestReactionDetails)
#include "test_reaction_details.moc"

// The reactions row: pills ordered by count with ties in stored order, reactors named for the
// tooltip, the bare heart drawn as the emoji heart, a click toggling and a right click or a long
// press asking for details, the add button answering only while shown yet keeping its place, and no row at all
// for reactions without reactors.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

using Entries = QList<QPair<QString, QStringList>>;

// Inserts the entries in the order given, which the tie test relies on, and keeps empty reactor
// lists so that dropping them is left to the code under test.
ChatMessage withReactions(const Entries &entries)
{
    ChatMessage m;
    ReactionMap map;
    for (const auto &entry : entries)
        map.insert(entry.first, entry.second);
    m.setReactions(map);
    return m;
}

const QString kThumbs = QString::fromUtf8("👍");
const QString kLaugh = QString::fromUtf8("😂");
const QString kFire = QString::fromUtf8("🔥");

} // namespace

// The data-driven tests call the plain functions that build pills, names and heart text; the
// others drive a real row widget with mouse events at the rectangles it reports. Callbacks append
// to lists, so order and repeats are checked along with the values.
class TestReactions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pillsByCountStable_data();
    void pillsByCountStable();
    void tooltipNamesReactors_data();
    void tooltipNamesReactors();
    void heartPresentation_data();
    void heartPresentation();
    void clicksReportToTheRow();
    void longPressAsksForDetails_data();
    void longPressAsksForDetails();
    void addButtonAnswersOnlyWhileShown();
    void noReactorsNoRow();

private:
    // Drives the add button's fade. The long press runs on a separate clock handed to the row's
    // constructor.
    KavManualAnimationClock clock_;
};

void TestReactions::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&clock_);
}

void TestReactions::cleanupTestCase()
{
    KavAnimationClock::install(nullptr);
}

void TestReactions::pillsByCountStable_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<int>>("counts");
    // Stored thumbs first, shown laugh first: 3 reactors beat 2.
    QTest::newRow("three beat two") << Entries{{kThumbs, {"a", "b"}}, {kLaugh, {"a", "b", "c"}}}
                                    << QStringList{kLaugh, kThumbs} << QList<int>{3, 2};
    QTest::newRow("ties keep stored order") << Entries{{kFire, {"a"}}, {kThumbs, {"b"}}, {kLaugh, {"c"}}}
                                            << QStringList{kFire, kThumbs, kLaugh} << QList<int>{1, 1, 1};
    // An emoji nobody holds gets no pill at all, rather than one showing 0.
    QTest::newRow("empty reactor lists dropped")
        << Entries{{kFire, {}}, {kThumbs, {"me"}}} << QStringList{kThumbs} << QList<int>{1};
}

void TestReactions::pillsByCountStable()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, counts);
    const QList<ReactionPillData> pills =
        reactionPills(withReactions(entries), false, QStringLiteral("Bob"), UiLanguage::English);
    QStringList emoji;
    QList<int> shownCounts;
    for (const ReactionPillData &pill : pills) {
        emoji << pill.emoji;
        shownCounts << pill.count;
    }
    QCOMPARE(emoji, order);
    QCOMPARE(shownCounts, counts);
}

void TestReactions::tooltipNamesReactors_data()
{
    QTest::addColumn<QStringList>("reactors");
    QTest::addColumn<bool>("group");
    // The language travels as an int and is cast back to UiLanguage in the test.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("mine");
    // Names are joined in stored order, and "mine" is true because "me" is among the reactors.
    QTest::newRow("one-to-one: you and the peer")
        << QStringList{"me", "bob@h.example"} << false << int(UiLanguage::English) << "You, Bob" << true;
    QTest::newRow("Russian you") << QStringList{"me"} << false << int(UiLanguage::Russian) << "Вы" << true;
    QTest::newRow("group capitalises the id")
        << QStringList{"carol", "me"} << true << int(UiLanguage::Ukrainian) << "Carol, Ви" << true;
    // This letter takes two QChars, so capitalising only the first QChar would leave it unchanged;
    // the whole code point has to be converted.
    QTest::newRow("group: letter outside the basic plane stays whole")
        << QStringList{QString::fromUtf8("𐐨ab")} << true << int(UiLanguage::English) << QString::fromUtf8("𐐀ab")
        << false;
}

void TestReactions::tooltipNamesReactors()
{
    QFETCH(QStringList, reactors);
    QFETCH(bool, group);
    QFETCH(int, language);
    QFETCH(QString, tooltip);
    QFETCH(bool, mine);
    const QList<ReactionPillData> pills =
        reactionPills(withReactions({{kThumbs, reactors}}), group, QStringLiteral("Bob"), UiLanguage(language));
    // Checked before indexing, since pills[0] on an empty list would be invalid.
    QCOMPARE(pills.size(), 1);
    QCOMPARE(pills[0].tooltip, tooltip);
    QCOMPARE(pills[0].mine, mine);
    // An empty id gives an empty name, and does not fall back to the peer's.
    QCOMPARE(reactionReactorName(QString(), true, UiLanguage::English, QStringLiteral("Bob")), QString());
}

void TestReactions::heartPresentation_data()
{
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("shown");
    // U+2764 alone may be drawn as a plain text symbol; U+FE0F after it asks for the emoji form.
    const QString bare = QString(QChar(0x2764));
    const QString full = bare + QChar(0xFE0F);
    QTest::newRow("bare heart gets the emoji selector") << bare << full;
    QTest::newRow("emoji heart unchanged") << full << full;
    QTest::newRow("other emoji unchanged") << kFire << kFire;
}

void TestReactions::heartPresentation()
{
    QFETCH(QString, emoji);
    QFETCH(QString, shown);
    QCOMPARE(emojiPresentation(emoji), shown);
}

void TestReactions::clicksReportToTheRow()
{
    KavMessageReactionsRow row;
    row.setReactions(withReactions({{kThumbs, {"me"}}, {kLaugh, {"a", "b"}}}), false, QStringLiteral("Bob"),
                     UiLanguage::English);
    // The height depends on the width and on the pills, so the reactions are set first.
    row.resize(300, row.heightForWidth(300));
    row.show();
    QStringList toggled;
    QStringList details;
    row.setOnToggle([&toggled](const QString &emoji, const QPoint &) { toggled << emoji; });
    row.setOnDetails([&details](const QString &emoji) { details << emoji; });
    // Pill 0 is the laugh with two reactors, although thumbs is stored first; the expected order
    // of toggles follows the pills.
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.pillRect(0).center());
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.pillRect(1).center());
    QCOMPARE(toggled, (QStringList{kLaugh, kThumbs}));
    QTest::mouseClick(&row, Qt::RightButton, {}, row.pillRect(1).center());
    QCOMPARE(details, QStringList{kThumbs});
    // Pills wrap onto a second line when the row is narrow, 4 px apart.
    row.resize(row.pillRect(0).width() + 2, row.heightForWidth(row.pillRect(0).width() + 2));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added before the 4 px gap.
    QCOMPARE(row.pillRect(1).top(), row.pillRect(0).bottom() + 1 + 4);
}

void TestReactions::longPressAsksForDetails_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<int>("movedPx"); // how far the pointer goes while held
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QStringList>("toggled");
    // Taken from the row's own metrics, so the cases stay right at the limit if the hold time
    // changes: hold fires, hold - 1 does not.
    const int hold = KavMessageRowMetrics::kLongPressMs;
    QTest::newRow("held: who reacted, and the release toggles nothing")
        << hold << 0 << QStringList{kLaugh} << QStringList{};
    QTest::newRow("released sooner: a click") << hold - 1 << 0 << QStringList{} << QStringList{kLaugh};
    // Moving 12 px gives up the long press for good, though the full time passes, and the release
    // still counts as a click.
    QTest::newRow("moved while held: no long press, a click") << hold << 12 << QStringList{} << QStringList{kLaugh};
}

void TestReactions::longPressAsksForDetails()
{
    QFETCH(int, heldMs);
    QFETCH(int, movedPx);
    QFETCH(QStringList, details);
    QFETCH(QStringList, toggled);
    // Declared before the row, so it is destroyed after the row that holds a pointer to it.
    varnel::test::ManualClock clock;
    KavMessageReactionsRow row(nullptr, &clock);
    row.setReactions(withReactions({{kLaugh, {"a", "b"}}, {kThumbs, {"me"}}}), false, QStringLiteral("Bob"),
                     UiLanguage::English);
    row.resize(300, row.heightForWidth(300));
    row.show();
    QStringList askedDetails;
    QStringList askedToggles;
    row.setOnToggle([&](const QString &emoji, const QPoint &) { askedToggles << emoji; });
    row.setOnDetails([&](const QString &emoji) { askedDetails << emoji; });
    const QPoint at = row.pillRect(0).center();
    QTest::mousePress(&row, Qt::LeftButton, {}, at);
    // The still cases send no move event at all, not even one of zero length.
    if (movedPx > 0)
        QTest::mouseMove(&row, at + QPoint(movedPx, 0));
    // Time passes between press and release, so a long press fires while the button is down and
    // the release that follows must then stay silent.
    clock.advance(heldMs);
    QTest::mouseRelease(&row, Qt::LeftButton, {}, at + QPoint(movedPx, 0));
    QCOMPARE(askedDetails, details);
    QCOMPARE(askedToggles, toggled);
    // Nothing left running once the press is over.
    QVERIFY(clock.pendingDelays().isEmpty());
}

void TestReactions::addButtonAnswersOnlyWhileShown()
{
    // With motion reduced there might be no half-way opacity to see, so the fade is asked for
    // explicitly.
    KavMotion::setReduced(false);
    KavMessageReactionsRow row;
    row.setReactions(withReactions({{kThumbs, {"me"}}}), false, QStringLiteral("Bob"), UiLanguage::English);
    row.resize(300, row.heightForWidth(300));
    row.show();
    int opened = 0;
    row.setOnOpenPicker([&opened](QWidget *anchor, const QRect &rect) {
        // A failed QVERIFY returns from this lambda only, which skips the count, so the comparison
        // of opened fails too.
        QVERIFY(anchor && rect.isValid());
        ++opened;
    });
    // The rectangle is valid even while the button is hidden; the same place is compared again
    // after hiding.
    const QRect add = row.addRect();
    QVERIFY(add.isValid());
    QCOMPARE(row.addOpacity(), 0.0);
    QTest::mouseClick(&row, Qt::LeftButton, {}, add.center());
    QCOMPARE(opened, 0);
    row.setShowAdd(true);
    // Half of a 120 ms fade: partly opaque after 60 ms, fully after another 60.
    clock_.advance(60);
    QVERIFY(row.addOpacity() > 0 && row.addOpacity() < 1);
    clock_.advance(60);
    QCOMPARE(row.addOpacity(), 1.0);
    QTest::mouseClick(&row, Qt::LeftButton, {}, add.center());
    QCOMPARE(opened, 1);
    // The clock is not advanced after this, so the button must refuse clicks at once, without
    // waiting for a fade to end.
    row.setShowAdd(false);
    QCOMPARE(row.addRect(), add);
    QTest::mouseClick(&row, Qt::LeftButton, {}, add.center());
    QCOMPARE(opened, 1);
    // The setting is shared by the whole process, so it is cleared for the tests that follow.
    KavMotion::setReduced(std::nullopt);
}

void TestReactions::noReactorsNoRow()
{
    KavMessageReactionsRow row;
    row.setReactions(withReactions({{kThumbs, {}}, {kFire, {}}}), false, QStringLiteral("Bob"), UiLanguage::English);
    // Asking for the add button must not bring back a row that has no pills: size, height and
    // button rectangle all stay empty.
    row.setShowAdd(true);
    QCOMPARE(row.sizeHint(), QSize(0, 0));
    QCOMPARE(row.heightForWidth(300), 0);
    QVERIFY(!row.addRect().isValid());
}

QTEST_MAIN(TestReactions)
#include "test_reactions.moc"

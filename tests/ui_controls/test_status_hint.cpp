// The status hint: its tip waits 350 ms of rest, the touch card's placement, and peer text shown
// as text, never as markup.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/controls/kav_status_hint.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <QWindow>

using namespace varnel::ui;
using varnel::test::ManualClock;

namespace {

// Exercises status hints in a shown window by moving and clicking the mouse, while a manual clock
// decides how long the pointer has rested. A test usually builds a Stage, places a hint on it,
// hovers, advances the clock and then asks for the visible tip; touch tests click and look for a
// card among the window's children. Card geometry and the composed titles are plain values and are
// checked from tables without a window. The markup constant stands for text written by a peer,
// which must appear character by character.
const QString kMarkup = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");

// The window owns everything placed on it, so hints go away with the Stage at the end of a test
// and need no delete.
struct Stage {
    QWidget window;
    // Built from the address of window, so it must stay declared after it.
    QWidget *other = new QWidget(&window);

    Stage()
    {
        window.resize(400, 300);
        // Well away from the hint, which place() puts at (40, 40) with a size of 60 by 24, so
        // moving here is a real leave.
        other->setGeometry(300, 200, 40, 40);
        window.show();
        // Mouse events are sent only once the window is exposed.
        QVERIFY(
            varnel::test::waitUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }

    template <typename Hint> Hint *place(Hint *hint)
    {
        hint->setParent(&window);
        hint->setGeometry(40, 40, 60, 24);
        // setParent hides a widget, and a child added to a window already on screen stays hidden
        // until it is shown, so this call comes last.
        hint->show();
        return hint;
    }
};

void hover(QWidget *widget)
{
    // From the window's corner first, so the pointer enters even when it already stood there.
    QTest::mouseMove(widget->window(), QPoint(1, 1));
    QTest::mouseMove(widget, widget->rect().center());
    // Pending events are handled before the caller moves the clock; otherwise the rest time could
    // be advanced before the hint has seen the pointer arrive.
    QVERIFY(varnel::test::settle());
}

} // namespace

class TestStatusHint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tipWaitsForRest_data();
    void tipWaitsForRest();
    void leavingCancelsTheTip();
    void cardPlacement_data();
    void cardPlacement();
    void tapOpensCardInTouchMode();
    void peerTextIsShownLiterally_data();
    void peerTextIsShownLiterally();
    void inlineTitles_data();
    void inlineTitles();

private:
    // Shared by all tests and never set back, so a hint has to measure rest from the moment of
    // entering. It moves only by advance(), which makes 349 and 350 ms exact.
    ManualClock clock_;
};

void TestStatusHint::initTestCase()
{
    varnel::test::loadTestFont();
}

void TestStatusHint::tipWaitsForRest_data()
{
    QTest::addColumn<int>("restMs");
    QTest::addColumn<bool>("shown");
    QTest::newRow("just entered") << 0 << false;
    QTest::newRow("349 ms") << 349 << false;
    // The limit is inclusive: the tip shows at 350 ms, not after it.
    QTest::newRow("350 ms") << 350 << true;
    QTest::newRow("a second") << 1000 << true;
}

void TestStatusHint::tipWaitsForRest()
{
    QFETCH(int, restMs);
    QFETCH(bool, shown);
    Stage stage;
    auto *hint = stage.place(new KavStatusHint(nullptr, nullptr, clock_));
    hint->setMessage(QStringLiteral("Coffee break"));
    hover(hint);
    clock_.advance(restMs);
    QCOMPARE(hint->visibleTip() != nullptr, shown);
    // Read only when a tip is expected, since visibleTip() is null otherwise.
    if (shown)
        QCOMPARE(hint->visibleTip()->text(), QStringLiteral("Coffee break"));
}

void TestStatusHint::leavingCancelsTheTip()
{
    Stage stage;
    auto *hint = stage.place(new KavStatusHint(nullptr, nullptr, clock_));
    hint->setMessage(QStringLiteral("Coffee break"));
    hover(hint);
    clock_.advance(200);
    hover(stage.other);
    // Together with the 200 ms before leaving this is far past 350, so a wait that went on after
    // the pointer left would show its tip here.
    clock_.advance(1000);
    QVERIFY(!hint->visibleTip());

    // A tip that shows goes again when the pointer leaves.
    hover(hint);
    clock_.advance(350);
    QVERIFY(hint->visibleTip());
    hover(stage.other);
    QVERIFY(!hint->visibleTip());
}

void TestStatusHint::cardPlacement_data()
{
    QTest::addColumn<QRect>("element");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("bottomInset");
    QTest::addColumn<QRect>("card");
    // The card's height, the same 50 that cardPlacement passes in.
    const int h = 50;
    // The card is 240 wide and starts 6 px under the element: 100 + 20 + 6 = 126.
    QTest::newRow("below, at the element's left")
        << QRect(100, 100, 40, 20) << QSize(800, 600) << 0 << QRect(100, 126, 240, h);
    QTest::newRow("kept 8 px from the left edge")
        << QRect(2, 100, 40, 20) << QSize(800, 600) << 0 << QRect(8, 126, 240, h);
    // The rightmost place is 800 - 240 - 8 = 552, so an element at 700 has its card pulled back.
    QTest::newRow("kept inside the right edge")
        << QRect(700, 100, 40, 20) << QSize(800, 600) << 0 << QRect(552, 126, 240, h);
    // The right limit would be 200 - 240 - 8 = -48. The left margin wins and the card runs past
    // the right edge.
    QTest::newRow("window narrower than the card")
        << QRect(100, 100, 40, 20) << QSize(200, 600) << 0 << QRect(8, 126, 240, h);
    // Both limits meet: 256 - 240 - 8 = 8.
    QTest::newRow("exactly one card wide plus margins")
        << QRect(100, 100, 40, 20) << QSize(256, 600) << 0 << QRect(8, 126, 240, h);
    // Below needs y + h + 6 + 88 < H - B.
    QTest::newRow("just room below") << QRect(100, 485, 40, 20) << QSize(800, 600) << 0 << QRect(100, 511, 240, h);
    // One pixel lower than the row before: 486 + 20 + 6 + 88 = 600 is not less than 600, while 485
    // gave 599. The room asked for is a fixed 88, not the card's height.
    QTest::newRow("no room below: above, 6 px clear")
        << QRect(100, 486, 40, 20) << QSize(800, 600) << 0 << QRect(100, 486 - 6 - h, 240, h);
    // The sum is 514, which would fit in 600 but not in the 500 left by the inset.
    QTest::newRow("safe area pushes it above")
        << QRect(100, 400, 40, 20) << QSize(800, 600) << 100 << QRect(100, 400 - 6 - h, 240, h);
}

void TestStatusHint::cardPlacement()
{
    QFETCH(QRect, element);
    QFETCH(QSize, window);
    QFETCH(int, bottomInset);
    QFETCH(QRect, card);
    QCOMPARE(statusHintCardGeometry(element, window, bottomInset, 50), card);
}

void TestStatusHint::tapOpensCardInTouchMode()
{
    Stage stage;
    auto *hint = stage.place(new KavStatusHint(nullptr, nullptr, clock_));
    hint->setTouchMode(true);
    hint->setMessage(QStringLiteral("hover text"));
    hint->setTouchText(QStringLiteral("   "));
    hint->setDetail(QStringLiteral("  back soon  "));
    QTest::mouseClick(hint, Qt::LeftButton);
    // Looked up right after the click without waiting, so the card must be created while the click
    // is handled.
    auto *card = stage.window.findChild<KavStatusHintCard *>();
    QVERIFY(card);
    // A blank touch text falls back to the message; the detail is trimmed.
    QCOMPARE(card->textLabel()->text(), QStringLiteral("hover text"));
    QCOMPARE(card->detailLabel()->text(), QStringLiteral("back soon"));
    // The rectangle is the one place() gives the hint. The card's own height is passed because it
    // depends on the text.
    QCOMPARE(card->geometry(), statusHintCardGeometry(QRect(40, 40, 60, 24), stage.window.size(), 0, card->height()));
    // A press outside closes it and goes on to what was pressed.
    QPointer<KavStatusHintCard> guard(card);
    QTest::mouseClick(stage.other, Qt::LeftButton);
    QVERIFY(varnel::test::waitUntil([&] { return guard.isNull(); }));
}

void TestStatusHint::peerTextIsShownLiterally_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup title") << kMarkup << QString() << kMarkup;
    // With no title the description stands alone: neither the stock caption nor a separator is
    // added.
    QTest::newRow("markup description") << QString() << kMarkup << kMarkup;
    // Rich text would turn the entity into a "<" sign.
    QTest::newRow("entity stays an entity") << QStringLiteral("&lt;3") << QString() << QStringLiteral("&lt;3");
}

void TestStatusHint::peerTextIsShownLiterally()
{
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, shown);
    Stage stage;
    auto *icons = stage.place(new KavXStatusInline(UiLanguage::English, nullptr, clock_));
    icons->setStatus(xStatusAssetById(QStringLiteral("status_038")), false, title, description);
    hover(icons);
    clock_.advance(350);
    KavHintTip *tip = icons->visibleTip();
    QVERIFY(tip);
    QCOMPARE(tip->text(), shown);
    QCOMPARE(tip->textFormat(), Qt::PlainText);
    // Laid out as the characters themselves: as wide as the literal text, tags included.
    const int literalWidth = QFontMetrics(tip->font()).horizontalAdvance(shown);
    // Markup that was interpreted would lose its tags and come out narrower. The hint may be wider
    // than the text, so only a lower bound is checked.
    QVERIFY2(tip->sizeHint().width() >= literalWidth,
             qPrintable(QStringLiteral("%1 < %2").arg(tip->sizeHint().width()).arg(literalWidth)));

    icons->setTouchMode(true);
    QTest::mouseClick(icons, Qt::LeftButton);
    auto *card = stage.window.findChild<KavStatusHintCard *>();
    QVERIFY(card);
    for (QLabel *label : {card->textLabel(), card->detailLabel()})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // Title and description can land in different labels, so either one may hold the text, but
    // both must be plain.
    QVERIFY(card->textLabel()->text() == shown || card->detailLabel()->text() == shown);
}

void TestStatusHint::inlineTitles_data()
{
    QTest::addColumn<QString>("xstatus");
    QTest::addColumn<bool>("birthday");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("touchText");
    QTest::addColumn<QString>("detail");
    // How many icons are drawn: one for a known status and one for a birthday.
    QTest::addColumn<int>("icons");
    QTest::newRow("nothing takes no room") << "" << false << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "" << 0;
    QTest::newRow("stock caption") << "status_038" << false << ""
                                   << ""
                                   << "Кава"
                                   << "Кава"
                                   << "" << 1;
    // Both texts are trimmed. Hovering shows them joined by a dash, while the touch card keeps
    // them apart. The title also wins over the birthday caption, though the birthday still adds
    // its icon.
    QTest::newRow("title and description") << "status_038" << true << " Break "
                                           << " back at 3 "
                                           << "Break — back at 3"
                                           << "Break"
                                           << "back at 3" << 2;
    // Compared after trimming, " Break " equals the title, so the card drops it; the hover message
    // keeps both.
    QTest::newRow("detail equal to the title is dropped") << "status_038" << false << "Break"
                                                          << " Break "
                                                          << "Break — Break"
                                                          << "Break"
                                                          << "" << 1;
    QTest::newRow("birthday only") << "" << true << ""
                                   << ""
                                   << "День народження"
                                   << "День народження"
                                   << "" << 1;
    // An id without an asset adds no icon and no caption, which leaves the birthday alone.
    QTest::newRow("unknown id keeps the fallback") << "status_099" << true << ""
                                                   << ""
                                                   << "День народження"
                                                   << "День народження"
                                                   << "" << 1;
}

void TestStatusHint::inlineTitles()
{
    QFETCH(QString, xstatus);
    QFETCH(bool, birthday);
    QFETCH(QString, statusText);
    QFETCH(QString, description);
    QFETCH(QString, message);
    QFETCH(QString, touchText);
    QFETCH(QString, detail);
    QFETCH(int, icons);
    KavXStatusInline inlineIcons(UiLanguage::Ukrainian, nullptr, clock_);
    inlineIcons.setStatus(xStatusAssetById(xstatus), birthday, statusText, description);
    // With nothing to show the widget takes no room at all, instead of the 4 by 24 that the
    // formula below would give for zero icons.
    if (icons == 0) {
        QCOMPARE(inlineIcons.sizeHint(), QSize(0, 0));
        return;
    }
    QCOMPARE(inlineIcons.message(), message);
    QCOMPARE(inlineIcons.touchText(), touchText);
    QCOMPARE(inlineIcons.detail(), detail);
    // Each icon takes 16 px plus 4 px once for the whole row: 20 wide for one icon, 36 for two.
    QCOMPARE(inlineIcons.sizeHint(), QSize(icons * 16 + 4, 24));
}

int main(int argc, char **argv)
{
    // Widgets need a QApplication, so it is created before the test object and, as the earlier
    // local, destroyed after it.
    QApplication app(argc, argv);
    TestStatusHint test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_status_hint.moc"

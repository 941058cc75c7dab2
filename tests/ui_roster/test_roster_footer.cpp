// The roster footer and the status pickers: the connection chip, the own status cards, the
// promotion strip's width rule, the pickers' placement and grid rules, and the SetOwnPresence
// each picker sends on the presence as it was when it opened.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/core/account/own_presence.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_status_pickers.h"
#include "varnel/ui/roster/roster_texts.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

using namespace varnel;
using namespace varnel::ui;

namespace {

// A window with an overlay and the footer at the bottom of a 280-px column.
struct Stage {
    // The source and the event list stand before the window because members are destroyed in
    // reverse order. The window goes first and takes its child widgets with it, while the source
    // pointer and the callback given to the footer still refer to live objects.
    ChatStateSource source;
    QList<ChatEvent> events;
    QWidget window;
    // The window must be declared above this member, since its address is taken in the
    // initialiser. The window then owns the content by Qt parentage, so nothing here deletes it.
    QWidget *content = new QWidget(&window);
    KavOverlay *overlay;
    KavRosterFooter *footer;
    int retries = 0;

    // Builds a connected account, then the widgets over it, then shows the window and waits. The
    // size matters to several tests: the promotion strip, the popup's placement and the grid's
    // height all depend on it.
    explicit Stage(QSize size = {1000, 700})
    {
        // The first state is published before the footer exists, so the footer is built over an
        // account that already has an address and a connection rather than over an empty state.
        ChatState initial;
        initial.ownJid = QStringLiteral("alice@home.example");
        initial.connectionStatus = ConnectionStatus::connected;
        source.publish(initial);
        window.resize(size);
        content->setGeometry(window.rect());
        overlay = new KavOverlay(content);
        footer = new KavRosterFooter({&source, [this](ChatEvent e) { events.append(std::move(e)); }}, content);
        footer->setOnRetry([this] { ++retries; });
        // Content has no layout, so the footer is placed by hand: 160 px high at the bottom. In
        // the default 700 px window its top is at 540, which leaves room for a picker to open
        // above the cards.
        footer->setGeometry(0, size.height() - 160, 280, 160);
        window.show();
        // Clicks and focus need a window that is really on screen. The handle is tested first
        // because a widget has no native window until it is shown.
        QVERIFY(
            varnel::test::waitUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }

    // Copies the current state and swaps only the presence in it, so an address or a connection
    // status published earlier stays. The presence is a shared const object, so a change means a
    // new object rather than an edit of the old one.
    void setPresence(StoredPresence p)
    {
        ChatState next = source.state();
        next.ownPresence = std::make_shared<const StoredPresence>(std::move(p));
        source.publish(next);
    }

    // Needs at least one recorded event, and the newest must be a SetOwnPresence: std::get throws
    // on another alternative of the variant.
    SetOwnPresence lastPresence() const { return std::get<SetOwnPresence>(events.back()); }
};

} // namespace

// Each test builds its own Stage on the stack, acts on the footer or on a picker opened from it,
// and reads the outcome from the footer's accessors or the recorded events. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row. The first tests
// call the pickers' geometry functions directly and need no window.
class TestRosterFooter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    // Qt Test runs this after every row as well as after every plain test. The Stage of that run
    // is gone by then, so what it left pending settles before the next one starts.
    void cleanup() { QVERIFY(varnel::test::settle()); }

    // The margins take 24 px from the window's width: 520 leaves 496, and 700 leaves 676, of which
    // 0.58 is 392.08. For the wide but short window 0.58 of 976 would be 566.08, so the expected
    // 560 pins an upper bound. A window of 20 px would leave -4, which must come out as 0.
    void editorWidth_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<qreal>("width");
        QTest::newRow("narrow window takes all but the margins") << QSizeF(520, 830) << 496.0;
        QTest::newRow("large window") << QSizeF(1600, 1000) << 520.0;
        QTest::newRow("medium shorter side") << QSizeF(700, 650) << 0.58 * 676;
        QTest::newRow("wide but short") << QSizeF(1000, 500) << 560.0;
        QTest::newRow("no room") << QSizeF(20, 400) << 0.0;
    }
    void editorWidth()
    {
        QFETCH(QSizeF, window);
        QFETCH(qreal, width);
        // The widths are products of fractions, so they are compared within a hundredth of a pixel
        // rather than for equality.
        QVERIFY(qAbs(kavXStatusPopupWidth(window, 0) - width) < 0.01);
    }

    // The cells share what the 6 px gaps leave: at 430 eight columns have seven gaps, so (430 -
    // 42) / 8 = 48.5. There are 35 cells, hence 4 rows of nine, 5 of eight or 7 of five. The icon
    // is 0.58 of the cell, 27.84 for 48, but no less than 26: a cell of 35.2 would give 20.42.
    void gridMetrics_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("cell");
        QTest::addColumn<int>("rows");
        QTest::addColumn<qreal>("icon");
        QTest::newRow("480: nine columns of 48") << 480.0 << 9 << 48.0 << 4 << 27.84;
        QTest::newRow("430: eight columns") << 430.0 << 8 << 48.5 << 5 << 28.13;
        QTest::newRow("200: raised to five") << 200.0 << 5 << 35.2 << 7 << 26.0;
        QTest::newRow("600: lowered to nine") << 600.0 << 9 << 61.33 << 4 << 35.57;
        // With no width the five columns still have four gaps to pay for, so the cell is (0 - 24)
        // / 5 = -4.8. The row records that the function does not clamp the cell, while the icon
        // keeps its minimum.
        QTest::newRow("nothing: five") << 0.0 << 5 << -4.8 << 7 << 26.0;
    }
    void gridMetrics()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QFETCH(qreal, cell);
        QFETCH(int, rows);
        QFETCH(qreal, icon);
        // The height limit of 1000 is far above any grid in the table, so it does not come into
        // these figures.
        const KavXStatusGridMetrics m = kavXStatusGridMetrics(width, 1000);
        QCOMPARE(m.columns, columns);
        QVERIFY(qAbs(m.cellSize - cell) < 0.01);
        QCOMPARE(m.rows, rows);
        QVERIFY(qAbs(m.iconSize - icon) < 0.01);
        QCOMPARE(m.gap, 6.0);
    }

    // For a window 830 high the limit is 0.46 * 830 = 381.8, which is less than 830 - 280 = 550.
    // Four rows of 48 with three gaps of 6 need 210, so the viewport takes the content's height
    // and nothing is left to scroll.
    void gridOfNarrowWindowDoesNotScroll()
    {
        const qreal limit = kavXStatusGridMaxHeight(830);
        QVERIFY(qAbs(limit - 381.8) < 0.01);
        const KavXStatusGridMetrics m = kavXStatusGridMetrics(480, limit);
        QCOMPARE(m.contentHeight, 210.0);
        QCOMPARE(m.viewportHeight, 210.0);
    }

    // The popup is 212 wide and ends 8 px above its anchor: with the anchor at 600 and a height of
    // 300 its top is 600 - 8 - 300 = 292. Its left edge follows the anchor but stays 8 px inside
    // the window.
    void anchoredPlacement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("preferred");
        QTest::addColumn<QRect>("box");
        // The anchor's own width of 200 has no effect on the popup's 212.
        QTest::newRow("above the card") << QRect(8, 600, 200, 56) << QSize(1000, 700) << 300 << QRect(8, 292, 212, 300);
        // Only 22 px are free above this anchor once the gap is taken off. The popup still gets
        // 120, so its top is at -98, beyond the window's upper edge.
        QTest::newRow("anchor near the top keeps 120")
            << QRect(40, 30, 200, 56) << QSize(1000, 700) << 300 << QRect(40, 22 - 120, 212, 120);
        // The rightmost allowed position is 1920 - 212 - 8 = 1700. The height stays at the
        // preferred 100, so the 120 of the row above is not a minimum for a popup that asks for
        // less.
        QTest::newRow("anchor far right is clamped")
            << QRect(1900, 900, 10, 10) << QSize(1920, 1000) << 100 << QRect(1700, 792, 212, 100);
        // Here the right limit would be 200 - 212 - 8 = -20. The left margin of 8 wins over it,
        // and the popup runs past the right edge instead of starting outside the window.
        QTest::newRow("window narrower than the popup")
            << QRect(100, 500, 50, 50) << QSize(200, 600) << 100 << QRect(8, 392, 212, 100);
    }
    void anchoredPlacement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QSize, window);
        QFETCH(int, preferred);
        QFETCH(QRect, box);
        QCOMPARE(kavAnchoredStatusPopupRect(anchor, window, preferred), box);
    }

    // The mode travels as an int, so the table needs no metatype for the enum and a failed
    // comparison prints a number.
    void connectChip_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("mode");
        QTest::newRow("idle") << false << false << int(KavRosterFooter::ChipMode::Hidden);
        QTest::newRow("connecting: spinner") << true << false << int(KavRosterFooter::ChipMode::Spinner);
        QTest::newRow("error: retry") << false << true << int(KavRosterFooter::ChipMode::Retry);
        QTest::newRow("both: the retry link wins") << true << true << int(KavRosterFooter::ChipMode::Retry);
    }
    void connectChip()
    {
        QFETCH(bool, connecting);
        QFETCH(bool, error);
        QFETCH(int, mode);
        Stage stage;
        stage.footer->setConnection(connecting, error ? std::optional<QString>("socket closed") : std::nullopt);
        QCOMPARE(int(stage.footer->chipMode()), mode);
        // Hidden must keep the value 0 for this comparison to hold. isVisibleTo asks whether the
        // chip would show if the footer did, so it gives an answer without waiting.
        QCOMPARE(stage.footer->connectChip()->isVisibleTo(stage.footer), mode != 0);
        QWidget *chip = stage.footer->connectChip();
        if (mode == int(KavRosterFooter::ChipMode::Retry)) {
            // The click needs the chip to be really visible, which is a stronger condition than
            // the isVisibleTo above.
            QVERIFY(varnel::test::waitUntil([&] { return chip->isVisible(); }));
            QTest::mouseClick(chip, Qt::LeftButton);
            QCOMPARE(stage.retries, 1);
            // The link is a button that the keyboard reaches and a screen reader names.
            QVERIFY(chip->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(chip);
            QVERIFY(read);
            QCOMPARE(read->role(), QAccessible::Button);
            QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Couldn't reach the server — retry"));
            chip->setFocus(Qt::TabFocusReason);
            // The count goes on from the mouse click, so 2 means that the key ran the same
            // callback exactly once more.
            QTest::keyClick(chip, Qt::Key_Return);
            QCOMPARE(stage.retries, 2);
            // The link speaks the interface's language, and changes with it.
            stage.footer->setLanguage(UiLanguage::Ukrainian);
            // The same accessible interface is read again after the switch: the name has to follow
            // the language without the chip being built anew.
            QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Не вдалося зв'язатися з сервером — повторити"));
            stage.footer->setLanguage(UiLanguage::Russian);
            QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Не удалось связаться с сервером — повторить"));
        } else if (mode == int(KavRosterFooter::ChipMode::Spinner)) {
            // The spinner is no button: a click retries nothing.
            QVERIFY(varnel::test::waitUntil([&] { return chip->isVisible(); }));
            QTest::mouseClick(chip, Qt::LeftButton);
            QCOMPARE(stage.retries, 0);
            QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
        }
    }

    void connectChipFollowsTheTheme_data()
    {
        QTest::addColumn<bool>("error");
        QTest::newRow("spinner") << false;
        QTest::newRow("retry link") << true;
    }
    // The pill under the spinner is drawn once per look and kept for the spinner's frames; a new
    // theme draws it anew, and the old theme back brings back the same picture.
    void connectChipFollowsTheTheme()
    {
        QFETCH(bool, error);
        // Pictures taken at different moments are compared whole below, so a moving arc would make
        // them differ with no change of theme.
        KavMotion::setReduced(true); // the spinner's arc stands still
        KavThemeController::instance().setDark(false, false);
        Stage stage;
        stage.footer->setConnection(true, error ? std::optional<QString>("socket closed") : std::nullopt);
        QWidget *chip = stage.footer->connectChip();
        QVERIFY(varnel::test::waitUntil([&] { return chip->isVisible(); }));
        const QImage light = chip->grab().toImage();
        KavThemeController::instance().setDark(true, false);
        const QImage dark = chip->grab().toImage();
        KavThemeController::instance().setDark(false, false);
        const QImage lightAgain = chip->grab().toImage();
        // The override is lifted before the comparisons, because a failed QCOMPARE leaves the
        // function at once and would keep motion reduced for the tests that follow.
        KavMotion::setReduced(std::nullopt);
        QCOMPARE(lightAgain, light);
        // On the pill's middle row, left of the spinner or the link: its fill, not the arc or the text.
        const QPoint fill(chip->width() / 5, chip->height() / 2);
        // Equal light pictures alone would also pass if the chip ignored the theme, so one pixel
        // of the fill must differ in the dark one. A fifth of the width at half the height lies
        // within the pill but short of what is drawn in its middle.
        QVERIFY(dark.pixel(fill) != light.pixel(fill));
    }

    // The two cards are independent. A stored title or pictogram leaves the status card at "Set a
    // status", and a standard status leaves the x-status card alone. The name is the part of the
    // address before the @, or "Varnel" when there is no address.
    void ownCards_data()
    {
        QTest::addColumn<QString>("ownJid");
        QTest::addColumn<StoredPresence>("presence");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statusTip");
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<QString>("xTip");
        QTest::newRow("nothing stored") << QString() << StoredPresence{} << "Varnel"
                                        << "Set a status"
                                        << "Status: Set a status" << QStringList{kXStatusUnsetAsset}
                                        << "X-status: not set";
        StoredPresence birthday;
        // A birthday with no pictogram shows the birthday icon by itself; the "not set" icon is
        // absent because the card has something to show.
        birthday.birthday = true;
        birthday.standardId = QStringLiteral("away");
        QTest::newRow("birthday only") << "alice@home.example" << birthday << "alice"
                                       << stdStatusLabel(UiLanguage::English, "away")
                                       << "Status: " + stdStatusLabel(UiLanguage::English, "away")
                                       << QStringList{kBirthdayAsset} << "Birthday";
        StoredPresence coffee;
        coffee.xstatusId = QStringLiteral("status_038");
        // The title carries markup on purpose: the tip text must return it unchanged, while the
        // card's real tooltip must not contain it as a tag.
        coffee.xStatus = QStringLiteral("<b>espresso</b>");
        QTest::newRow("pictogram with a title")
            << "alice@home.example" << coffee << "alice"
            << "Set a status"
            << "Status: Set a status" << QStringList{xStatusAssetById("status_038")->assetPath()} << "<b>espresso</b>";
    }
    void ownCards()
    {
        QFETCH(QString, ownJid);
        QFETCH(StoredPresence, presence);
        Stage stage;
        ChatState next = stage.source.state();
        // The table writes a missing address as an empty string; the state wants an empty optional
        // for it.
        next.ownJid = ownJid.isEmpty() ? std::nullopt : std::optional<QString>(ownJid);
        stage.source.publish(next);
        // This comes after the address is published, since setPresence starts from the source's
        // current state and so carries that address on.
        stage.setPresence(presence);
        QTEST(stage.footer->ownName(), "name");
        QTEST(stage.footer->statusText(), "status");
        QTEST(stage.footer->statusCardTip(), "statusTip");
        QTEST(stage.footer->xStatusIcons(), "icons");
        QTEST(stage.footer->xStatusCardTip(), "xTip");
        // With no standard status stored, a connected account shows the online icon although its
        // text asks for a status.
        if (!presence.standardId)
            QCOMPARE(stage.footer->statusIcon(), standardStatusIcon("online"));
        // Tool tips are plain text: the markup of a title is shown, not applied.
        QVERIFY(!stage.footer->xStatusCard()->toolTip().contains("<b>"));
    }

    // The chosen status is what others see only while connected: without a connection the own
    // dot is the offline one and its tip says that what is sent now waits.
    void ownStatusShowsTheConnection_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("offline");
        QTest::newRow("connected") << int(ConnectionStatus::connected) << false;
        QTest::newRow("connecting") << int(ConnectionStatus::connecting) << true;
        QTest::newRow("disconnected") << int(ConnectionStatus::disconnected) << true;
    }
    void ownStatusShowsTheConnection()
    {
        QFETCH(int, status);
        QFETCH(bool, offline);
        Stage stage;
        StoredPresence away;
        away.standardId = QStringLiteral("away");
        stage.setPresence(away);
        // The copy is taken after setPresence, so the stored "away" stays and the connection is
        // the one thing that changes.
        ChatState next = stage.source.state();
        next.connectionStatus = ConnectionStatus(status);
        stage.source.publish(next);
        const QString label = stdStatusLabel(UiLanguage::English, "away");
        QCOMPARE(stage.footer->statusText(), offline ? QStringLiteral("Not connected") : label);
        QCOMPARE(stage.footer->statusIcon(),
                 offline ? standardStatusIcon("offline") : standardIconById(QStringLiteral("away")));
        const QString tip =
            (offline ? QStringLiteral("Not connected: messages will go when the connection is back. ") : QString()) +
            QStringLiteral("Status: ") + label;
        QCOMPARE(stage.footer->statusCardTip(), tip);
        // A screen reader gets the whole tip as the card's name, the warning about waiting
        // messages included.
        QCOMPARE(QAccessible::queryAccessibleInterface(stage.footer->statusCard())->text(QAccessible::Name), tip);
    }

    // The two widths stand on either side of the limit, so a slip from "at least 768" to "more
    // than 768" fails the first row.
    void promoFollowsWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        QTest::newRow("768 shows the strip") << 768 << true;
        QTest::newRow("767 hides it") << 767 << false;
    }
    void promoFollowsWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, shown);
        Stage stage(QSize(width, 600));
        // An empty optional hands the decision to the window's width. An explicit false hides the
        // strip at any width, which is why it is checked in both rows.
        stage.footer->setShowPromo(std::nullopt);
        QCOMPARE(stage.footer->promoVisible(), shown);
        stage.footer->setShowPromo(false);
        QVERIFY(!stage.footer->promoVisible());
    }

    // Choosing a standard status sends the whole presence, not just the new id, so the other four
    // fields have to come back from the picker's snapshot. All of them are filled here, so that a
    // dropped one shows.
    void standardPickerSendsChoiceOverSnapshot()
    {
        Stage stage;
        StoredPresence p;
        p.standardId = QStringLiteral("dnd");
        p.xStatus = QStringLiteral("Deep work");
        p.birthday = true;
        p.xstatusId = QStringLiteral("status_020");
        p.xstatusDesc = QStringLiteral("until five");
        stage.setPresence(p);
        QTest::mouseClick(stage.footer->statusCard(), Qt::LeftButton);
        KavRoute *route = stage.overlay->top();
        QVERIFY(route);
        auto *popup = route->content()->findChild<KavStdStatusPopup *>();
        QVERIFY(popup);
        QCOMPARE(popup->selectedId(), QStringLiteral("dnd"));
        // Just above the card, 212 wide.
        const QWidget *frame = popup->parentWidget()->parentWidget()->parentWidget()->parentWidget();
        const QRect box(frame->mapTo(stage.content, QPoint()), frame->size());
        const QRect card(stage.footer->statusCard()->mapTo(stage.content, QPoint()),
                         stage.footer->statusCard()->size());
        QCOMPARE(box.width(), 212);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
        // The 8 px between that edge and the card is the gap that the placement table expects.
        QCOMPARE(box.bottom() + 1, card.top() - 8);
        // Another publish before the pick does not change what goes back.
        StoredPresence later = p;
        later.xStatus = QStringLiteral("changed meanwhile");
        stage.setPresence(later);
        QWidget *away = popup->rowFor(QStringLiteral("away"));
        QVERIFY(varnel::test::waitUntil([&] { return away->isVisible(); }));
        QTest::mouseClick(away, Qt::LeftButton);
        QCOMPARE(stage.events.size(), 1);
        // The title is still "Deep work": a picker that read the live state at the click would
        // send "changed meanwhile" here. The status alone is replaced.
        QCOMPARE(stage.lastPresence(), (SetOwnPresence{QStringLiteral("away"), QStringLiteral("Deep work"), true,
                                                       QStringLiteral("status_020"), QStringLiteral("until five")}));
        QVERIFY(!route->isOpen());
    }

    // The cards are buttons: Tab reaches them, Enter or Space opens their picker, and assistive
    // technology reads the tooltip's words rather than its markup.
    void cardsOpenTheirPickersFromTheKeyboard_data()
    {
        QTest::addColumn<bool>("xCard");
        QTest::addColumn<int>("key");
        QTest::newRow("status, Enter") << false << int(Qt::Key_Return);
        QTest::newRow("status, Space") << false << int(Qt::Key_Space);
        QTest::newRow("x-status, Enter") << true << int(Qt::Key_Return);
    }
    void cardsOpenTheirPickersFromTheKeyboard()
    {
        QFETCH(bool, xCard);
        QFETCH(int, key);
        Stage stage;
        StoredPresence p;
        // The title with markup is needed for the check of the accessible description, which must
        // hold no angle bracket.
        p.xstatusId = QStringLiteral("status_038");
        p.xStatus = QStringLiteral("<b>espresso</b>");
        stage.setPresence(p);
        QWidget *card = xCard ? stage.footer->xStatusCard() : stage.footer->statusCard();
        QVERIFY(card->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(card);
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::Button);
        QCOMPARE(read->text(QAccessible::Name), xCard ? stage.footer->xStatusCardTip() : stage.footer->statusCardTip());
        QVERIFY(!read->text(QAccessible::Description).contains(QLatin1Char('<')));
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // first and the focus is waited for before the key is sent.
        stage.window.activateWindow();
        card->setFocus(Qt::TabFocusReason);
        QVERIFY(varnel::test::waitUntil([&] { return card->hasFocus(); }));
        QTest::keyClick(card, Qt::Key(key));
        KavRoute *route = stage.overlay->top();
        QVERIFY(route && route->isOpen());
        // Both cards open a route on the same overlay, so the type of the popup inside tells
        // whether the right card answered.
        if (xCard)
            QVERIFY(route->content()->findChild<KavXStatusPopup *>());
        else
            QVERIFY(route->content()->findChild<KavStdStatusPopup *>());
    }

    // The popup sits over the footer's column at the lower left, so a press at (900, 20) in a
    // window of 1000 by 700 lands on the route's content and well outside the popup.
    void pressOutsideClosesWithoutResult()
    {
        Stage stage;
        KavRoute *route = stage.footer->openStandardPicker();
        QVERIFY(route && route->isOpen());
        QTest::mouseClick(route->content(), Qt::LeftButton, {}, QPoint(900, 20));
        QVERIFY(!route->isOpen());
        QVERIFY(stage.events.isEmpty());
    }

    // The stored title is the stock word for this pictogram in Ukrainian, while the footer speaks
    // English. It is still taken for a stock title and left out of the field, so the user does not
    // have to delete it before typing one.
    void editorStartsWithoutStockTitle()
    {
        Stage stage;
        StoredPresence p;
        p.xstatusId = QStringLiteral("status_038");
        p.xStatus = QString::fromUtf8("Кава");
        stage.setPresence(p);
        KavRoute *route = stage.footer->openXStatusPicker();
        QVERIFY(route);
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(editor);
        QCOMPARE(editor->titleField()->text(), QString());
        QCOMPARE(editor->active()->id, QStringLiteral("status_038"));
        // The title field can be used because a pictogram is active; without one it is disabled.
        QVERIFY(editor->titleField()->isEnabled());
    }

    // Without a pictogram there is no title either: both go out empty, while the status, the
    // birthday and the description are still sent.
    void editorOkWithNoIcon()
    {
        Stage stage;
        StoredPresence p;
        p.standardId = QStringLiteral("away");
        p.xstatusId = QStringLiteral("status_020");
        p.xStatus = QStringLiteral("reading");
        stage.setPresence(p);
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        // The cells' rectangles follow from the grid's width, so the grid must have been laid out
        // before cellRect gives a point worth clicking.
        QVERIFY(varnel::test::waitUntil([&] { return editor->grid()->isVisible() && editor->grid()->width() > 0; }));
        // Cells count from 0 and the pictograms come first, so 34 is the last of the 35 cells, the
        // one for no icon.
        QTest::mouseClick(editor->grid(), Qt::LeftButton, {}, editor->cellRect(34).center());
        QVERIFY(!editor->active());
        QVERIFY(!editor->titleField()->isEnabled());
        QCOMPARE(editor->titleField()->text(), QStringLiteral("reading")); // kept, not sent
        // The spaces around the text are there to be trimmed: "back soon" is what goes out.
        editor->descriptionField()->setText(QStringLiteral("  back soon  "));
        QTest::mouseClick(editor->birthdayRow(), Qt::LeftButton);
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        QCOMPARE(stage.events.size(), 1);
        QCOMPARE(stage.lastPresence(), (SetOwnPresence{QStringLiteral("away"), std::nullopt, true, std::nullopt,
                                                       QStringLiteral("back soon")}));
        QVERIFY(!route->isOpen());
    }

    void editorPicksCellAndSavesTitle()
    {
        Stage stage;
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(varnel::test::waitUntil([&] { return editor->grid()->isVisible() && editor->grid()->width() > 0; }));
        QVERIFY(!editor->active());
        // Cell 0 stands for the first entry of xStatusAssets(), so the grid keeps the order of
        // that list.
        QTest::mouseClick(editor->grid(), Qt::LeftButton, {}, editor->cellRect(0).center());
        QCOMPARE(editor->active()->id, xStatusAssets()[0].id);
        editor->titleField()->setText(QStringLiteral(" on a train "));
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        // Nothing was stored, so the status is sent as an empty optional. The untouched
        // description also goes out empty, not as an empty string, and the title has lost its
        // outer spaces.
        QCOMPARE(stage.lastPresence(), (SetOwnPresence{std::nullopt, QStringLiteral("on a train"), false,
                                                       xStatusAssets()[0].id, std::nullopt}));
    }

    // The birthday check is one control: a click on it, or Space or Return while it has the
    // keyboard, turns it over, and a screen reader hears its label and its mark.
    void editorBirthdayCheck_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("turns");
        QTest::newRow("a click on the label") << "click" << true;
        QTest::newRow("Space") << "space" << true;
        QTest::newRow("Return") << "return" << true;
        QTest::newRow("a press in the gap above it") << "gap" << false;
    }
    void editorBirthdayCheck()
    {
        QFETCH(QString, how);
        QFETCH(bool, turns);
        Stage stage;
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QWidget *row = editor->birthdayRow();
        QVERIFY(varnel::test::waitUntil([&] { return row->isVisible() && row->height() > 0; }));
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(row);
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::CheckBox);
        QCOMPARE(read->text(QAccessible::Name), roster_text::kBalloon.in(UiLanguage::English));
        QVERIFY(read->state().checkable);
        QVERIFY(!read->state().checked);
        QVERIFY(!editor->birthday());
        // Each action is done twice. With turns true the expected states are true and then false,
        // so the second press must undo the first; in the gap both are false. The accessible state
        // is read again after each press and has to agree with the editor.
        for (const bool expected : {turns, false}) {
            if (how == u"click") {
                // The row's widget includes the gap above the label, so the height of the click
                // decides: two pixels from the bottom is on the label, one pixel from the top is
                // in the gap.
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() - 2));
            } else if (how == u"gap") {
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 1));
            } else {
                row->setFocus(Qt::TabFocusReason);
                QTest::keyClick(row, how == u"space" ? Qt::Key_Space : Qt::Key_Return);
            }
            QCOMPARE(editor->birthday(), expected);
            QCOMPARE(bool(read->state().checked), expected);
        }
    }

    // A focused OK or Cancel answers Return as a click does.
    void editorButtonsAnswerReturn_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("events");
        QTest::newRow("OK saves") << true << 1;
        QTest::newRow("Cancel sends nothing") << false << 0;
    }
    // Both rows make the same edits first, so Cancel has something to throw away. Either button
    // closes the route.
    void editorButtonsAnswerReturn()
    {
        QFETCH(bool, ok);
        QFETCH(int, events);
        Stage stage;
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(varnel::test::waitUntil([&] { return editor->grid()->isVisible() && editor->grid()->width() > 0; }));
        QTest::mouseClick(editor->grid(), Qt::LeftButton, {}, editor->cellRect(0).center());
        editor->titleField()->setText(QStringLiteral("on a train"));
        // keyClick delivers the key to the given button itself, so the test does not have to move
        // the focus there.
        QTest::keyClick(ok ? editor->okButton() : editor->cancelButton(), Qt::Key_Return);
        QCOMPARE(int(stage.events.size()), events);
        if (ok)
            QCOMPARE(stage.lastPresence(), (SetOwnPresence{std::nullopt, QStringLiteral("on a train"), false,
                                                           xStatusAssets()[0].id, std::nullopt}));
        QVERIFY(!route->isOpen());
    }

    // The editor's grid stands in a box no taller than its window allows (at most 46 % of the
    // window and 280 px less than it); a taller grid scrolls in it, and every cell stays reachable.
    void editorGridKeepsToTheWindow_data()
    {
        QTest::addColumn<QSize>("opened");
        QTest::addColumn<QSize>("resized");
        QTest::addColumn<int>("boxHeight"); // 0: the grid's whole height
        QTest::newRow("tall window shows the whole grid") << QSize(1000, 830) << QSize() << 0;
        QTest::newRow("short window bounds the grid") << QSize(1000, 460) << QSize() << 180;
        QTest::newRow("window made short while open") << QSize(1000, 830) << QSize(1000, 460) << 180;
        QTest::newRow("window made tall while open") << QSize(1000, 460) << QSize(1000, 830) << 0;
    }
    void editorGridKeepsToTheWindow()
    {
        QFETCH(QSize, opened);
        QFETCH(QSize, resized);
        QFETCH(int, boxHeight);
        Stage stage(opened);
        StoredPresence p;
        // A pictogram is active from the start, so the check at the end can only pass if the click
        // on the last cell took effect.
        p.xstatusId = xStatusAssets()[0].id;
        stage.setPresence(p);
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(editor);
        if (resized.isValid()) {
            // The popup gets laid out at the first size before the change, so the row tests an
            // adjustment and not just a first layout at the new size.
            QVERIFY(varnel::test::settle());
            stage.window.resize(resized);
            // Content is not in a layout and does not follow the window, so its new geometry is
            // set by hand.
            stage.content->setGeometry(stage.window.rect());
        }
        QWidget *box = editor->gridBox();
        QWidget *grid = editor->grid();
        QScrollBar *bar = editor->gridScrollBar();
        const bool bounded = boxHeight > 0;
        QVERIFY(varnel::test::waitUntil([&] {
            // A bounded grid leaves the bar a lane of its own: no cell lies under it.
            const bool widthFits =
                bounded ? grid->geometry().right() < bar->geometry().left() : grid->width() == box->width();
            return box->isVisible() && box->width() > 0 && widthFits &&
                   box->height() == (bounded ? boxHeight : grid->height()) && bar->isVisible() == bounded;
        }));
        QVERIFY(grid->height() > 180); // four rows of cells, whatever the popup's width

        // The wheel over the grid scrolls it down to its last run, "No icon" at its end.
        for (int i = 0; i < 20 && bounded && bar->value() < bar->maximum(); ++i) {
            // The point is mapped anew for each notch, because the grid moves under the box and
            // the box's centre falls on another place in it.
            const QPointF at = grid->mapFromGlobal(box->mapToGlobal(box->rect().center()));
            QWheelEvent wheel(at, box->mapToGlobal(box->rect().center()), {}, QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid, &wheel);
        }
        const QRect noIcon = editor->cellRect(34);
        // cellRect is in the grid's coordinates. Mapped to the box, the whole cell has to lie
        // inside it, so a scroll range a few pixels short would fail.
        QVERIFY(box->rect().contains(QRect(grid->mapTo(box, noIcon.topLeft()), noIcon.size())));
        QTest::mouseClick(grid, Qt::LeftButton, {}, noIcon.center());
        QVERIFY(!editor->active());
    }

    // Two editors are opened in turn over the same presence. Cancel comes first, so the empty
    // event list shows that it sent nothing, and the single event afterwards belongs to Reset.
    void cancelSendsNothingAndResetClears()
    {
        Stage stage;
        StoredPresence p;
        p.standardId = QStringLiteral("dnd");
        p.birthday = true;
        p.xstatusId = QStringLiteral("status_020");
        stage.setPresence(p);
        KavRoute *route = stage.footer->openXStatusPicker();
        auto *editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(varnel::test::waitUntil([&] { return editor->cancelButton()->isVisible(); }));
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        QVERIFY(stage.events.isEmpty());
        QVERIFY(!route->isOpen());
        // The first route is closed but may still have work pending; this lets it finish before
        // another one opens on the same overlay.
        QVERIFY(varnel::test::settle());

        route = stage.footer->openXStatusPicker();
        editor = route->content()->findChild<KavXStatusPopup *>();
        QVERIFY(varnel::test::waitUntil([&] { return editor->resetButton()->isVisible(); }));
        QTest::mouseClick(editor->resetButton(), Qt::LeftButton);
        QCOMPARE(stage.events.size(), 1);
        // Reset sends at once, with no OK. It clears the pictogram, the title, the birthday and
        // the description but leaves "dnd", which belongs to the other picker.
        QCOMPARE(stage.lastPresence(),
                 (SetOwnPresence{QStringLiteral("dnd"), std::nullopt, false, std::nullopt, std::nullopt}));
        QVERIFY(!route->isOpen());
    }
};

// The application object must exist before the tests create widgets. qExec returns the number of
// failed tests, so the exit code is 0 only when all pass.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestRosterFooter test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_roster_footer.moc"

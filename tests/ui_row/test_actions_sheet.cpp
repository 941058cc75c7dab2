// The actions sheet of a handset layout: which tiles the flags give, in which order and look, in
// each language; a tile closes the sheet before its action runs, and runs it once; Escape and a
// press outside close it with no action; the call completes once the sheet has closed.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/row/kav_message_actions_sheet.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

// One bit each, so the flags can be combined. Forward has none because the sheet offers it in
// every case.
enum Flag { kCopy = 1, kDelete = 2, kEdit = 4 };

// Which handler ran, and whether the sheet was still open when it did.
struct Calls {
    // A handler that ran while the sheet was open is recorded with a suffix, so comparing with the
    // plain name checks both which handler ran and that the sheet had closed first.
    QStringList ran;
    KavOverlay *overlay = nullptr;

    // The returned function keeps a pointer to this object, so Calls must outlive the sheet. It
    // also reads the overlay, so without one it must not be run.
    std::function<void()> recorder(const QString &name)
    {
        return [this, name] { ran << name + (overlay->depth() == 0 ? QString() : QStringLiteral(" (sheet open)")); };
    }
};

struct Window {
    Window()
    {
        widget.resize(700, 600);
        // The overlay belongs to the widget as its child and is deleted with it.
        overlay = new KavOverlay(&widget);
        widget.show();
    }
    QWidget widget;
    KavOverlay *overlay = nullptr;
};

// The sheet is up as soon as this returns; the task finishes when it has closed. The handlers go
// in as copy, delete, edit, forward, which is not the order of the tiles.
QCoro::Task<> open(QWidget *context, Calls &calls, int flags, UiLanguage language = UiLanguage::English)
{
    return showKavMessageActionsSheet(context, calls.recorder(QStringLiteral("copy")),
                                      calls.recorder(QStringLiteral("delete")), calls.recorder(QStringLiteral("edit")),
                                      calls.recorder(QStringLiteral("forward")), flags & kCopy, flags & kDelete,
                                      flags & kEdit, language);
}

// Gives null when nothing is open or when the top route holds something other than this sheet.
KavMessageActionsSheet *sheetOf(KavOverlay *overlay)
{
    return overlay->top() ? qobject_cast<KavMessageActionsSheet *>(overlay->top()->content()) : nullptr;
}

} // namespace

class TestActionsSheet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void tilesFollowTheFlags_data();
    void tilesFollowTheFlags();
    void tileClosesTheSheetThenActsOnce_data();
    void tileClosesTheSheetThenActsOnce();
    void dismissedSheetRunsNothing_data();
    void dismissedSheetRunsNothing();
    void noOverlayCompletesAtOnce();
};

// The tiles keep the order Forward, Copy, Edit, Delete, and a missing flag drops its tile without
// moving the others about: flags 6 (delete and edit) give Forward, Edit, Delete.
void TestActionsSheet::tilesFollowTheFlags_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("icons");
    QTest::newRow("own message with text")
        << (kCopy | kDelete | kEdit) << int(UiLanguage::English) << QStringList{"Forward", "Copy", "Edit", "Delete"}
        << QStringList{"forward", "copy", "pencil", "trash-2"};
    // A single flag is an enum value and needs the cast to match the int column; flags joined with
    // | are ints already.
    QTest::newRow("peer message with text")
        << int(kCopy) << int(UiLanguage::English) << QStringList{"Forward", "Copy"} << QStringList{"forward", "copy"};
    QTest::newRow("own message without text")
        << (kDelete | kEdit) << int(UiLanguage::English) << QStringList{"Forward", "Edit", "Delete"}
        << QStringList{"forward", "pencil", "trash-2"};
    QTest::newRow("peer nudge: Forward alone")
        << 0 << int(UiLanguage::English) << QStringList{"Forward"} << QStringList{"forward"};
    QTest::newRow("Russian") << (kCopy | kDelete | kEdit) << int(UiLanguage::Russian)
                             << QStringList{"Переслать", "Копировать", "Изменить", "Удалить"}
                             << QStringList{"forward", "copy", "pencil", "trash-2"};
    QTest::newRow("Ukrainian") << (kCopy | kDelete | kEdit) << int(UiLanguage::Ukrainian)
                               << QStringList{"Переслати", "Копіювати", "Редагувати", "Видалити"}
                               << QStringList{"forward", "copy", "pencil", "trash-2"};
}

void TestActionsSheet::tilesFollowTheFlags()
{
    QFETCH(int, flags);
    QFETCH(int, language);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, icons);
    Window window;
    Calls calls{{}, window.overlay};
    QCoro::Task<> sheet = open(&window.widget, calls, flags, UiLanguage(language));
    QCOMPARE(window.overlay->depth(), 1);
    QCOMPARE(window.overlay->top()->kind(), KavRouteKind::Sheet);
    KavMessageActionsSheet *view = sheetOf(window.overlay);
    QVERIFY(view);
    QStringList shownLabels, shownIcons;
    // Starts below zero so that a first tile at the very top of the sheet passes too.
    int top = -1;
    for (KavMessageActionTile *tile : view->tiles()) {
        shownLabels << tile->text();
        shownIcons << tile->icon();
        // Only Delete is drawn as destructive.
        QCOMPARE(tile->destructive(), tile->icon() == u"trash-2");
        // The tiles stand one under another, stretched across the sheet.
        QVERIFY(tile->geometry().top() > top);
        top = tile->geometry().top();
        QCOMPARE(tile->width(), view->width() - 2 * KavMessageActionsSheetMetrics::kPad);
    }
    QCOMPARE(shownLabels, labels);
    QCOMPARE(shownIcons, icons);
    // The sheet sits on the window's bottom edge.
    QCOMPARE(view->geometry().bottom(), window.overlay->rect().bottom());
    // The task ends only when the sheet closes, so the sheet is dismissed before waiting for it.
    window.overlay->handleEscape();
    varnel::test::await(sheet);
}

void TestActionsSheet::tileClosesTheSheetThenActsOnce_data()
{
    // The index counts tiles with all three flags set, as the test opens the sheet, so 3 is
    // Delete.
    QTest::addColumn<int>("tile");
    QTest::addColumn<QString>("handler");
    QTest::newRow("Forward") << 0 << QStringLiteral("forward");
    QTest::newRow("Copy") << 1 << QStringLiteral("copy");
    QTest::newRow("Edit") << 2 << QStringLiteral("edit");
    // No second click here: one tap deletes.
    QTest::newRow("Delete at once") << 3 << QStringLiteral("delete");
}

void TestActionsSheet::tileClosesTheSheetThenActsOnce()
{
    QFETCH(int, tile);
    QFETCH(QString, handler);
    Window window;
    Calls calls{{}, window.overlay};
    QCoro::Task<> sheet = open(&window.widget, calls, kCopy | kDelete | kEdit);
    KavMessageActionsSheet *view = sheetOf(window.overlay);
    QVERIFY(view);
    QTest::mouseClick(view->tiles().at(tile), Qt::LeftButton);
    // Checked right after the click, with no event loop in between: the sheet closes and the
    // action runs within the click itself.
    QCOMPARE(calls.ran, QStringList{handler});
    QCOMPARE(window.overlay->depth(), 0);
    varnel::test::await(sheet);
    // Nothing runs again once the sheet is gone.
    QVERIFY(varnel::test::settle());
    QCOMPARE(calls.ran, QStringList{handler});
}

void TestActionsSheet::dismissedSheetRunsNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("press outside") << false;
}

void TestActionsSheet::dismissedSheetRunsNothing()
{
    QFETCH(bool, escape);
    Window window;
    // The key and the press are sent through the window as a user would, so it has to be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&window.widget));
    Calls calls{{}, window.overlay};
    QCoro::Task<> sheet = open(&window.widget, calls, kCopy | kDelete | kEdit);
    QCOMPARE(window.overlay->depth(), 1);
    if (escape)
        QTest::keyClick(&window.widget, Qt::Key_Escape);
    else
        QTest::mouseClick(window.overlay, Qt::LeftButton, {}, QPoint(10, 10));
    // The press lands at (10, 10), near the top left of a 700 by 600 window, while the sheet sits
    // on the bottom edge, so it falls outside the sheet.
    QCOMPARE(window.overlay->depth(), 0);
    varnel::test::await(sheet);
    QVERIFY(calls.ran.isEmpty());
}

// The widget has no overlay to hold a sheet, so the task must finish on its own instead of waiting
// for a close that cannot come. Calls has no overlay either, which is fine only because no handler
// runs.
void TestActionsSheet::noOverlayCompletesAtOnce()
{
    QWidget bare;
    Calls calls;
    QCoro::Task<> sheet = open(&bare, calls, kCopy);
    varnel::test::await(sheet);
    QVERIFY(calls.ran.isEmpty());
}

QTEST_MAIN(TestActionsSheet)
#include "test_actions_sheet.moc"

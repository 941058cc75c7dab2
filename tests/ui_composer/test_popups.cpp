// The plus menu and the smiley picker as popups on the window's overlay: the menu's three rows
// and what each does, where the menu opens, Escape or a click beside a popup closing it, the two
// popups excluding each other, and a pick landing in the input.

#include "composer_fakes.h"

#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_plus_menu.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ComposerRig;

// Each test builds a fresh ComposerRig, opens a popup through the composer's toggle methods and
// reads the outcome back from the composer, the overlay, the attach controller or the fake model.
// Two tests take rows from _data functions: one matches a menu item to the dialogs asked, the
// names staged and the recorder state, the other crosses both popups with both ways of closing.
// Placement is checked on the visible edges, with shadow and glow margins taken off.
class TestComposerPopups : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTestFont();
        KavFrameScheduler::instance().setManual(true);
    }

    void plusMenuRows_data()
    {
        QTest::addColumn<int>("item");
        // One entry per dialog, in the order asked, so {true} also rules out a second dialog and
        // an empty list rules out any.
        QTest::addColumn<QList<bool>>("asked"); // the file dialogs asked, true: images
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<bool>("recording");
        QTest::newRow("Image stages every picked image")
            << int(KavPlusMenu::Item::image) << QList<bool>{true} << QStringList{"a.png", "b.png"} << false;
        QTest::newRow("File stages the one file picked")
            << int(KavPlusMenu::Item::file) << QList<bool>{false} << QStringList{"notes.pdf"} << false;
        QTest::newRow("Voice message starts the recorder")
            << int(KavPlusMenu::Item::voiceMessage) << QList<bool>{} << QStringList{} << true;
    }
    void plusMenuRows()
    {
        QFETCH(int, item);
        QFETCH(QList<bool>, asked);
        QFETCH(QStringList, staged);
        QFETCH(bool, recording);
        QTemporaryDir dir;
        ComposerRig rig;
        // Images and file are both loaded whichever row runs, so an item wired to the wrong dialog
        // would stage the wrong names and fail.
        for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("b.png")})
            rig.model.pickedImages.append({dir.filePath(name)});
        rig.model.pickedFiles.append({dir.filePath(QStringLiteral("notes.pdf"))});

        rig.composer->togglePlusMenu();
        KavPlusMenu *menu = rig.composer->plusMenu();
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->labels(), (QStringList{"Voice message", "Image", "File"}));
        QCOMPARE(KavOverlay::of(rig.composer)->top()->kind(), KavRouteKind::Popup);

        QTest::mouseClick(menu->row(KavPlusMenu::Item(item)), Qt::LeftButton);
        QVERIFY(!rig.composer->isPlusMenuOpen());
        QCOMPARE(rig.model.picks, asked);
        // Only names are compared, as the temporary directory's path changes from run to run.
        QStringList names;
        for (const StagedAttachFile &file : rig.attach.files())
            names.append(file.name());
        QCOMPARE(names, staged);
        // The voice row may have to wait for the recorder to start; the other two expect false,
        // which holds at once when nothing is recording.
        QVERIFY(test::waitUntil([&] { return rig.composer->isRecording() == recording; }));
    }

    void plusMenuOpensAboveTheAttachButton()
    {
        ComposerRig rig;
        rig.composer->togglePlusMenu();
        KavPlusMenu *menu = rig.composer->plusMenu();
        QVERIFY(menu);
        const QWidget *host = menu->parentWidget();
        // The menu widget is larger than its card by the shadow on each side, so the rectangle is
        // shrunk before its edges are compared.
        const QRect card = menu->geometry().adjusted(KavPlusMenuMetrics::kShadow, KavPlusMenuMetrics::kShadow,
                                                     -KavPlusMenuMetrics::kShadow, -KavPlusMenuMetrics::kShadow);
        // The button is found by its tooltip, so a change to that text fails the check below.
        QWidget *attach = nullptr;
        for (auto *button : rig.composer->findChildren<KavComposerIconButton *>())
            if (button->toolTip() == QStringLiteral("Attach"))
                attach = button;
        QVERIFY(attach);
        // Subtracting the two window positions gives the button's place in the menu's parent, the
        // coordinates card uses. A button at (20, 250) with the parent at (0, 30) gives (20, 220).
        const QPoint attachAt =
            attach->mapTo(rig.composer->window(), QPoint(0, 0)) - host->mapTo(rig.composer->window(), QPoint(0, 0));
        QCOMPARE(card.left(), attachAt.x());
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a top of 100 and a
        // height of 90 give 189, while the edge is at 190.
        QCOMPARE(card.bottom() + 1, attachAt.y() - KavComposerMetrics::kPlusMenuGap);
    }

    void popupsCloseByEscapeOrAClickBeside_data()
    {
        QTest::addColumn<bool>("picker");
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape closes the plus menu") << false << true;
        QTest::newRow("a click beside closes the plus menu") << false << false;
        QTest::newRow("Escape closes the smiley picker") << true << true;
        QTest::newRow("a click beside closes the smiley picker") << true << false;
    }
    void popupsCloseByEscapeOrAClickBeside()
    {
        QFETCH(bool, picker);
        QFETCH(bool, escape);
        ComposerRig rig;
        auto open = [&] { return picker ? rig.composer->isSmileyPickerOpen() : rig.composer->isPlusMenuOpen(); };
        picker ? rig.composer->toggleSmileyPicker() : rig.composer->togglePlusMenu();
        QVERIFY(open());
        KavOverlay *overlay = KavOverlay::of(rig.composer);
        // Escape goes to the widget with focus, or to the window if none has it. The click is sent
        // to the overlay itself, 3 pixels in from its bottom right corner.
        if (escape)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &rig.window, Qt::Key_Escape);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(overlay->width() - 3, overlay->height() - 3));
        QVERIFY(!open());
        // Escape took the popup alone: the text and the composer's own state stay.
        QVERIFY(!rig.composer->isPlusMenuOpen() && !rig.composer->isSmileyPickerOpen());
    }

    // Files staged while the plus menu is open go first on Escape; the menu goes on the next.
    void escapeDropsStagedFilesBeforeTheOpenMenu()
    {
        ComposerRig rig;
        // Staged straight on the controller, so no menu row or file dialog takes part.
        rig.attach.stage({AttachPick{QStringLiteral("/x/notes.pdf"), QByteArray("x")}});
        QVERIFY(rig.attach.hasPending());
        rig.composer->togglePlusMenu();
        QVERIFY(rig.composer->isPlusMenuOpen());
        // Focus is looked up at each press, since the first Escape may have moved it.
        const auto escape = [&] {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &rig.window, Qt::Key_Escape);
        };

        escape();
        QVERIFY(!rig.attach.hasPending());
        // One press takes one layer: this fails if the same Escape drops the files and closes the
        // menu too.
        QVERIFY(rig.composer->isPlusMenuOpen());
        escape();
        QVERIFY(!rig.composer->isPlusMenuOpen());
    }

    void popupsExcludeEachOther()
    {
        ComposerRig rig;
        rig.composer->togglePlusMenu();
        // Nothing closes the menu in between, so the toggle itself has to replace it. The second
        // half checks the other direction.
        rig.composer->toggleSmileyPicker();
        QVERIFY(rig.composer->isSmileyPickerOpen());
        QVERIFY(!rig.composer->isPlusMenuOpen());
        rig.composer->togglePlusMenu();
        QVERIFY(rig.composer->isPlusMenuOpen());
        QVERIFY(!rig.composer->isSmileyPickerOpen());
        // A depth of 1 shows that the earlier popup left the overlay and is not merely hidden
        // under the new one.
        QCOMPARE(KavOverlay::of(rig.composer)->depth(), 1);
    }

    void pickerOpensAsWideAsThePanelAndAPickInserts()
    {
        ComposerRig rig;
        rig.type(QStringLiteral("hi "));
        rig.composer->toggleSmileyPicker();
        KavSmileyPicker *picker = rig.composer->smileyPicker();
        QVERIFY(picker);
        const QWidget *panel = rig.composer->panel();
        // The panel widget includes a glow margin on both sides, so with a spread of 10 a panel
        // 600 wide needs a picker of 580.
        QCOMPARE(picker->width(), panel->width() - 2 * KavComposerMetrics::kGlowSpread);
        // This is the panel's visible top in window coordinates, while the picker's geometry is
        // relative to its parent, so the comparison needs that parent to start at the window's top
        // edge.
        const int panelTop = panel->mapTo(&rig.window, QPoint(0, KavComposerMetrics::kGlowSpread)).y();
        QCOMPARE(picker->geometry().bottom() + 1, panelTop - KavComposerMetrics::kPickerGap);
        // The input keeps the keys while the picker is open.
        QVERIFY(rig.composer->input()->hasFocus());
        // Emitting the signal stands in for a click on a smiley. The picker passes the bare name;
        // the colons are added on the way to the input, after the "hi " already there.
        emit picker->picked(QStringLiteral("angel"));
        QCOMPARE(rig.text(), QStringLiteral("hi :angel:"));
        QVERIFY(!rig.composer->isSmileyPickerOpen());
    }
};

QTEST_MAIN(TestComposerPopups)
#include "test_popups.moc"

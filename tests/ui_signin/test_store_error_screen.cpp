// The screen of an account whose store cannot be opened, as the root drives it: the failure in
// through setFailure, what the person chose out through the callbacks. Each way out is taken by
// the pointer and by the keyboard, and each text is checked in the three languages.
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/signin/login_texts.h"
#include "varnel/ui/signin/store_error_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Shown in the screen and compared whole: the path field must give back exactly this string, with
// nothing cut from a name this long.
const QString kPath = QStringLiteral("/home/mira/.local/share/varnel/varnel_v2_mira_varnel.chat.db");

// The same values serve as a row's request and as the record of what its callback saw, so the two
// compare directly.
enum class Way { SignOut, Wipe, Quit };
// Keyboard presses Space and Enter presses Return, both after walking there by Tab. Click goes
// straight to the button and does not depend on focus.
enum class By { Click, Keyboard, Enter };

} // namespace

// Test data columns store their values by metatype, so these enums are declared to Qt. The macro
// specialises a Qt template and therefore stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(By)
Q_DECLARE_METATYPE(varnel::StoreOpenProblem)
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

class TestStoreErrorScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { loadTestFont(); }

    // A row names only the way and the means. The number of Tabs in the row's title is worked out
    // again in the test, so the two must be changed together.
    void eachWayOutReachesItsCallback_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<By>("by");
        QTest::newRow("sign out, clicked") << Way::SignOut << By::Click;
        QTest::newRow("sign out, Space where the keyboard starts") << Way::SignOut << By::Keyboard;
        QTest::newRow("wipe, clicked") << Way::Wipe << By::Click;
        QTest::newRow("wipe, one Tab and Space") << Way::Wipe << By::Keyboard;
        QTest::newRow("quit, clicked") << Way::Quit << By::Click;
        QTest::newRow("quit, two Tabs and Space") << Way::Quit << By::Keyboard;
        QTest::newRow("sign out, Enter where the keyboard starts") << Way::SignOut << By::Enter;
        QTest::newRow("quit, two Tabs and Enter") << Way::Quit << By::Enter;
    }

    // One press, one callback: the wipe's gets the screen to open its confirmation over.
    void eachWayOutReachesItsCallback()
    {
        QFETCH(Way, way);
        QFETCH(By, by);
        // Declared before the screen because the callbacks capture these locals by reference: they
        // are destroyed after it and stay valid for as long as it can call.
        QList<Way> taken;
        QWidget *wipedOver = nullptr;
        StoreErrorScreenActions actions;
        actions.onSignOut = [&] { taken.append(Way::SignOut); };
        actions.onWipe = [&](QWidget *screen) {
            taken.append(Way::Wipe);
            wipedOver = screen;
        };
        actions.onQuit = [&] { taken.append(Way::Quit); };
        StoreErrorScreen screen(actions);
        screen.setFailure(StoreOpenProblem::Damaged, kPath, QStringLiteral("file is not a database"));
        screen.resize(900, 800);
        screen.show();
        // Keyboard focus exists only in an active window. Without this QApplication::focusWidget()
        // may be null, and the Tab presses below would have no widget to go to.
        QApplication::setActiveWindow(&screen);
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        // Every row waits for the first focus, the clicked ones too, so the Tabs are counted from
        // a known start and the sign out button is shown to be that start.
        QVERIFY(waitUntil([&] { return screen.signOutButton()->hasFocus(); }));

        QAbstractButton *button = way == Way::SignOut ? screen.signOutButton()
                                  : way == Way::Wipe  ? screen.wipeButton()
                                                      : screen.quitButton();
        if (by == By::Click) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            // These counts fix the tab order: sign out, then wipe, then quit. For quit the first
            // Tab goes to the sign out button and the second to the wipe button, since the focus
            // widget is asked for again before each press.
            const int tabs = way == Way::SignOut ? 0 : way == Way::Wipe ? 1 : 2;
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Checked before the key goes down, so a changed tab order fails here and not as a
            // missing callback.
            QCOMPARE(QApplication::focusWidget(), button);
            QTest::keyClick(button, by == By::Enter ? Qt::Key_Return : Qt::Key_Space);
        }
        // Comparing the whole list catches a missing call, a wrong one and a doubled one: a Return
        // handled twice on quit would give two entries instead of one.
        QCOMPARE(taken, QList<Way>{way});
        // For sign out and quit the pointer must still be null; only the wipe hands a widget over.
        QCOMPARE(wipedOver, way == Way::Wipe ? &screen : nullptr);
    }

    // Each problem comes once and each language at least once, in four rows instead of all twelve
    // pairs.
    void saysWhatAndWhereInEachLanguage_data()
    {
        QTest::addColumn<StoreOpenProblem>("problem");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("detail");
        QTest::newRow("damaged, English")
            << StoreOpenProblem::Damaged << UiLanguage::English << QStringLiteral("the file is empty");
        QTest::newRow("no access, Russian") << StoreOpenProblem::NoAccess << UiLanguage::Russian
                                            << QStringLiteral("unable to open database file (Permission denied)");
        QTest::newRow("read-only, Ukrainian") << StoreOpenProblem::ReadOnly << UiLanguage::Ukrainian
                                              << QStringLiteral("attempt to write a readonly database");
        // A null QString counts as empty, which is what turns off the detail line in the checks
        // below.
        QTest::newRow("other, without the system's words")
            << StoreOpenProblem::Other << UiLanguage::English << QString();
    }

    // The explanation fits the problem, the path is whole and exact in a read-only field, the
    // system's words follow (none: no line), and every name is in the screen's language.
    void saysWhatAndWhereInEachLanguage()
    {
        QFETCH(StoreOpenProblem, problem);
        QFETCH(UiLanguage, language);
        QFETCH(QString, detail);
        // No button is pressed in this test, so the callbacks can stay empty.
        StoreErrorScreen screen({});
        screen.setLanguage(language);
        screen.setFailure(problem, kPath, detail);
        screen.resize(900, 800);
        screen.show();
        // Exposure is enough here because no keys are sent. The window does have to be shown:
        // isVisible() is false for a child of a hidden window, and the geometry checks need the
        // finished layout.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));

        // The last branch takes whatever is not named above it, so a newly added problem would be
        // compared with the text for Other until it gets a branch of its own.
        const UiText &explanation = problem == StoreOpenProblem::Damaged    ? login_text::kStoreDamaged
                                    : problem == StoreOpenProblem::NoAccess ? login_text::kStoreNoAccess
                                    : problem == StoreOpenProblem::ReadOnly ? login_text::kStoreReadOnly
                                                                            : login_text::kStoreOther;
        QCOMPARE(screen.explanation(), explanation.in(language));
        QCOMPARE(screen.headingLabel()->text(), login_text::kStoreTitle.in(language));
        QCOMPARE(screen.pathField()->text(), kPath);
        QVERIFY(screen.pathField()->isReadOnly());
        QCOMPARE(screen.pathField()->accessibleName(), login_text::kStoreFile.in(language));
        // Visibility has to follow the detail both ways: shown for the three rows with words,
        // hidden for the one without.
        QCOMPARE(screen.detailLabel()->isVisible(), !detail.isEmpty());
        // Only containment is asked for, which leaves the label free to put words of its own
        // around the system's.
        if (!detail.isEmpty())
            QVERIFY(screen.detailLabel()->text().contains(detail));
        QCOMPARE(screen.signOutButton()->accessibleName(), login_text::kSignOut.in(language));
        QCOMPARE(screen.wipeButton()->accessibleName(), login_text::kStoreWipe.in(language));
        QCOMPARE(screen.quitButton()->accessibleName(), login_text::kStoreQuit.in(language));
        // The card stands inside the window with every control in it.
        QVERIFY(screen.rect().contains(screen.card()->geometry()));
        // geometry() is in the parent's coordinates, so comparing it with the card's rect holds
        // only while both controls are direct children of the card. The casts give the braced list
        // a single element type.
        for (QWidget *control :
             {static_cast<QWidget *>(screen.quitButton()), static_cast<QWidget *>(screen.pathField())})
            QVERIFY(screen.card()->rect().contains(control->geometry()));
    }
};

// Supplies a main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestStoreErrorScreen)
#include "test_store_error_screen.moc"

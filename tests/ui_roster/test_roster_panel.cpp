// The roster panel: titles and search placeholders per view in each language, which header
// buttons show and how big they are and the keys that press them, the body per view, and the
// width of the column.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_roster_panel.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

// These let the two enums be stored in a QVariant and so be used as columns of test data. The
// macro has to stand at global scope with fully qualified names, which is why it comes before the
// unnamed namespace.
Q_DECLARE_METATYPE(varnel::ui::KavShellView)
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

namespace {

struct Stage {
    // The source is declared before the panel, so it is destroyed after it and the panel's pointer
    // to it stays valid throughout.
    ChatStateSource source;
    int newChats = 0;
    // The inner braces build the panel's context: the source and a sink that drops events, with
    // the language left at its default. The panel has no parent and stays hidden until a test
    // shows it.
    KavRosterPanel panel{{&source, [](ChatEvent) {}}};
};

} // namespace

// The tests set a view, a layout or a callback on a panel and read the result from its accessors.
// Those that only ask what would be shown leave the panel hidden; those that click or press keys
// show it first and wait for the button.
class TestRosterPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    void texts_data()
    {
        QTest::addColumn<KavShellView>("view");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("messages") << KavShellView::messages << UiLanguage::English << "Messages"
                                  << "Search chats…";
        QTest::newRow("agent mail, Russian") << KavShellView::agentmail << UiLanguage::Russian << "Почта агента"
                                             << "Поиск в почте агента…";
        QTest::newRow("calls, Ukrainian") << KavShellView::calls << UiLanguage::Ukrainian << "Дзвінки"
                                          << "Пошук дзвінків…";
        // Settings has a title of its own but nothing of its own to search, so its placeholder is
        // the one for chats.
        QTest::newRow("settings falls back to chats") << KavShellView::settings << UiLanguage::English << "Settings"
                                                      << "Search chats…";
        QTest::newRow("search") << KavShellView::search << UiLanguage::English << "Search"
                                << "Search everything…";
    }
    void texts()
    {
        QFETCH(KavShellView, view);
        QFETCH(UiLanguage, language);
        QFETCH(QString, title);
        QFETCH(QString, placeholder);
        QCOMPARE(kavShellViewTitle(view, language), title);
        QCOMPARE(kavRosterSearchPlaceholder(view, language), placeholder);
        ChatStateSource source;
        // The language is part of what the panel is constructed with, so this test builds its own
        // panel instead of taking the one in Stage.
        KavRosterPanel panel({&source, [](ChatEvent) {}, language});
        panel.setView(view);
        QCOMPARE(panel.title(), title);
    }

    // Two rules cross here. Visibility depends on the view and, for a demo view such as mail, on
    // the preference. Size depends on the layout and the view: 32 beside a second pane, 44 in a
    // single pane, 28 in settings. The size is compared for hidden buttons too.
    void headerButtons_data()
    {
        QTest::addColumn<KavShellView>("view");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<int>("size");
        QTest::newRow("messages, two panes") << KavShellView::messages << false << false << true << 32;
        QTest::newRow("messages, single pane") << KavShellView::messages << false << true << true << 44;
        // The preference is on in this row and the next, to show that it does not bring buttons to
        // these views.
        QTest::newRow("calls never has buttons") << KavShellView::calls << true << false << false << 32;
        QTest::newRow("settings never has buttons") << KavShellView::settings << true << false << false << 28;
        QTest::newRow("demo view with the preference off") << KavShellView::mail << false << false << false << 32;
        QTest::newRow("demo view with the preference on") << KavShellView::mail << true << false << true << 32;
    }
    void headerButtons()
    {
        QFETCH(KavShellView, view);
        QFETCH(bool, demo);
        QFETCH(bool, fullWidth);
        QFETCH(bool, buttons);
        QFETCH(int, size);
        Stage stage;
        stage.panel.setThemeToggle(false, [] {});
        stage.panel.setShowDemoChrome(demo);
        stage.panel.setLayoutMode(fullWidth, false);
        stage.panel.setView(view);
        // The panel is never shown in this test, so isVisible would be false for all its children.
        // isVisibleTo asks about the button's state relative to the panel.
        QCOMPARE(stage.panel.actionButton()->isVisibleTo(&stage.panel), buttons);
        QCOMPARE(stage.panel.themeButton()->isVisibleTo(&stage.panel), buttons);
        QCOMPARE(stage.panel.actionButton()->width(), size);
        QVERIFY(!stage.panel.drawerButton()->isVisibleTo(&stage.panel));
    }

    void newChatButtonRunsCallback()
    {
        Stage stage;
        stage.panel.setOnNewChat([&] { ++stage.newChats; });
        stage.panel.show();
        // The click goes to a button on screen, so the test waits for the panel to appear first.
        QVERIFY(varnel::test::waitUntil([&] { return stage.panel.actionButton()->isVisible(); }));
        QTest::mouseClick(stage.panel.actionButton(), Qt::LeftButton);
        QCOMPARE(stage.newChats, 1);
    }

    // Return, keypad Enter and Space each press the button once, and a letter does nothing. The
    // keypad key is a separate Qt key that arrives with its own modifier, so it has its own row.
    void headerButtonsAnswerKeys_data()
    {
        QTest::addColumn<bool>("theme");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("runs");
        QTest::newRow("new chat, Return") << false << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("new chat, keypad Enter") << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("new chat, Space") << false << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
        QTest::newRow("new chat, a letter") << false << int(Qt::Key_N) << int(Qt::NoModifier) << 0;
        QTest::newRow("theme, Return") << true << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    }
    void headerButtonsAnswerKeys()
    {
        QFETCH(bool, theme);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, runs);
        Stage stage;
        int toggles = 0;
        stage.panel.setThemeToggle(false, [&] { ++toggles; });
        stage.panel.setOnNewChat([&] { ++stage.newChats; });
        stage.panel.show();
        QAbstractButton *button = theme ? stage.panel.themeButton() : stage.panel.actionButton();
        QVERIFY(varnel::test::waitUntil([&] { return button->isVisible(); }));
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(theme ? toggles : stage.newChats, runs);
        // Both callbacks are set in every row, so the count of the other button shows whether a
        // key reached the wrong one.
        QCOMPARE(theme ? stage.newChats : toggles, 0);
    }

    // A view without a body shows the placeholder. Setting a body for the current view replaces it
    // at once, and passing nullptr brings it back.
    void bodies()
    {
        Stage stage;
        QVERIFY(!stage.panel.showsPlaceholder());
        stage.panel.setView(KavShellView::settings);
        QVERIFY(stage.panel.showsPlaceholder());
        auto *tabs = new QLabel(QStringLiteral("tabs"));
        stage.panel.setViewBody(KavShellView::settings, tabs);
        QVERIFY(!stage.panel.showsPlaceholder());
        stage.panel.setViewBody(KavShellView::settings, nullptr);
        QVERIFY(stage.panel.showsPlaceholder());
        // Taking the body out does not destroy it: the test still holds the label and deletes it
        // itself.
        delete tabs;
    }

    void width_data()
    {
        QTest::addColumn<bool>("tablet");
        QTest::addColumn<int>("width");
        QTest::newRow("two panes") << false << 281;
        QTest::newRow("rail as a drawer") << true << 261;
    }
    void width()
    {
        QFETCH(bool, tablet);
        QFETCH(int, width);
        Stage stage;
        stage.panel.setLayoutMode(false, tablet);
        // Equal minimum and maximum fix the column's width, so a surrounding layout can neither
        // stretch nor squeeze it.
        QCOMPARE(stage.panel.minimumWidth(), width);
        QCOMPARE(stage.panel.maximumWidth(), width);
    }

    // The window is 1200 wide so that its width does not hide the promotion strip, which leaves
    // the demo preference to decide. The panel's own 281 px would be too narrow if the rule
    // measured the column instead of the window.
    void promoOnlyWithDemoChrome()
    {
        QWidget window;
        window.resize(1200, 800);
        ChatStateSource source;
        auto *panel = new KavRosterPanel({&source, [](ChatEvent) {}}, &window);
        panel->setGeometry(0, 0, 281, 800);
        window.show();
        panel->setShowDemoChrome(false);
        QVERIFY(!panel->footer()->promoVisible());
        panel->setShowDemoChrome(true);
        QVERIFY(panel->footer()->promoVisible());
    }
};

// Widgets need a QApplication, so it is created before the tests run. The count of failed tests
// becomes the exit code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestRosterPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_roster_panel.moc"

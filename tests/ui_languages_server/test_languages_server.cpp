// The whole signed-in window speaks the language the person chose. The administrator's window
// (every options tab, the palette, an open chat with its composer) is read in English, switched
// to Russian or Ukrainian the way Options does it, and read again: a text, placeholder, tooltip
// or window title still found among the English ones is a text left untranslated, unless it is
// a name that is the same in every language.

#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_settings_values.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextEdit>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::seconds kWait{20};
const QString kAdmin = QStringLiteral("admin@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Kept by hand, and walk() reads only the tabs named here, so a new tab goes unread until it is
// added. The last five are the administrator's.
constexpr KavSettingsTab kTabs[] = {
    KavSettingsTab::general,     KavSettingsTab::appearance,    KavSettingsTab::notifications,
    KavSettingsTab::messages,    KavSettingsTab::privacy,       KavSettingsTab::calls,
    KavSettingsTab::encryption,  KavSettingsTab::history,       KavSettingsTab::connection,
    KavSettingsTab::updates,     KavSettingsTab::advanced,      KavSettingsTab::account,
    KavSettingsTab::adminUsers,  KavSettingsTab::adminRequests, KavSettingsTab::adminOnline,
    KavSettingsTab::adminServer, KavSettingsTab::adminHost,
};

// Texts that are the same in every language: the product, names of people and places, numbers.
bool sameInEveryLanguage(const QString &text)
{
    // The whole text must match: "Varnel" alone is excused, but a sentence that contains it is
    // not.
    static const QSet<QString> names = {
        QStringLiteral("Varnel"), QStringLiteral("admin"),   QStringLiteral("bob"),
        QStringLiteral("alice"),  QStringLiteral("English"), QStringLiteral("DAX"),
        QStringLiteral("OK"),     QStringLiteral("Ctrl+K"),  QStringLiteral("XMPP"),
    };
    // A text without two Latin letters in a row, such as "12:30" or one wholly in Cyrillic, holds
    // no English word to translate.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    if (names.contains(text) || !latinWord.match(text).hasMatch())
        return true;
    // Addresses, versions and links stay as they are.
    return text.contains(QLatin1Char('@')) || text.contains(QStringLiteral("://")) ||
           text.startsWith(QStringLiteral("localhost"));
}

// Keeps the place beside the text, so that a failure names the widget and not just the words.
struct Seen {
    QString text;
    QString where;
};

void add(QList<Seen> &into, const QString &text, const QWidget *widget, const char *what)
{
    // Texts are compared between two walks, so outer spaces are dropped to keep them from making
    // equal words differ. Blank ones are not recorded.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // All three values go into one arg() call, which fills the places in a single pass, so a
    // percent sign in an object name is not taken for a placeholder.
    into.append({trimmed, QStringLiteral("%1 %2 (%3)")
                              .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                   QString::fromLatin1(what))});
}

// What a person can read on screen or in a tooltip: every visible widget of the window's tree.
QList<Seen> readable(QWidget *root)
{
    QList<Seen> seen;
    // The search goes through all descendants but leaves out the root itself, which is therefore
    // put in front.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        // Pages that are hidden at the moment are skipped, which is why walk() has to open each
        // view before reading it.
        if (!widget->isVisible())
            continue;
        add(seen, widget->toolTip(), widget, "tooltip");
        // Only a window shows its title to a person, so a title set on an inner widget is not
        // counted.
        if (widget->isWindow())
            add(seen, widget->windowTitle(), widget, "title");
        // Each widget gives one text by its kind. For the editors it is the placeholder, since
        // their contents are what a person typed and follow no language.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(seen, button->text(), widget, "text");
        else if (auto *label = qobject_cast<QLabel *>(widget))
            add(seen, label->text(), widget, "text");
        else if (auto *line = qobject_cast<QLineEdit *>(widget))
            add(seen, line->placeholderText(), widget, "placeholder");
        else if (auto *edit = qobject_cast<QTextEdit *>(widget))
            add(seen, edit->placeholderText(), widget, "placeholder");
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            add(seen, plain->placeholderText(), widget, "placeholder");
    }
    return seen;
}

// Pumps on both sides of a short run of the event loop, so that frame work queued while events
// were handled is also done before the window is read.
void settleFrames()
{
    KavFrameScheduler::instance().pump();
    QTest::qWait(30);
    KavFrameScheduler::instance().pump();
}

// Every view a person meets: the chat, the palette over it, and each options tab.
QList<Seen> walk(SignedInWindow &person)
{
    // The views are opened in turn in a single window, with the frames settled before each
    // reading. The result may hold a text many times over, as the parts that stay visible are read
    // again in each view.
    AdaptiveChatShell *shell = person.made.shell;
    QList<Seen> seen;
    shell->go(KavShellView::messages);
    settleFrames();
    seen += readable(person.window.get());
    shell->openCmdk();
    settleFrames();
    seen += readable(person.window.get());
    // The palette is closed before the options open, so its texts are not read again with every
    // tab.
    shell->closeCmdk();
    shell->go(KavShellView::settings);
    for (KavSettingsTab tab : kTabs) {
        shell->selectSettingsTab(tab);
        settleFrames();
        seen += readable(person.window.get());
    }
    // Leaves the options and returns to the chat, so the window ends on the view where the walk
    // began.
    shell->cancelSettings();
    shell->go(KavShellView::messages);
    settleFrames();
    return seen;
}

} // namespace

class TestLanguagesServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        // Comes first, so that a machine without Prosody skips the test before any server is
        // started.
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        TestServerOptions options = serviceServerOptions({"bob", "admin"});
        // The account must be an administrator on the server, or isAdmin() would not come true and
        // the admin tabs would have nothing to show.
        options.admins = {kAdmin};
        // The server is given the same constant the client is built with, so the two sides cannot
        // drift apart on the name.
        options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"%1\"").arg(wire::admin::kService)};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void everyTextFollowsTheChosenLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("atStart"); // chosen before the window was made, or switched in it
        QTest::newRow("ru, switched") << QStringLiteral("ru") << false;
        QTest::newRow("uk, switched") << QStringLiteral("uk") << false;
        QTest::newRow("ru, at start") << QStringLiteral("ru") << true;
        QTest::newRow("uk, at start") << QStringLiteral("uk") << true;
    }

    // Two windows are made one after the other on the same account: the first supplies the English
    // texts, the second is read in the chosen language. A text found in both, and not excused, is
    // reported.
    void everyTextFollowsTheChosenLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, atStart);
        SignedInRoot account(server_, kAdmin, QStringLiteral("secret-admin"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        CreateChat create;
        create.jid = kBob;
        bloc->dispatch(create);
        // The chat has to be active before any window is made, so that both walks meet an open
        // chat with its composer.
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));

        QSet<QString> english;
        {
            // The inner scope destroys this window before the second one is built. Only the set of
            // texts outlives it.
            SignedInWindow person(account, QRect(0, 0, 1280, 860));
            settleFrames();
            // Admin rights come from the server some time after the window is up. Walking earlier
            // could miss the administrator's texts.
            QVERIFY(waitUntil([&] { return person.made.shell->isAdmin(); }, kWait));
            for (const Seen &seen : walk(person))
                english.insert(seen.text);
        }
        // Guards against an empty pass: if the walk had read almost nothing, no text could be
        // found again and the check below would hold for any translation.
        QVERIFY(english.size() > 50);

        // Sets the language while the window is being made. In the switched rows it does nothing,
        // and the preference changes only once the window is up, so the widgets already made must
        // change their texts.
        const auto chooseAtStart = [&](SignedInShellContext &context) {
            if (atStart)
                context.settings->setLanguagePref(language);
        };
        SignedInWindow person(account, QRect(0, 0, 1280, 860), chooseAtStart);
        settleFrames();
        QVERIFY(waitUntil([&] { return person.made.shell->isAdmin(); }, kWait));
        if (!atStart)
            person.settings.setLanguagePref(language);
        QStringList left;
        for (const Seen &seen : walk(person)) {
            if (english.contains(seen.text) && !sameInEveryLanguage(seen.text))
                left.append(seen.where + QStringLiteral(": ") + seen.text);
        }
        // The same widget is often read in several views, and one line for each is enough in the
        // message.
        left.removeDuplicates();
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still in English:\n") + left.join(QLatin1Char('\n'))));
        // Takes the window down first, while the settings in person and the account are still
        // there.
        person.window.reset();
    }
};

QTEST_MAIN(TestLanguagesServer)
#include "test_languages_server.moc"

// A first use of the program as a person meets it: the program's own start-up (VarnelProgram) in
// this process, offscreen, against a throwaway Prosody with the product's modules and the user
// directory, in private folders. alice signs in through the sign-in card, then looks at what the
// program draws. Each step keeps a picture of the window under the test's output folder
// (test-output/first_use/ in the build).

#include "service_device.h"
#include "signed_in_root.h"
#include "support/message_lookup.h"
#include "support/program_home.h"
#include "support/program_server.h"
#include "support/server_available.h"
#include "support/test_paths.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};

void pump()
{
    KavFrameScheduler::instance().pump();
}

// How much of an image lies within a small distance of one colour.
double shareOf(const QImage &image, const QColor &colour)
{
    if (image.isNull())
        return 0;
    qint64 near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                    qAbs(pixel.blue() - colour.blue()) <=
                24)
                ++near;
        }
    }
    return double(near) / double(image.width() * image.height());
}

const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Key by key, as a keyboard with a Cyrillic layout sends it; an emoji comes in one key press, as
// an input method sends it.
void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.unicode() < 0x80) {
            QTest::keyClick(widget, ch.toLatin1());
            continue;
        }
        const QString key = ch.isHighSurrogate() && i + 1 < text.size() ? text.mid(i++, 2) : QString(ch);
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, key, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, key, Qt::NoModifier);
    }
}

KavComposer *composerOf(KavChatPane *pane)
{
    auto *strip = pane ? qobject_cast<KavChatComposerStrip *>(pane->composerSlot()->content()) : nullptr;
    return strip ? strip->composer() : nullptr;
}

bool showsMessage(KavChatPane *pane, const ChatMessage &message)
{
    if (!pane)
        return false;
    KavMessageRowBase *row = pane->list()->view()->rowFor(message.localId);
    return row && row->isVisible() && !row->visibleRegion().isEmpty();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message's row once it stands whole in the list.
KavMessageRow *rowOf(KavChatPane *pane, const QString &localId)
{
    pump();
    auto *row = pane ? qobject_cast<KavMessageRow *>(pane->list()->view()->rowFor(localId)) : nullptr;
    return row && row->isVisible() && row->enterFraction() >= 1 ? row : nullptr;
}

// The message that carries an attachment of this name, once its address is the server's.
std::optional<ChatMessage> withAttachment(const QList<ChatMessage> &messages, const QString &name)
{
    for (const ChatMessage &m : messages) {
        if (m.attachment.name == std::optional<QString>(name) && m.attachment.url &&
            m.attachment.url->startsWith(u"https://"))
            return m;
    }
    return std::nullopt;
}

// bob's side: the program's signed-in window for his account, in this process.
struct BobWindow {
    SignedInRoot account;
    AppSettings settings;
    LanguageController language;
    DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SignedInShell made;

    explicit BobWindow(const TestServer &server)
        : account(server, kBob, QStringLiteral("secret-bob")), settings(account.dir.path()),
          language(settings, [] { return QLocale(QLocale::English); })
    {
    }
    void show()
    {
        SignedInShellContext context;
        context.root = account.root.get();
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.settings = &settings;
        context.desktop = &desktop;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        new KavOverlay(window.get());
        window->setGeometry(1400, 0, 1100, 760);
        window->show();
    }
    ~BobWindow()
    {
        window.reset();
        account.tearDown();
    }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    // The save dialog the program shows, while it is up.
    QFileDialog *saveDialog() const
    {
        const QList<QFileDialog *> dialogs = window->findChildren<QFileDialog *>();
        for (QFileDialog *dialog : dialogs) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
};

} // namespace

class TestFirstUse : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;
    std::unique_ptr<BobWindow> bob_;
    int step_ = 0;

    ChatBloc *bloc() const { return program_->root()->bloc(); }
    KavChatPane *pane() const
    {
        pump();
        KavChatPane *pane = window()->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool showsChat(const QString &jid) const
    {
        KavChatPane *p = pane();
        return bloc()->state().activeChatJid == std::optional<QString>(jid) && p &&
               p->model().state().activeChatJid == std::optional<QString>(jid);
    }

    RootWindow *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *root = qobject_cast<RootWindow *>(top))
                return root;
        }
        return nullptr;
    }
    // A picture of what the window shows now, kept for a person to look at.
    void keepPicture(const QString &name)
    {
        pump();
        const QString folder = binaryPath(u"/test-output/first_use");
        QDir().mkpath(folder);
        window()->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder).arg(++step_, 2, 10, QLatin1Char('0')).arg(name));
    }
    template <typename T> T *onTop() const
    {
        pump();
        KavOverlay *overlay = KavOverlay::of(window());
        return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
    }
    AdaptiveChatShell *shell() const
    {
        RootWindow *root = window();
        return root ? root->findChild<AdaptiveChatShell *>() : nullptr;
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        QVERIFY2(addUserDirectory(options), "mod_vjud from prosody-modules is missing or changed");
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));

        // The program's folders and its server; the protected storage is the session's keyring
        // the test runs with.
        QVERIFY(home_.isValid());
        QVERIFY(usePrivateProgramHome(home_.path()));
        pointProgramAtServer(server_);

        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=firstuse")};
        program_ = std::make_unique<VarnelProgram>(start);
        QVERIFY(await(program_->start()));
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }
    void cleanupTestCase()
    {
        bob_.reset();
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }

    // The sign-in card first; alice types her name and password and presses Enter.
    void signIn()
    {
        RootWindow *root = window();
        QVERIFY(waitUntil([&] { return root->shownScreen() == RootScreen::signIn; }, kWait));
        keepPicture(QStringLiteral("sign-in"));
        // The window brings the overlay its screens' dialogs open on before any dialog has been
        // shown: a device that lands on the link screen opens its restore dialog there.
        QVERIFY(KavOverlay::of(root));
        LoginScreen *login = root->loginScreen();
        QTest::keyClicks(login->userNameEdit(), QStringLiteral("alice"));
        QTest::keyClicks(login->passwordEdit(), QStringLiteral("secret-alice"));
        QTest::keyClick(login->passwordEdit(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return root->shownScreen() == RootScreen::shell && shell(); }, kWait));
        keepPicture(QStringLiteral("signed-in"));
    }

    // What the program draws is the kit's look, as the gallery shows it: the lists' thin scroll
    // bars without arrows, and the dialogs' filled default button.
    void drawsTheKitsLook()
    {
        QVERIFY(qobject_cast<KavStyle *>(QApplication::style()));
        KavRosterTree *tree = shell()->rosterPanel()->tree();
        QScrollBar *bar = tree->verticalScrollBar();
        QCOMPARE(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar),
                 int(KavThemeMetrics::kScrollbarThickness));
        QCOMPARE(bar->sizeHint().width(), int(KavThemeMetrics::kScrollbarThickness));

        // A new account's recovery phrase comes up once, in a dialog with the filled button.
        RecoveryPhraseBackupDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<RecoveryPhraseBackupDialog>()) != nullptr; }, kWait));
        QVERIFY(waitUntil([&] { return dialog->confirmButton()->isVisible(); }, kWait));
        keepPicture(QStringLiteral("recovery-phrase"));
        const QImage button = dialog->confirmButton()->grab().toImage();
        QVERIFY2(shareOf(button, kav().accent) > 0.5, "the default button is not the kit's filled one");
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return onTop<RecoveryPhraseBackupDialog>() == nullptr; }, kWait));
    }

    // The pencil, bob's address typed whole: it is offered as a hit of its own (this server's
    // directory knows no card of his), and picking it opens the chat.
    void newChatFindsATypedAddress()
    {
        bob_ = std::make_unique<BobWindow>(server_);
        QVERIFY(waitUntil([&] { return bob_->account.ready(); }, kWait));
        bob_->show();
        QVERIFY(waitUntil([&] { return encryptionUp(*program_->root()->service()); }, kWait));

        QTest::mouseClick(shell()->rosterPanel()->actionButton(), Qt::LeftButton);
        KavNewChatDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavNewChatDialog>()) != nullptr; }, kWait));
        QTest::keyClicks(dialog->field(), kBob);
        QVERIFY(waitUntil([&] { return !dialog->isLoading() && !dialog->results().isEmpty(); }, kWait));
        QCOMPARE(dialog->results().first().jid, kBob);
        KavNewChatResultList *list = dialog->resultList();
        QVERIFY(waitUntil([&] { return list->isVisible() && list->height() >= list->rowRect(0).bottom(); }));
        keepPicture(QStringLiteral("new-chat"));
        QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).center());
        QVERIFY(waitUntil([&] { return showsChat(kBob); }, kWait));
        keepPicture(QStringLiteral("chat-with-bob"));
    }

    // A message each way, in Cyrillic with an emoji; each side sees the other's in its list.
    void aMessageEachWay()
    {
        const QString greeting = QStringLiteral("Привет, Боб 🙂");
        const QString answer = QStringLiteral("Привет, Алиса 👋");
        KavComposer *composer = composerOf(pane());
        QVERIFY(composer);
        typeText(composer->input(), greeting);
        QTest::keyClick(composer->input(), Qt::Key_Return);
        std::optional<ChatMessage> received;
        QVERIFY(waitUntil(
            [&] {
                return (received = withBody(await(bob_->account.root->database()->getMessages(kAlice, 20)), greeting))
                    .has_value();
            },
            kWait));

        ChatBloc *bobBloc = bob_->account.root->bloc();
        SelectChat open;
        open.jid = kAlice;
        bobBloc->dispatch(open);
        QVERIFY(waitUntil([&] { return showsMessage(bob_->pane(), *received); }, kWait));
        KavComposer *bobComposer = composerOf(bob_->pane());
        QVERIFY(bobComposer);
        typeText(bobComposer->input(), answer);
        QTest::keyClick(bobComposer->input(), Qt::Key_Return);

        std::optional<ChatMessage> reply;
        QVERIFY(waitUntil(
            [&] {
                return (reply = withBody(await(program_->root()->database()->getMessages(kBob, 20)), answer))
                    .has_value();
            },
            kWait));
        QVERIFY(waitUntil([&] { return showsMessage(pane(), *reply); }, kWait));
        keepPicture(QStringLiteral("message-each-way"));
        bob_->window->grab().save(binaryPath(u"/test-output/first_use/") +
                                  QStringLiteral("%1-bob-sees-both.png").arg(++step_, 2, 10, QLatin1Char('0')));
    }

    // A picture on the clipboard: Ctrl+V in alice's composer stages it on the paste sheet, Enter
    // sends it, and bob's row draws it as a picture, not as a file.
    void aPictureSent()
    {
        QImage picture(320, 240, QImage::Format_RGB32);
        const QColor colour(40, 160, 90);
        picture.fill(colour);
        QGuiApplication::clipboard()->setImage(picture);
        KavComposer *composer = composerOf(pane());
        QVERIFY(composer);
        QVERIFY(waitUntil([&] { return !composer->isSending(); }, kWait));
        composer->input()->setFocus();
        QTest::keyClick(composer->input(), Qt::Key_V, Qt::ControlModifier);
        KavPasteOverlay *sheet = nullptr;
        QVERIFY(
            waitUntil([&] { return (sheet = window()->findChild<KavPasteOverlay *>()) && sheet->isVisible(); }, kWait));
        keepPicture(QStringLiteral("picture-pasted"));
        QTest::keyClicks(sheet->caption(), QStringLiteral("our garden"));
        QTest::keyClick(sheet->caption(), Qt::Key_Return);

        std::optional<ChatMessage> received;
        QVERIFY(waitUntil(
            [&] {
                return (received = withAttachment(await(bob_->account.root->database()->getMessages(kAlice, 20)),
                                                  QStringLiteral("pasted.png")))
                    .has_value();
            },
            kWait));
        QCOMPARE(received->attachment.mime, std::optional<QString>(QStringLiteral("image/png")));
        KavMediaAlbum *album = nullptr;
        QVERIFY(waitUntil(
            [&] {
                KavMessageRow *row = rowOf(bob_->pane(), received->localId);
                album = row ? row->album() : nullptr;
                return album && album->isVisible();
            },
            kWait));
        QVERIFY(!rowOf(bob_->pane(), received->localId)->fileChip() ||
                !rowOf(bob_->pane(), received->localId)->fileChip()->isVisible());
        KavCachedImage *cell = album->cells().first();
        QVERIFY(waitUntil(
            [&] {
                pump();
                KavWhenVisible::scheduleRecheck();
                pump();
                return cell->state() == KavCachedImage::State::shown;
            },
            kWait));
        const QImage drawn = cell->image();
        QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), colour);
        keepPicture(QStringLiteral("picture-sent"));
        bob_->window->grab().save(binaryPath(u"/test-output/first_use/") +
                                  QStringLiteral("%1-bob-sees-the-picture.png").arg(++step_, 2, 10, QLatin1Char('0')));
    }

    // A file dropped on alice's conversation goes out from the attachment bar; bob clicks its
    // chip, saves it where he likes, and the saved file holds the bytes alice sent.
    void aFileDownloadedAndOpened()
    {
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString sentPath = files.filePath(QStringLiteral("itinerary.pdf"));
        QByteArray bytes(24 * 1024, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        {
            QFile out(sentPath);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(bytes), bytes.size());
        }
        KavChatPane *alicePane = pane();
        QVERIFY(alicePane);
        QMimeData dragged;
        dragged.setUrls({QUrl::fromLocalFile(sentPath)});
        QWidget *area = alicePane->viewport()->inside();
        const QPoint at(area->width() / 2, area->height() / 3);
        QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        KavComposer *composer = composerOf(pane());
        QVERIFY(composer);
        KavComposerInput *caption = composer->attachBar()->caption();
        QVERIFY(waitUntil([&] { return caption->isVisible(); }, kWait));
        keepPicture(QStringLiteral("file-staged"));
        QTest::keyClicks(caption, QStringLiteral("the plan"));
        QTest::keyClick(caption, Qt::Key_Return);

        std::optional<ChatMessage> received;
        QVERIFY(waitUntil(
            [&] {
                return (received = withAttachment(await(bob_->account.root->database()->getMessages(kAlice, 20)),
                                                  QStringLiteral("itinerary.pdf")))
                    .has_value();
            },
            kWait));
        KavFileAttachmentChip *chip = nullptr;
        QVERIFY(waitUntil(
            [&] {
                KavMessageRow *row = rowOf(bob_->pane(), received->localId);
                chip = row ? row->fileChip() : nullptr;
                return chip && chip->isVisible();
            },
            kWait));
        keepPicture(QStringLiteral("file-sent"));
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QFileDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = bob_->saveDialog()) != nullptr; }, kWait));
        bob_->window->grab().save(binaryPath(u"/test-output/first_use/") +
                                  QStringLiteral("%1-bob-saves-the-file.png").arg(++step_, 2, 10, QLatin1Char('0')));
        const QString target = files.filePath(QStringLiteral("itinerary-at-bob.pdf"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // The whole path pasted over the name offered: typed key by key, each prefix that names
        // a folder would select it in the dialog's list while the folder loads.
        name->setText(target);
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(waitUntil([&] { return QFileInfo(target).size() > 0 && !bob_->saveDialog(); }, kWait));
        QCOMPARE(readAll(target), bytes);
    }

    // A draft typed and left: Escape closes the chat, and opening it again from the roster
    // brings the draft back as it was.
    void aDraftSurvivesClosingTheChat()
    {
        const QString draft = QStringLiteral("Недописанное 🙂");
        KavComposer *composer = composerOf(pane());
        QVERIFY(composer);
        QVERIFY(waitUntil([&] { return !composer->isSending() && composer->text().isEmpty(); }, kWait));
        composer->input()->setFocus();
        typeText(composer->input(), draft);
        QCOMPARE(composer->text(), draft);
        keepPicture(QStringLiteral("draft-typed"));
        QTest::keyClick(composer->input(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !bloc()->state().activeChatJid && !pane(); }, kWait));
        keepPicture(QStringLiteral("chat-closed"));

        KavRosterTree *tree = shell()->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowRect(kBob).isValid(); }, kWait));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kBob).center());
        QVERIFY(waitUntil([&] { return showsChat(kBob); }, kWait));
        QVERIFY(waitUntil([&] { return composerOf(pane()) && composerOf(pane())->text() == draft; }, kWait));
        keepPicture(QStringLiteral("draft-back"));
    }
};

QTEST_MAIN(TestFirstUse)
#include "test_first_use.moc"

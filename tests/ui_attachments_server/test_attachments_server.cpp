// Received attachments through the program's own signed-in window, offscreen in one process
// against one Prosody whose HTTP upload serves https under the test CA. alice sends through her
// account's service; bob works in the window makeSignedInShell gives him, as a person does: he
// clicks a file chip, answers the save dialog the program shows, and reads what landed.
//
// - An encrypted file saves as the bytes alice sent, under its own name offered in the dialog.
// - A download the server refuses shows its reason on the chip; a click once it is back saves it.
// - A blob that fails to decrypt shows the failure; no dialog opens and no plaintext is written.
// - Three pictures sent in a row stand as three rows with their captions, and each one opens.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat_bloc.h"
#include "varnel/core/e2e_media_resolver.h"
#include "varnel/core/language_controller.h"
#include "varnel/core/notification_style.h"
#include "varnel/core/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void pump()
{
    KavFrameScheduler::instance().pump();
}

// bob's window: the program's signed-in content for his account, under the window's overlay.
struct PersonWindow {
    SignedInRoot &account;
    LanguageController language;
    NotificationStyleController style;
    DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPointer<KavOverlay> overlay;
    SignedInShell made;

    explicit PersonWindow(SignedInRoot &signedIn)
        : account(signedIn), language(UiPrefsStore(signedIn.dir.path()), [] { return QLocale(QLocale::English); }),
          style(UiPrefsStore(signedIn.dir.path()))
    {
        SignedInShellContext context;
        context.root = account.root.get();
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.notificationStyle = &style;
        context.desktop = &desktop;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        overlay = new KavOverlay(window.get());
        window->setGeometry(0, 0, 1280, 900);
        window->show();
    }

    ChatBloc *bloc() const { return account.root->bloc(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool openChat(const QString &jid)
    {
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        if (!waitUntil([&] { return tree->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        return waitUntil(
            [&] {
                pump();
                return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane();
            },
            kWait);
    }
    // The message's row once it stands whole in the list.
    KavMessageRow *row(const QString &localId) const
    {
        pump();
        KavChatPane *p = pane();
        auto *row = p ? qobject_cast<KavMessageRow *>(p->list()->view()->rowFor(localId)) : nullptr;
        return row && row->isVisible() && row->enterFraction() >= 1 ? row : nullptr;
    }
    KavFileAttachmentChip *chip(const QString &localId) const
    {
        KavMessageRow *shown = row(localId);
        KavFileAttachmentChip *chip = shown ? shown->fileChip() : nullptr;
        return chip && chip->isVisible() ? chip : nullptr;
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
    QString noticeShown() const
    {
        pump();
        const QList<KavNoticeCard *> cards = overlay->findChildren<KavNoticeCard *>();
        for (KavNoticeCard *card : cards) {
            if (card->isVisible())
                return card->text();
        }
        return {};
    }
};

} // namespace

class TestAttachmentsServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir downloads_;
    std::unique_ptr<SignedInRoot> alice_;
    std::unique_ptr<SignedInRoot> bob_;
    std::unique_ptr<PersonWindow> bobWindow_;

    // alice sends the bytes to bob; bob's copy of the message once its address is the server's
    // (each test's files have names of their own).
    std::optional<ChatMessage> send(const QByteArray &bytes, const QString &name, const QString &mime,
                                    std::optional<QString> caption = std::nullopt)
    {
        MediaSendOptions options;
        options.body = std::move(caption);
        const ChatMessage sent = await(alice_->root->service()->sendMedia(kBob, bytes, name, QString(), mime, options));
        if (!sent.attachment.url)
            return std::nullopt;
        std::optional<ChatMessage> received;
        waitUntil(
            [&] {
                for (const ChatMessage &m : await(bob_->root->database()->getMessages(kAlice, 50))) {
                    if (m.attachment.name == std::optional<QString>(name) && m.attachment.url &&
                        m.attachment.url->startsWith(u"https://"))
                        received = m;
                }
                return received.has_value();
            },
            kWait);
        return received;
    }

    // A click on the chip; the save dialog it opens is answered with `target`.
    bool saveFromChip(const QString &localId, const QString &target, QString *suggested = nullptr)
    {
        PersonWindow &bob = *bobWindow_;
        KavFileAttachmentChip *chip = nullptr;
        if (!waitUntil([&] { return (chip = bob.chip(localId)) != nullptr; }, kWait))
            return false;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QFileDialog *dialog = nullptr;
        if (!waitUntil([&] { return (dialog = bob.saveDialog()) != nullptr; }, kWait))
            return false;
        if (suggested)
            *suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        // The whole path typed over the name offered, as a person types it.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->selectAll();
        QTest::keyClicks(name, target);
        // The dialog's own accept, as its Save button runs it.
        static_cast<QDialog *>(dialog)->accept();
        return waitUntil([&] { return QFileInfo(target).size() > 0 && !bob.saveDialog(); }, kWait);
    }

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("prosody is not installed");
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
        bob_ = std::make_unique<SignedInRoot>(server_, kBob, QStringLiteral("secret-bob"));
        alice_ = std::make_unique<SignedInRoot>(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bob_->ready() && alice_->ready(); }, kWait));
        bobWindow_ = std::make_unique<PersonWindow>(*bob_);
        QVERIFY(QTest::qWaitForWindowExposed(bobWindow_->window.get()));
    }

    void cleanupTestCase()
    {
        bobWindow_.reset();
        if (alice_)
            alice_->tearDown();
        if (bob_)
            bob_->tearDown();
    }

    void anEncryptedFileSavesAsSent()
    {
        const QByteArray bytes = randomBytes(70 * 1024);
        const std::optional<ChatMessage> received = send(bytes, QStringLiteral("report.pdf"), "application/pdf");
        QVERIFY(received);
        QVERIFY(!received->attachment.key.value_or(QString()).isEmpty());
        QVERIFY(bobWindow_->openChat(kAlice));

        const QString target = downloads_.filePath(QStringLiteral("report-saved.pdf"));
        QString suggested;
        QVERIFY(saveFromChip(received->localId, target, &suggested));
        QCOMPARE(suggested, QStringLiteral("report.pdf"));
        QCOMPARE(readAll(target), bytes);
        QVERIFY(
            waitUntil([&] { return bobWindow_->noticeShown() == QStringLiteral("Saved report-saved.pdf"); }, kWait));
        QCOMPARE(bobWindow_->chip(received->localId)->fetch(), FileChipFetch{});
    }

    void aFailedDownloadShowsItsReasonAndRetries()
    {
        const QByteArray bytes = randomBytes(3000);
        const std::optional<ChatMessage> received = send(bytes, QStringLiteral("notes.txt"), "text/plain");
        QVERIFY(received);
        QVERIFY(bobWindow_->openChat(kAlice));

        // The server has lost the file for now: it answers 410 Gone.
        const QString stored = server_.uploadedFilePath(QUrl(*received->attachment.url));
        QVERIFY(QFile::exists(stored));
        QVERIFY(QFile::rename(stored, stored + QStringLiteral(".away")));
        KavFileAttachmentChip *chip = nullptr;
        QVERIFY(waitUntil([&] { return (chip = bobWindow_->chip(received->localId)) != nullptr; }, kWait));
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QVERIFY(waitUntil(
            [&] {
                chip = bobWindow_->chip(received->localId);
                return chip && !chip->fetch().running && !chip->fetch().failure.isEmpty();
            },
            kWait));
        QCOMPARE(chip->fetch().failure, QStringLiteral("HTTP 410 for media GET"));
        QCOMPARE(chip->detailsShown(), QStringLiteral("Could not download: HTTP 410 for media GET"));
        QVERIFY(!chip->isInert());
        QVERIFY(!bobWindow_->saveDialog());

        // Back again: a click on the same chip fetches anew and saves.
        QVERIFY(QFile::rename(stored + QStringLiteral(".away"), stored));
        const QString target = downloads_.filePath(QStringLiteral("notes-saved.txt"));
        QVERIFY(saveFromChip(received->localId, target));
        QCOMPARE(readAll(target), bytes);
        QCOMPARE(bobWindow_->chip(received->localId)->fetch(), FileChipFetch{});
    }

    void aBlobThatFailsToDecryptIsNeverOffered()
    {
        const std::optional<ChatMessage> received =
            send(randomBytes(2048), QStringLiteral("tampered.bin"), "application/octet-stream");
        QVERIFY(received);
        QVERIFY(bobWindow_->openChat(kAlice));
        // One bit of the sealed blob flips on the server.
        const QString stored = server_.uploadedFilePath(QUrl(*received->attachment.url));
        QByteArray blob = readAll(stored);
        QVERIFY(!blob.isEmpty());
        blob[blob.size() / 2] = char(blob.at(blob.size() / 2) ^ 0x01);
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(blob), blob.size());
        file.close();

        KavFileAttachmentChip *chip = nullptr;
        QVERIFY(waitUntil([&] { return (chip = bobWindow_->chip(received->localId)) != nullptr; }, kWait));
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QVERIFY(waitUntil(
            [&] {
                chip = bobWindow_->chip(received->localId);
                return chip && !chip->fetch().running && !chip->fetch().failure.isEmpty();
            },
            kWait));
        QVERIFY(!bobWindow_->saveDialog());
        // No plaintext file of it anywhere the resolver writes.
        const QString name = E2eMediaResolver::cacheKey(*received->attachment.url) + QStringLiteral(".bin");
        for (SignedInRoot *account : {alice_.get(), bob_.get()})
            QVERIFY(!QFile::exists(QDir(account->dir.path()).filePath(QStringLiteral("e2e_plaintext/") + name)));
    }

    void threePicturesInARowAreThreeRows()
    {
        QList<QByteArray> pictures;
        QList<ChatMessage> received;
        const QStringList captions{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        for (int i = 0; i < 3; ++i) {
            pictures << randomBytes(4000 + i);
            const std::optional<ChatMessage> got =
                send(pictures.last(), QStringLiteral("photo%1.png").arg(i + 1), "image/png", captions.at(i));
            QVERIFY(got);
            received << *got;
        }
        QVERIFY(bobWindow_->openChat(kAlice));
        for (int i = 0; i < 3; ++i) {
            KavMessageRow *row = nullptr;
            QVERIFY2(waitUntil([&] { return (row = bobWindow_->row(received.at(i).localId)) != nullptr; }, kWait),
                     qPrintable(captions.at(i)));
            QVERIFY(row->fileChip() && row->fileChip()->isVisible());
            QVERIFY(row->body() && row->body()->isVisible());
            QCOMPARE(row->body()->args().text, captions.at(i));
        }
        for (int i = 0; i < 3; ++i) {
            const QString target = downloads_.filePath(QStringLiteral("picture-%1.png").arg(i + 1));
            QVERIFY(saveFromChip(received.at(i).localId, target));
            QCOMPARE(readAll(target), pictures.at(i));
        }
    }
};

QTEST_MAIN(TestAttachmentsServer)
#include "test_attachments_server.moc"

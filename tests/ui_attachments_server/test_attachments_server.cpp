// Received attachments through the program's own signed-in window, offscreen in one process
// against one Prosody whose HTTP upload serves https under the test CA. alice sends through her
// account's service; bob works in the window makeSignedInShell gives him, as a person does: he
// clicks a file chip, answers the save dialog the program shows, and reads what landed.
//
// - An encrypted file saves as the bytes alice sent, under its own name offered in the dialog.
// - A download the server refuses shows its reason on the chip; a click once it is back saves it.
// - A blob that fails to decrypt shows the failure; no dialog opens and no plaintext is written.
// - Three captioned pictures sent in a row stand as three rows, each drawing its own picture.
// - Three pictures in a burst are one album; they and a single picture draw decrypted, at the
//   album's width; the viewer opens on the second and steps to the third.
// - A plain picture put in place of a picture's ciphertext shows the error view, in the row and
//   in the viewer, never the plain picture.
// - A peer's picture downloads from the account's server by the name its settings give; by the
//   loopback address, or from a server on loopback, it is never asked for.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/loopback_http_server.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/start/root_state.h"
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
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_media_lightbox.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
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

// A picture of one colour, as the sender's PNG.
QByteArray solidPng(const QColor &colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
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
struct PersonWindow : SignedInWindow {
    explicit PersonWindow(SignedInRoot &signedIn) : SignedInWindow(signedIn, QRect(0, 0, 1280, 900)) {}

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
    KavMediaAlbum *album(const QString &localId) const
    {
        KavMessageRow *shown = row(localId);
        KavMediaAlbum *album = shown ? shown->album() : nullptr;
        return album && album->isVisible() ? album : nullptr;
    }
    // Scrolls the row into view so that its lazy pictures may load.
    void nudgeVisibility() const
    {
        pump();
        KavWhenVisible::scheduleRecheck();
        pump();
    }
    // The picture drew, in `colour` (its middle pixel, within JPEG-free PNG exactness).
    bool drawn(KavCachedImage *view, const QColor &colour) const
    {
        const bool settled = waitUntil(
            [&] {
                nudgeVisibility();
                return view->state() == KavCachedImage::State::shown;
            },
            kWait);
        if (!settled)
            return false;
        const QImage &image = view->image();
        const QColor got = image.pixelColor(image.width() / 2, image.height() / 2);
        if (got != colour)
            qWarning() << "drawn" << got << "expected" << colour;
        return got == colour;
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
        VARNEL_SKIP_WITHOUT_PROSODY();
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
        const QString name = E2eMediaResolver::cacheKey(*received->attachment.url, received->attachment.key,
                                                        received->attachment.nonce) +
                             QStringLiteral(".bin");
        for (SignedInRoot *account : {alice_.get(), bob_.get()})
            QVERIFY(!QFile::exists(QDir(account->dir.path()).filePath(QStringLiteral("e2e_plaintext/") + name)));
    }

    void threeCaptionedPicturesAreThreeRowsThatDraw()
    {
        QList<ChatMessage> received;
        const QStringList captions{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        const QList<QColor> colours{QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)};
        for (int i = 0; i < 3; ++i) {
            const std::optional<ChatMessage> got =
                send(solidPng(colours.at(i), QSize(300, 200)), QStringLiteral("photo%1.png").arg(i + 1), "image/png",
                     captions.at(i));
            QVERIFY(got);
            received << *got;
        }
        QVERIFY(bobWindow_->openChat(kAlice));
        // Each older one carries text, so none folds into the next: three rows, each its own
        // picture with its caption.
        for (int i = 0; i < 3; ++i) {
            KavMediaAlbum *album = nullptr;
            QVERIFY2(waitUntil([&] { return (album = bobWindow_->album(received.at(i).localId)) != nullptr; }, kWait),
                     qPrintable(captions.at(i)));
            QCOMPARE(album->cells().size(), 1);
            QCOMPARE(album->args().caption.value_or(QString()), captions.at(i));
            QVERIFY(!bobWindow_->row(received.at(i).localId)->fileChip() ||
                    !bobWindow_->row(received.at(i).localId)->fileChip()->isVisible());
            QVERIFY(bobWindow_->drawn(album->cells().first(), colours.at(i)));
        }
    }

    void anAlbumAndAnEncryptedPictureDrawDecryptedAndStepInTheViewer()
    {
        const QList<QColor> colours{QColor(250, 120, 0), QColor(0, 140, 160), QColor(120, 0, 170)};
        QList<ChatMessage> album;
        for (int i = 0; i < 3; ++i) {
            const std::optional<ChatMessage> got =
                send(solidPng(colours.at(i), QSize(1600, 1200)), QStringLiteral("trip%1.png").arg(i), "image/png");
            QVERIFY(got);
            QVERIFY(!got->attachment.key.value_or(QString()).isEmpty());
            album << *got;
        }
        // A text between keeps the next picture apart from the album.
        await(alice_->root->service()->sendMessage(kBob, QStringLiteral("and the hut:")));
        const QColor single(90, 90, 20);
        const std::optional<ChatMessage> lone =
            send(solidPng(single, QSize(500, 700)), QStringLiteral("hut.png"), "image/png", QStringLiteral("cosy"));
        QVERIFY(lone);
        QVERIFY(bobWindow_->openChat(kAlice));

        // The album is one row keyed to the newest picture, oldest first.
        KavMediaAlbum *grid = nullptr;
        QVERIFY(waitUntil([&] { return (grid = bobWindow_->album(album.last().localId)) != nullptr; }, kWait));
        QCOMPARE(toString(grid->layoutKind()), QStringLiteral("KavMediaLayout.tri"));
        QCOMPARE(grid->cells().size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(bobWindow_->drawn(grid->cells().at(i), colours.at(i)), qPrintable(QString::number(i)));
            // Decoded at the album's width, never at the source's 1600 px.
            KavMediaCell *cell = grid->cells().at(i);
            QCOMPARE(cell->image().width(), qMin(1600, *cell->decodeWidth()));
        }
        KavMediaAlbum *one = nullptr;
        QVERIFY(waitUntil([&] { return (one = bobWindow_->album(lone->localId)) != nullptr; }, kWait));
        QVERIFY(bobWindow_->drawn(one->cells().first(), single));

        // The viewer opens on the second picture and steps to the third.
        KavMediaCell *second = grid->cells().at(1);
        QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
        KavMediaLightbox *viewer = nullptr;
        QVERIFY(waitUntil([&] { return (viewer = bobWindow_->pane()->mediaLightbox()) != nullptr; }, kWait));
        QCOMPARE(viewer->index(), 1);
        QCOMPARE(viewer->counterText(), QStringLiteral("2 / 3"));
        QVERIFY(bobWindow_->drawn(viewer->picture(), colours.at(1)));
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->index(), 2);
        QVERIFY(bobWindow_->drawn(viewer->picture(), colours.at(2)));
        QTest::keyClick(viewer, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !bobWindow_->pane()->mediaLightbox(); }, kWait));
    }

    // The viewer's save goes through the account's media road: the encrypted picture is
    // decrypted, the save dialog comes up over the window, and the file holds the sent bytes.
    void theViewerSavesAPictureAsSent()
    {
        const QByteArray bytes = solidPng(QColor(10, 120, 240), QSize(640, 480));
        const std::optional<ChatMessage> received =
            send(bytes, QStringLiteral("lake.png"), "image/png", QStringLiteral("the lake"));
        QVERIFY(received);
        QVERIFY(!received->attachment.key.value_or(QString()).isEmpty());
        QVERIFY(bobWindow_->openChat(kAlice));
        KavMediaAlbum *album = nullptr;
        QVERIFY(waitUntil([&] { return (album = bobWindow_->album(received->localId)) != nullptr; }, kWait));
        KavMediaCell *cell = album->cells().first();
        QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
        KavMediaLightbox *viewer = nullptr;
        QVERIFY(waitUntil([&] { return (viewer = bobWindow_->pane()->mediaLightbox()) != nullptr; }, kWait));

        QTest::mouseClick(viewer->button(QStringLiteral("download")), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = bobWindow_->saveDialog()) != nullptr; }, kWait));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("lake.png"));
        const QString target = downloads_.filePath(QStringLiteral("lake-saved.png"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // The whole path pasted over the name offered: typed key by key, each prefix that names
        // a folder would select it in the dialog's list while the folder loads.
        name->setText(target);
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(waitUntil([&] { return QFileInfo(target).size() > 0 && !bobWindow_->saveDialog(); }, kWait));
        QCOMPARE(readAll(target), bytes);
        QVERIFY(waitUntil([&] { return viewer->toast() == QStringLiteral("Image saved."); }, kWait));
        viewer->close();
    }

    void aPlainPictureInPlaceOfItsCiphertextShowsTheErrorView()
    {
        // A picture of noise, so that its ciphertext is longer than the plain picture put in its place.
        QImage noise(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate());
        }
        QByteArray noisy;
        QBuffer out(&noisy);
        out.open(QIODevice::WriteOnly);
        noise.save(&out, "PNG");
        const std::optional<ChatMessage> received =
            send(noisy, QStringLiteral("sealed.png"), "image/png", QStringLiteral("sealed"));
        QVERIFY(received);
        QVERIFY(!received->attachment.key.value_or(QString()).isEmpty());
        // Whoever holds the upload's address puts a picture of their own there, in the clear.
        const QString stored = server_.uploadedFilePath(QUrl(*received->attachment.url));
        const qint64 sealedSize = QFileInfo(stored).size();
        // Of the same length, so the server serves it whole (a PNG reader ignores what trails it).
        QByteArray plain = solidPng(QColor(255, 0, 255), QSize(400, 300));
        QVERIFY(plain.size() < sealedSize);
        plain.append(QByteArray(int(sealedSize - plain.size()), '\0'));
        QVERIFY(!QImage::fromData(plain).isNull());
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(plain);
        file.close();
        // alice and bob share one process: bob's copy comes from the server, as on his own device.
        UrlFileCache::instance().forget(*received->attachment.url);

        QVERIFY(bobWindow_->openChat(kAlice));
        KavMediaAlbum *album = nullptr;
        QVERIFY(waitUntil([&] { return (album = bobWindow_->album(received->localId)) != nullptr; }, kWait));
        KavMediaCell *cell = album->cells().first();
        QVERIFY(waitUntil(
            [&] {
                bobWindow_->nudgeVisibility();
                return cell->state() == KavCachedImage::State::failed || cell->state() == KavCachedImage::State::shown;
            },
            kWait));
        QCOMPARE(cell->state(), KavCachedImage::State::failed);
        QVERIFY(cell->image().isNull());
        // The viewer follows the same rule.
        QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
        KavMediaLightbox *viewer = nullptr;
        QVERIFY(waitUntil([&] { return (viewer = bobWindow_->pane()->mediaLightbox()) != nullptr; }, kWait));
        QVERIFY(waitUntil([&] { return viewer->picture()->state() == KavCachedImage::State::failed; }, kWait));
        QVERIFY(viewer->picture()->image().isNull());
        viewer->close();
    }

    void aPeersPictureComesFromItsServerNeverFromThisMachine()
    {
        const QColor colour(40, 160, 90);
        const std::optional<ChatMessage> received =
            send(solidPng(colour, QSize(120, 80)), QStringLiteral("meadow.png"), "image/png");
        QVERIFY(received);
        const QString url = *received->attachment.url;
        // alice and bob share one process: bob's copy comes from the server, as on his own device.
        UrlFileCache::instance().forget(url);
        LoopbackHttpServer loopback;
        loopback.setPage(QStringLiteral("/p.png"), {200, "image/png", solidPng(colour, QSize(120, 80))});
        QUrl byAddress(url);
        byAddress.setHost(QStringLiteral("127.0.0.1"));

        // The picture road as the message views take it, for a message of a peer.
        const auto load = [&](const QString &at, bool sealed) {
            PictureSource source;
            QSignalSpy loaded(&source, &PictureSource::loaded);
            PictureOrigin origin;
            origin.url = at;
            if (sealed) {
                origin.key = received->attachment.key;
                origin.nonce = received->attachment.nonce;
            }
            source.load(origin, PictureFit{});
            return waitUntil([&] { return loaded.count() == 1; }, kWait) ? loaded.first().first().value<QImage>()
                                                                         : QImage();
        };
        QVERIFY(load(loopback.url(QStringLiteral("/p.png")), false).isNull());
        QCOMPARE(loopback.totalRequests(), 0);
        QVERIFY(load(byAddress.toString(), true).isNull());
        const QImage drawn = load(url, true);
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), colour);
    }
};

QTEST_MAIN(TestAttachmentsServer)
#include "test_attachments_server.moc"

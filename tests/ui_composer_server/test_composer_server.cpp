// The composer end to end: alice signs in through the real root state against Prosody and opens
// her chat with bob in a real chat pane, offscreen; through the composer she sends a text,
// corrects it from its row, answers it from its row, pastes a picture and drops a file on the
// conversation. bob, on a device of his own, holds each of them exactly once: the correction in
// place of the text, the reply linked to it, and the media decrypting to the bytes alice sent.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTest>
#include <QUrl>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// This limit goes to each waitUntil below. The steps waited on include sign-in, encryption set-up
// and delivery through a live server, so how long they take varies from run to run.
constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// A file that can't be opened and a file with nothing in it both come back as an empty array, so a
// caller must check for emptiness before it compares the result with anything.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// alice's window: her chat pane over her chat holder, with the composer the program gives it.
struct AliceWindow {
    // Declared first, so it is destroyed last of the members. The pane and the overlay are its
    // children.
    QWidget window;
    std::unique_ptr<ChatBlocModel> model;
    KavChatPane *pane = nullptr;

    // Wires the parts in the order they depend on each other: the model over the bloc, the
    // services for the composer, the factory inside the pane's inputs, then the pane. The bloc is
    // held as a plain pointer, so the root has to outlive this window.
    explicit AliceWindow(RootState &root)
    {
        ChatBloc *bloc = root.bloc();
        // A QPointer turns null once the service is destroyed, so a chat state sent after that is
        // dropped by the check in the lambda instead of reaching a dead object.
        QPointer<XmppService> service = root.service();
        model = std::make_unique<ChatBlocModel>(*bloc);
        KavChatComposerServices services;
        services.submitMessage = [bloc](QString text, std::optional<QString> replyTo) {
            return bloc->submitMessage(std::move(text), std::move(replyTo));
        };
        services.sendChatState = [service](const QString &jid, const QString &state) {
            if (service)
                service->sendChatState(jid, state);
        };
        KavChatPaneInputs inputs;
        inputs.model = model.get();
        inputs.makeComposer = kavChatComposerFactory(services);
        window.resize(900, 760);
        new KavOverlay(&window);
        pane = new KavChatPane(inputs, &window);
        // No layout manages the pane, so it takes the size given to the window just above and
        // would not follow a later resize.
        pane->setGeometry(window.rect());
        window.show();
        window.activateWindow();
    }
    ~AliceWindow()
    {
        // The pane works on the model through a plain pointer. Left to the window it would be
        // deleted after the model, since members go in reverse order, so it is deleted here first.
        delete pane;
        model.reset();
    }

    // The cast is unchecked: it holds only while the slot's content is the strip that the composer
    // factory made. The test first calls this after the chat with bob has become active.
    KavChatComposerStrip *strip() const { return static_cast<KavChatComposerStrip *>(pane->composerSlot()->content()); }
    KavComposer *composer() const { return strip()->composer(); }
    // The result can be null while the list has no row for that id, so wait for a row before
    // calling its actions.
    KavMessageRowBase *row(const QString &localId) const { return pane->list()->view()->rowFor(localId); }

    // Selecting all first makes the typed text replace what the field holds, which matters for a
    // correction, where the composer already shows the old text. It returns without waiting for
    // delivery, so the caller waits for the composer to finish before the next send.
    void send(const QString &text)
    {
        KavComposerInput *input = composer()->input();
        input->selectAll();
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    }
};

} // namespace

class TestComposerServer : public QObject {
    Q_OBJECT

    TestServer server_;
    // Holds the plaintext of decrypted media for this run and is removed together with the test
    // object.
    QTemporaryDir plainCache_;

private slots:
    void initTestCase()
    {
        // This has to come before the server is started. A skip in initTestCase makes QTest skip
        // the test functions as well.
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
        // bob's downloads of the sealed media trust the test CA.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The certificate is added to a copy of the current default, so the authorities already in
        // it stay. The result is then set for the whole process.
        tls.addCaCertificates(server_.caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(tls);
        E2eMediaResolver::setPlaintextDirectory(plainCache_.filePath(QStringLiteral("e2e_plaintext")));
    }

    void everythingSentThroughTheComposerArrivesOnce()
    {
        ServiceDevice<CountingService> bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        bob.start();
        bob.connect();
        // bob must be able to decrypt and be through his first catch-up before alice sends
        // anything, so what follows tests sending and not his start.
        QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));

        SignedInRoot alice(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return alice.ready(); }, kWait));
        QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
        ChatBloc *bloc = alice.root->bloc();
        // Declared after alice, so it is destroyed before her root state, whose bloc it points to.
        AliceWindow ui(*alice.root);
        SelectChat select;
        select.jid = kBob;
        bloc->dispatch(select);
        // The selection is waited for, because the composer and the message list used below belong
        // to the active chat.
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));

        // A text, as typed.
        ui.send(QStringLiteral("see you at nine"));
        // This is alice's copy as it was first sent. Its local id identifies the message for the
        // rest of the test, while its body keeps the old wording even after the correction.
        std::optional<ChatMessage> original;
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : *bloc->state().activeMessages)
                    if (m.isOutgoing && m.body == QStringLiteral("see you at nine"))
                        original = m;
                return original && bob.byLocalId(original->localId).has_value();
            },
            kWait));
        // The composer must be idle and empty here, so that the old text seen in it after the edit
        // starts can only come from the edit.
        QVERIFY(waitUntil([&] { return !ui.composer()->isSending() && ui.composer()->text().isEmpty(); }, kWait));

        // Corrected from its row.
        QVERIFY(waitUntil([&] { return ui.row(original->localId) != nullptr; }, kWait));
        // Calls the row's own edit callback directly, with no menu or pointer involved.
        ui.row(original->localId)->actions().onEdit(original.value());
        QVERIFY(waitUntil([&] { return ui.composer()->text() == QStringLiteral("see you at nine"); }, kWait));
        ui.send(QStringLiteral("see you at half past nine"));
        // The new body is looked for under the old local id, so a correction that arrived as a
        // message of its own would not satisfy this wait.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<ChatMessage> atBob = bob.byLocalId(original->localId);
                return atBob && atBob->body == QStringLiteral("see you at half past nine");
            },
            kWait));
        // Edit mode has to be over before the reply starts, or the two contexts would overlap in
        // the composer.
        QVERIFY(waitUntil([&] { return !bloc->state().editingMessage && !ui.composer()->isSending(); }, kWait));

        // Answered from its row.
        ui.row(original->localId)->actions().onReply(original.value());
        // isHidden reports the bar's own state, whatever its parents are doing. Once it is shown,
        // the reply context has reached the composer and the text can be typed.
        QVERIFY(waitUntil([&] { return !ui.composer()->contextBar()->isHidden(); }, kWait));
        ui.send(QStringLiteral("bring the tickets"));
        // Unlike the original, this is bob's copy, so the link checked at the end is the one that
        // travelled with the message.
        std::optional<ChatMessage> reply;
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : bob.messages(kAlice))
                    if (m.body == QStringLiteral("bring the tickets"))
                        reply = m;
                return reply.has_value();
            },
            kWait));
        QVERIFY(waitUntil([&] { return !bloc->state().replyingTo && !ui.composer()->isSending(); }, kWait));

        // A picture pasted into the composer, sent from the paste sheet.
        QImage picture(48, 32, QImage::Format_ARGB32);
        picture.fill(QColor(30, 140, 90));
        QGuiApplication::clipboard()->setImage(picture);
        ui.composer()->input()->setFocus();
        // The paste is handled within the key press: the attachment is checked right after it with
        // no wait.
        QTest::keyClick(ui.composer()->input(), Qt::Key_V, Qt::ControlModifier);
        KavAttachController &attach = ui.strip()->attachController();
        QCOMPARE(attach.files().size(), 1);
        // Read before sendAll empties the pending list, to be compared later with what bob
        // decrypts.
        const QByteArray pastedBytes = readAll(attach.files()[0].file.path);
        QVERIFY(!pastedBytes.isEmpty());
        auto *sheet = ui.window.findChild<KavPasteOverlay *>();
        QVERIFY(sheet);
        sheet->sendAll();
        QVERIFY(!attach.hasPending());

        // A file dropped on the conversation, sent with its caption from the attachment bar.
        QTemporaryDir dropDir;
        const QString planPath = dropDir.filePath(QStringLiteral("plan.pdf"));
        QByteArray planBytes(5000, Qt::Uninitialized);
        // Fills the array in 32-bit words: 5000 / 4 is 1250 with nothing over, so no byte stays
        // uninitialized. Keep the size a multiple of 4.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(planBytes.data()), planBytes.size() / 4);
        {
            // The inner scope closes the file, so its bytes are on disk before the drop hands over
            // its path.
            QFile out(planPath);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(planBytes);
        }
        // Both events carry a plain pointer to this object, so it has to live until the drop has
        // been handled.
        QMimeData dragged;
        dragged.setUrls({QUrl::fromLocalFile(planPath)});
        QWidget *area = ui.pane->viewport()->inside();
        const QPoint at(area->width() / 2, area->height() / 3);
        // The events are sent straight to the widget, without a platform drag. The enter comes
        // first, as it would in a real drag, and both use the same point.
        QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        // One again and not two, since sending the picture emptied the list.
        QCOMPARE(attach.files().size(), 1);
        KavComposerInput *caption = ui.composer()->attachBar()->caption();
        QTest::keyClicks(caption, QStringLiteral("the route"));
        QTest::keyClick(caption, Qt::Key_Return);
        QVERIFY(!attach.hasPending());

        // bob holds four messages, each once.
        auto media = [&](const QString &mime) -> std::optional<ChatMessage> {
            // A message counts only once it has both a link and a key, so the wait below cannot
            // end on an attachment that is not yet ready to fetch.
            for (const ChatMessage &m : bob.messages(kAlice))
                if (m.attachment.mime == mime && m.attachment.url && m.attachment.key)
                    return m;
            return std::nullopt;
        };
        QVERIFY(waitUntil(
            [&] { return media(QStringLiteral("image/png")) && media(QStringLiteral("application/pdf")); }, kWait));
        const QList<ChatMessage> atBob = bob.messages(kAlice);
        // The four are the corrected text, the reply, the picture and the file. A correction kept
        // as a separate message or a caption sent on its own would make five.
        QCOMPARE(atBob.size(), 4);
        QStringList ids;
        for (const ChatMessage &m : atBob)
            ids.append(m.localId);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 4);

        const ChatMessage corrected = bob.byLocalId(original->localId).value();
        QCOMPARE(corrected.body, QStringLiteral("see you at half past nine"));
        QVERIFY(corrected.isEdited);
        // The reply names the message bob holds, by the id both sides know it by.
        QVERIFY(reply->replyToStanzaId.has_value());
        // The fallback turns an unknown id into a failed comparison instead of an exception.
        QCOMPARE(bob.byLocalId(*reply->replyToStanzaId).value_or(ChatMessage{}).localId, original->localId);

        const ChatMessage image = media(QStringLiteral("image/png")).value();
        QCOMPARE(image.attachment.name, std::optional<QString>(QStringLiteral("pasted.png")));
        QCOMPARE(await(E2eMediaResolver::bytes(*image.attachment.url, image.attachment.key, image.attachment.nonce)),
                 pastedBytes);
        const ChatMessage file = media(QStringLiteral("application/pdf")).value();
        QCOMPARE(file.attachment.name, std::optional<QString>(QStringLiteral("plan.pdf")));
        // Compared with the bytes kept in memory, so the whole path from the dropped file to bob's
        // decryption is covered.
        QCOMPARE(await(E2eMediaResolver::bytes(*file.attachment.url, file.attachment.key, file.attachment.nonce)),
                 planBytes);
    }
};

QTEST_MAIN(TestComposerServer)
#include "test_composer_server.moc"

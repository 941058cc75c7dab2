// The message row end to end: alice, signed in through the real root state, opens bob's
// conversation in a chat pane whose list makes full rows. From the strip of bob's message she
// adds a reaction and starts a reply, which she sends; from the strip of her own reply she
// deletes it with two clicks. bob's store shows the reaction, the reply's link to his message
// and the retraction, each once. Four pictures she sends in a row show as one album, which Delete
// takes away whole, on both sides.

#include "bloc_device.h"
#include "service_device.h"
#include "signed_in_root.h"
#include "support/message_lookup.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/media/media_upload.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_row_panels.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kThumbs = QStringLiteral("\U0001F44D");

struct Bob : BlocDevice {
    explicit Bob(const TestServer &server) : BlocDevice(server, QStringLiteral("bob")) {}
};

QByteArray smallPicture(Qt::GlobalColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int fromAlice(const QList<ChatMessage> &messages)
{
    int count = 0;
    for (const ChatMessage &m : messages)
        count += m.isOutgoing ? 0 : 1;
    return count;
}

// A conversation open in a pane of full rows, as the program shows it.
struct OpenChat {
    ChatBlocModel model;
    std::unique_ptr<KavChatPane> pane;
    bool exposed = false;

    OpenChat(ChatBloc &bloc, const QString &peer) : model(bloc)
    {
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(bloc));
        pane = std::make_unique<KavChatPane>(inputs);
        pane->resize(900, 700);
        pane->show();
        exposed = QTest::qWaitForWindowExposed(pane.get());
        SelectChat select;
        select.jid = peer;
        bloc.dispatch(select);
    }
};

} // namespace

class TestRowServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void reactReplyAndDeleteFromTheRow()
    {
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();

        Bob bob(server_);
        await(bob.service->connect());
        QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
        QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
        const QString bobJid = bob.bare();
        SelectChat toAlice;
        toAlice.jid = kAlice;
        bob.bloc->dispatch(toAlice);
        QVERIFY(waitUntil([&] { return bob.bloc->state().activeChatJid == std::optional<QString>(kAlice); }, kWait));
        await(bob.bloc->submitMessage(QStringLiteral("hello from bob"), std::nullopt));

        // alice opens the conversation in a pane of full rows.
        OpenChat open(*bloc, bobJid);
        QVERIFY(open.exposed);
        KavChatPane &pane = *open.pane;

        auto rowWithBody = [&](const QString &body) -> KavMessageRow * {
            KavFrameScheduler::instance().pump();
            const std::optional<ChatMessage> m = withBody(*bloc->state().activeMessages, body);
            if (!m)
                return nullptr;
            auto *row = qobject_cast<KavMessageRow *>(pane.list()->view()->rowFor(m->localId));
            return row && row->isVisible() && row->enterFraction() >= 1 ? row : nullptr;
        };
        auto hoverStrip = [&](KavMessageRow *row) -> KavHoverActions * {
            QTest::mouseMove(row, QPoint(row->width() / 3, row->height() / 2));
            if (!waitUntil([&] { return row->isHovered() && row->strip() && row->strip()->isVisible(); }, kWait))
                return nullptr;
            return row->strip();
        };
        auto click = [](KavHoverActions *strip, HoverAction action) {
            const QPoint at = strip->buttonRect(action).center();
            QTest::mouseMove(strip, at);
            QTest::mouseClick(strip, Qt::LeftButton, {}, at);
        };

        QVERIFY(waitUntil([&] { return rowWithBody(QStringLiteral("hello from bob")) != nullptr; }, kWait));
        KavMessageRow *bobsRow = rowWithBody(QStringLiteral("hello from bob"));
        KavHoverActions *strip = hoverStrip(bobsRow);
        QVERIFY(strip);

        // The quick reaction.
        click(strip, HoverAction::React);
        QVERIFY(waitUntil(
            [&] {
                const std::optional<ChatMessage> m = withBody(bob.messages(kAlice), QStringLiteral("hello from bob"));
                return m && m->reactions().value(kThumbs).size() == 1;
            },
            kWait));

        // Reply, then send as the composer would.
        bobsRow = rowWithBody(QStringLiteral("hello from bob"));
        QVERIFY(bobsRow);
        strip = hoverStrip(bobsRow);
        QVERIFY(strip);
        click(strip, HoverAction::Reply);
        QVERIFY(waitUntil([&] { return bool(bloc->state().replyingTo); }, kWait));
        QCOMPARE(bloc->state().replyingTo->body, QStringLiteral("hello from bob"));
        await(bloc->submitMessage(QStringLiteral("sure, on my way"), bloc->state().replyingTo->stanzaId));
        QVERIFY(waitUntil([&] { return withBody(bob.messages(kAlice), QStringLiteral("sure, on my way")).has_value(); },
                          kWait));
        const QList<ChatMessage> atBob = bob.messages(kAlice);
        const std::optional<ChatMessage> reply = withBody(atBob, QStringLiteral("sure, on my way"));
        const std::optional<QString> target = replyTargetId(*reply);
        QVERIFY(target);
        const ChatMessage *quoted = findReferenced(atBob, *target);
        QVERIFY(quoted);
        QCOMPARE(quoted->body, QStringLiteral("hello from bob"));
        QCOMPARE(fromAlice(atBob), 1);

        // alice's own reply goes with two clicks on Delete.
        QVERIFY(waitUntil([&] { return rowWithBody(QStringLiteral("sure, on my way")) != nullptr; }, kWait));
        KavMessageRow *ownRow = rowWithBody(QStringLiteral("sure, on my way"));
        strip = hoverStrip(ownRow);
        QVERIFY(strip);
        click(strip, HoverAction::Delete);
        QVERIFY(ownRow->deleteArmed());
        click(strip, HoverAction::Delete);
        const QString replyId = reply->localId;
        QVERIFY(waitUntil(
            [&] {
                const std::optional<ChatMessage> m = bob.byLocalId(replyId);
                return m && m->isRetracted;
            },
            kWait));

        // Each once: the one reply gone from what bob's chat shows, one reactor on his message.
        const QList<ChatMessage> after = bob.messages(kAlice);
        QCOMPARE(fromAlice(after), 0);
        const std::optional<ChatMessage> reacted = withBody(after, QStringLiteral("hello from bob"));
        QVERIFY(reacted);
        QCOMPARE(reacted->reactions().value(kThumbs).size(), 1);
        QCOMPARE(reacted->reactions().size(), 1);
    }
    // alice sends four pictures, the last with a caption: her chat shows them as one album row.
    // Delete on it, confirmed once, retracts all four messages, in her store and in bob's.
    void deletingAnAlbumDeletesEveryPicture()
    {
        // Accounts of their own: each device of the test before is one more to encrypt for.
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({"alice", "bob"})), qPrintable(server.errorString()));
        SignedInRoot account(server, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        Bob bob(server);
        await(bob.service->connect());
        QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
        QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
        const QString bobJid = bob.bare();
        // alice knows bob's device before she sends.
        QVERIFY(waitUntil(
            [&] {
                await(account.root->service()->e2e().ensurePeerDevices(bobJid));
                return !await(account.root->database()->getActivePeerDevices(bobJid)).isEmpty();
            },
            kWait));

        QStringList sent;
        const QList<Qt::GlobalColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int n = 0; n < colours.size(); ++n) {
            MediaSendOptions options;
            if (n == colours.size() - 1)
                options.body = QStringLiteral("our trip");
            const ChatMessage m = await(account.root->service()->sendMedia(bobJid, smallPicture(colours.at(n)),
                                                                           QStringLiteral("p%1.png").arg(n), QString(),
                                                                           QStringLiteral("image/png"), options));
            sent << m.localId;
        }
        QVERIFY(waitUntil(
            [&] {
                for (const QString &id : sent) {
                    if (!bob.byLocalId(id))
                        return false;
                }
                return true;
            },
            kWait));

        OpenChat open(*bloc, bobJid);
        QVERIFY(open.exposed);
        KavChatPane &pane = *open.pane;

        // One row, keyed by the newest picture's message, holds all four.
        auto albumRow = [&]() -> KavMessageRow * {
            KavFrameScheduler::instance().pump();
            auto *row = qobject_cast<KavMessageRow *>(pane.list()->view()->rowFor(sent.last()));
            return row && row->isVisible() && row->enterFraction() >= 1 && row->album() &&
                           row->album()->args().items.size() == sent.size()
                       ? row
                       : nullptr;
        };
        QVERIFY(waitUntil([&] { return albumRow() != nullptr; }, kWait));
        KavMessageRow *row = albumRow();
        QTest::mouseMove(row, QPoint(row->width() / 3, row->height() / 2));
        QVERIFY(waitUntil([&] { return row->isHovered() && row->strip() && row->strip()->isVisible(); }, kWait));
        KavHoverActions *strip = row->strip();
        auto clickDelete = [&] {
            const QPoint at = strip->buttonRect(HoverAction::Delete).center();
            QTest::mouseMove(strip, at);
            QTest::mouseClick(strip, Qt::LeftButton, {}, at);
        };
        clickDelete();
        QVERIFY(row->deleteArmed());
        clickDelete();

        const auto allRetracted = [&](ChatDatabase &store) {
            for (const QString &id : sent) {
                const std::optional<ChatMessage> m = await(store.getByLocalId(id));
                if (!m || !m->isRetracted)
                    return false;
            }
            return true;
        };
        QVERIFY(waitUntil([&] { return allRetracted(*bob.db); }, kWait));
        QVERIFY(waitUntil([&] { return allRetracted(*account.root->database()); }, kWait));
    }
};

QTEST_MAIN(TestRowServer)
#include "test_row_server.moc"

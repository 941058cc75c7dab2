// The order a person's messages reach the peer in, through the program's signed-in windows,
// offscreen in one process against one Prosody with its HTTP upload. alice works in her window as
// a person does (she stages pictures in the composer, sends texts in the open chat); bob reads in
// his.
//
// - Four pictures sent at once, the third a large one whose upload ends last: one album in the
//   order chosen, with the caption, on both sides, after the chat is reopened and after both
//   programs restart.
// - Texts sent while the encryption road is not up yet (the key store answers late at a restart),
//   then one sent once it is, while the start's catch-up still runs: bob gets them in the order
//   they were sent, the newest waiting behind the older ones.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/memory_keystore.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/chat_row_helpers.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kAlicePassword = QStringLiteral("secret-alice");
const QString kBobPassword = QStringLiteral("secret-bob");

// Holds alice's own deletion list request at the start of a session while the file "hold" stands
// in the server's data folder, until the file "release" stands there too: the start's catch-up
// (and the outbox flush after it) waits that long.
const QByteArray kHoldCatchUp = R"LUA(
local st = require "util.stanza";
local lfs = require "lfs";
local ns = "urn:yourapp:conversation-delete:1";
local dir = prosody.paths.data;
local held = {};
local function exists(name) return lfs.attributes(dir .. "/" .. name) ~= nil end
module:hook("iq-get/self/" .. ns .. ":deleted-conversations-sync", function(event)
	if event.origin.username ~= "alice" or not exists("hold") or exists("release") then return end
	table.insert(held, event);
	return true;
end, 100);
module:add_timer(0.05, function()
	if #held > 0 and exists("release") then
		for _, event in ipairs(held) do
			event.origin.send(st.reply(event.stanza):tag("deleted-conversations-sync", { xmlns = ns }));
		end
		held = {};
	end
	return 0.05;
end);
)LUA";

// The account's keys, kept in memory, handed out only once the gate opens: until then the
// encryption road cannot come up.
class GatedKeystore final : public MemoryKeystore {
public:
    using MemoryKeystore::MemoryKeystore;
    std::shared_ptr<sorvo::Completion<bool>> gate = std::make_shared<sorvo::Completion<bool>>();

protected:
    QCoro::Task<std::optional<QString>> read(QString bareJid, QString kind) override
    {
        const std::shared_ptr<sorvo::Completion<bool>> waiting = gate;
        co_await *waiting;
        QCoro::Task<std::optional<QString>> reading = MemoryKeystore::read(bareJid, kind);
        co_return co_await std::move(reading);
    }
};

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray solidPng(const QColor &colour)
{
    QImage image(QSize(320, 240), QImage::Format_RGB32);
    image.fill(colour);
    return png(image);
}

// Noise does not compress: about 5.9 MB as a PNG, so its sealing and upload take longest.
QByteArray largePng()
{
    QImage image(QSize(1400, 1400), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = QRandomGenerator::global()->generate() | 0xff000000u;
    }
    return png(image);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void pump()
{
    KavFrameScheduler::instance().pump();
}

// One person's window: the program's signed-in content for the account.
struct PersonWindow : SignedInWindow {
    explicit PersonWindow(SignedInRoot &signedIn, QRect geometry) : SignedInWindow(signedIn, geometry) {}

    ChatBloc *bloc() const { return account.root->bloc(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool openChat(const QString &jid)
    {
        // A conversation in the roster is clicked; a first one is started as the new-chat
        // dialog starts it.
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        const bool listed = waitUntil(
            [&] {
                pump();
                return tree->rowRect(jid).isValid();
            },
            std::chrono::milliseconds(3000));
        if (listed)
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        else
            bloc()->dispatch(ChatEvent{SelectChat{jid}});
        return waitUntil(
            [&] {
                pump();
                return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane();
            },
            kWait);
    }
    bool closeChat()
    {
        bloc()->dispatch(ChatEvent{CloseChat{}});
        return waitUntil(
            [&] {
                pump();
                return !bloc()->state().activeChatJid;
            },
            kWait);
    }
    KavAttachController *attach() const
    {
        auto *strip = window->findChild<KavChatComposerStrip *>();
        return strip ? &strip->attachController() : nullptr;
    }
    // The rows of the open chat, newest first, once they show that many pictures.
    QList<ChatRowItem> settledRows(int pictures) const
    {
        QList<ChatRowItem> rows;
        waitUntil(
            [&] {
                pump();
                KavChatPane *p = pane();
                if (!p)
                    return false;
                rows = p->list()->rows();
                int remote = 0;
                for (const ChatRowItem &row : rows) {
                    const QStringList urls =
                        row.albumUrls.isEmpty() ? imageUrlsFromMessage(row.message) : row.albumUrls;
                    remote += int(urls.size());
                }
                return remote == pictures;
            },
            kWait);
        return rows;
    }
};

// What the rows show of pictures: for each row with any, the file names its pictures were sent
// under (as the account stored them), oldest first, and the caption it carries.
QStringList pictureRows(const QList<ChatRowItem> &rows, SignedInRoot &account, const QString &chat)
{
    QHash<QString, QString> names;
    for (const ChatMessage &message : await(account.root->database()->getMessages(chat, 100))) {
        if (message.attachment.url)
            names.insert(*message.attachment.url, message.attachment.name.value_or(QString()));
    }
    QStringList shown;
    for (const ChatRowItem &row : rows) {
        const QStringList urls = row.albumUrls.isEmpty() ? imageUrlsFromMessage(row.message) : row.albumUrls;
        if (urls.isEmpty())
            continue;
        // The sender's own picture may still show from the file it was sent from.
        QStringList sentAs;
        for (const QString &url : urls)
            sentAs << names.value(url, QFileInfo(url).fileName());
        shown << sentAs.join(QLatin1Char(',')) + QStringLiteral(" | ") + row.message.body;
    }
    return shown;
}

// The bodies of a chat's stored messages, oldest first.
QStringList storedBodies(SignedInRoot &account, const QString &chat)
{
    QStringList bodies;
    const QList<ChatMessage> messages = await(account.root->database()->getMessages(chat, 100));
    for (const ChatMessage &message : messages)
        bodies.prepend(message.body);
    return bodies;
}

std::optional<ChatMessage> storedWithBody(SignedInRoot &account, const QString &chat, const QString &body)
{
    const QList<ChatMessage> messages = await(account.root->database()->getMessages(chat, 100));
    for (const ChatMessage &message : messages) {
        if (message.body == body)
            return message;
    }
    return std::nullopt;
}

} // namespace

class TestSendOrderServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir files_;
    std::unique_ptr<GatedKeystore> gatedKeys_; // outlives alice's account that reads it
    std::unique_ptr<SignedInRoot> alice_;
    std::unique_ptr<SignedInRoot> bob_;
    std::unique_ptr<PersonWindow> aliceWindow_;
    std::unique_ptr<PersonWindow> bobWindow_;

    void openWindows()
    {
        aliceWindow_ = std::make_unique<PersonWindow>(*alice_, QRect(0, 0, 1280, 900));
        bobWindow_ = std::make_unique<PersonWindow>(*bob_, QRect(1300, 0, 1280, 900));
    }
    void closeWindows()
    {
        aliceWindow_.reset();
        bobWindow_.reset();
    }
    // Signs the account out and in again on the same folder and keys, as a restart of the program.
    static void restart(SignedInRoot &account, const QString &jid, const QString &password)
    {
        account.tearDown();
        account.signIn(jid, password);
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        options.testModules.insert(QStringLiteral("varnel_hold_catch_up"), kHoldCatchUp);
        options.extraModules << QStringLiteral("varnel_hold_catch_up");
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        bob_ = std::make_unique<SignedInRoot>(server_, kBob, kBobPassword);
        alice_ = std::make_unique<SignedInRoot>(server_, kAlice, kAlicePassword);
        QVERIFY(waitUntil([&] { return bob_->ready() && alice_->ready(); }, kWait));
        openWindows();
        QVERIFY(QTest::qWaitForWindowExposed(aliceWindow_->window.get()));
    }

    void cleanupTestCase()
    {
        closeWindows();
        if (alice_)
            alice_->tearDown();
        if (bob_)
            bob_->tearDown();
    }

    void picturesSentTogetherStayOneAlbumInTheirOrder()
    {
        const QStringList names{QStringLiteral("p1.png"), QStringLiteral("p2.png"), QStringLiteral("p3.png"),
                                QStringLiteral("p4.png")};
        QList<AttachPick> picks;
        for (const QString &name : names) {
            const QString path = files_.filePath(name);
            const QByteArray bytes = name == QStringLiteral("p3.png")
                                         ? largePng()
                                         : solidPng(QColor::fromHsv(int(picks.size()) * 80, 200, 200));
            QVERIFY(writeFile(path, bytes));
            picks << AttachPick{path};
        }
        QVERIFY(QFileInfo(files_.filePath(QStringLiteral("p3.png"))).size() > 5 * 1024 * 1024);
        const QString caption = QStringLiteral("the whole trip");

        QVERIFY(aliceWindow_->openChat(kBob));
        KavAttachController *attach = aliceWindow_->attach();
        QVERIFY(attach);
        attach->stage(picks);
        attach->setCaption(caption);
        QCOMPARE(await(attach->send()).sent, 4);

        // Every picture went out and reached bob.
        QVERIFY(waitUntil(
            [&] {
                const QList<ChatMessage> sent = await(alice_->root->database()->getMessages(kBob, 20));
                return std::count_if(sent.cbegin(), sent.cend(), [](const ChatMessage &m) {
                           return m.attachment.url && m.attachment.url->startsWith(u"https://") &&
                                  m.deliveryStatus >= DeliveryStatus::kSent;
                       }) == 4;
            },
            kWait));
        QVERIFY(waitUntil(
            [&] {
                const QList<ChatMessage> got = await(bob_->root->database()->getMessages(kAlice, 20));
                return std::count_if(got.cbegin(), got.cend(), [](const ChatMessage &m) {
                           return m.attachment.url && m.attachment.url->startsWith(u"https://");
                       }) == 4;
            },
            kWait));

        const QStringList album{QStringLiteral("p1.png,p2.png,p3.png,p4.png | ") + caption};
        QVERIFY(bobWindow_->openChat(kAlice));
        QCOMPARE(pictureRows(bobWindow_->settledRows(4), *bob_, kAlice), album);
        QCOMPARE(pictureRows(aliceWindow_->settledRows(4), *alice_, kBob), album);

        // Reopened.
        QVERIFY(aliceWindow_->closeChat());
        QVERIFY(bobWindow_->closeChat());
        QVERIFY(aliceWindow_->openChat(kBob));
        QVERIFY(bobWindow_->openChat(kAlice));
        QCOMPARE(pictureRows(bobWindow_->settledRows(4), *bob_, kAlice), album);
        QCOMPARE(pictureRows(aliceWindow_->settledRows(4), *alice_, kBob), album);

        // Both programs restarted.
        closeWindows();
        restart(*alice_, kAlice, kAlicePassword);
        restart(*bob_, kBob, kBobPassword);
        QVERIFY(waitUntil([&] { return bob_->ready() && alice_->ready(); }, kWait));
        openWindows();
        QVERIFY(aliceWindow_->openChat(kBob));
        QVERIFY(bobWindow_->openChat(kAlice));
        QCOMPARE(pictureRows(bobWindow_->settledRows(4), *bob_, kAlice), album);
        QCOMPARE(pictureRows(aliceWindow_->settledRows(4), *alice_, kBob), album);
        QVERIFY(aliceWindow_->closeChat());
        QVERIFY(bobWindow_->closeChat());
    }

    void aTextSentOnceEncryptionIsUpWaitsBehindTheOlderOnes()
    {
        // Which of alice's messages the encryption road turned away for now.
        auto queued = std::make_shared<QStringList>();
        auto mutex = std::make_shared<QMutex>();
        const sorvo::Log::Hook previous = sorvo::Log::appHook();
        sorvo::Log::setAppHook([queued, mutex, previous](const QString &line) {
            if (line.contains(QStringLiteral("[e2e] queued "))) {
                QMutexLocker lock(mutex.get());
                *queued << line;
            }
            if (previous)
                previous(line);
        });
        const auto turnedAway = [queued, mutex] {
            QMutexLocker lock(mutex.get());
            return queued->size();
        };

        // alice's program restarts; her key store answers only later, and the start's catch-up
        // is held on the server.
        aliceWindow_.reset();
        alice_->tearDown();
        QVERIFY(writeFile(QDir(server_.directory()).filePath(QStringLiteral("data/hold")), "1"));
        gatedKeys_ = std::make_unique<GatedKeystore>(alice_->keystore.entries());
        alice_->options.keystore = gatedKeys_.get();
        alice_->signIn(kAlice, kAlicePassword);
        QVERIFY(waitUntil(
            [&] {
                return alice_->root && alice_->root->screen() == RootScreen::shell && alice_->root->service() &&
                       alice_->root->service()->isSessionReady();
            },
            kWait));
        QVERIFY(!alice_->ready());
        aliceWindow_ = std::make_unique<PersonWindow>(*alice_, QRect(0, 0, 1280, 900));
        QVERIFY(aliceWindow_->openChat(kBob));

        const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                QStringLiteral("four")};
        for (int i = 0; i < 3; ++i) {
            const qsizetype before = turnedAway();
            aliceWindow_->bloc()->dispatch(ChatEvent{SendMessage{texts.at(i)}});
            std::optional<ChatMessage> stored;
            QVERIFY(waitUntil(
                [&] { return (stored = storedWithBody(*alice_, kBob, texts.at(i))) && turnedAway() > before; }, kWait));
            QCOMPARE(stored->deliveryStatus, DeliveryStatus::kSending);
        }

        // The keys come; the encryption road is up while the catch-up still waits.
        gatedKeys_->gate->complete(true);
        QVERIFY(waitUntil([&] { return alice_->ready(); }, kWait));
        aliceWindow_->bloc()->dispatch(ChatEvent{SendMessage{texts.at(3)}});
        QVERIFY(waitUntil(
            [&] {
                const std::optional<ChatMessage> fourth = storedWithBody(*alice_, kBob, texts.at(3));
                return fourth && fourth->deliveryStatus >= DeliveryStatus::kSent;
            },
            kWait));
        QVERIFY(writeFile(QDir(server_.directory()).filePath(QStringLiteral("data/release")), "1"));

        QStringList got;
        QVERIFY(waitUntil(
            [&] {
                got = storedBodies(*bob_, kAlice);
                return std::all_of(texts.cbegin(), texts.cend(),
                                   [&](const QString &text) { return got.contains(text); });
            },
            kWait));
        QCOMPARE(got.mid(got.size() - 4), texts);
        QVERIFY(bobWindow_->openChat(kAlice));
        QStringList shown;
        QVERIFY(waitUntil(
            [&] {
                pump();
                shown.clear();
                if (KavChatPane *pane = bobWindow_->pane()) {
                    for (const ChatRowItem &row : pane->list()->rows())
                        shown.prepend(row.message.body);
                }
                return std::all_of(texts.cbegin(), texts.cend(),
                                   [&](const QString &text) { return shown.contains(text); });
            },
            kWait));
        QCOMPARE(shown.mid(shown.size() - 4), texts);
        sorvo::Log::setAppHook(previous);
    }
};

QTEST_MAIN(TestSendOrderServer)
#include "test_send_order_server.moc"

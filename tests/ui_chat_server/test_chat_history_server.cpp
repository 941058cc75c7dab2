// A long conversation end to end: alice signs in through the real root state against Prosody,
// with 5,000 messages from bob in her server archive that her device has never fetched. Her
// window opens the chat at its newest message; scrolling up pages first from her store (what the
// opening fetched), then from the server archive, and the list holds every message once, in
// order, without a gap. A message bob sends while she reads far up raises the unseen count on
// the jump button instead of moving her place.

#include "bloc_device.h"
#include "service_device.h"
#include "signed_in_root.h"
#include "support/manual_clock.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/chat_bloc_source.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_scroll_to_bottom_button.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};
constexpr int kArchived = 5000;
// Scrolling stops once this many messages are in the window: well past what the opening put in
// the store, so several server pages are crossed.
constexpr int kReadBack = 600;
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kSeedNs = QStringLiteral("urn:varnel:test:archive-seed");

// Puts COUNT messages from WITH into the asking account's archive, one second apart and ending
// an hour ago, numbered "archived 1" (the oldest) to "archived COUNT", and answers once they
// are stored. The archive is the one the server's own archiving module reads.
const QByteArray kSeedModule = R"lua(
local st = require "util.stanza";
local archive = module:open_store("archive", "archive");
module:hook("iq-set/host/urn:varnel:test:archive-seed:seed", function(event)
	local origin, stanza = event.origin, event.stanza;
	local seed = stanza.tags[1];
	local with, count = seed.attr.with, tonumber(seed.attr.count);
	local user = origin.username;
	local start = os.time() - 3600 - count;
	for n = 1, count do
		local message = st.message({ type = "chat", from = with .. "/desk", to = user .. "@" .. module.host,
			id = "seed-" .. n }):text_tag("body", "archived " .. n);
		local ok, err = archive:append(user, nil, message, start + n, with);
		if not ok then
			origin.send(st.error_reply(stanza, "wait", "internal-server-error", tostring(err)));
			return true;
		end
	end
	origin.send(st.reply(stanza));
	return true;
end);
)lua";

// bob on a device of his own, with the bloc his window would read.
struct Bob : BlocDevice {
    explicit Bob(const TestServer &server) : BlocDevice(server, QStringLiteral("bob")) {}
};

// alice's window: the shell with the program's chat pane over her bloc. The pane's timers (the
// paging re-check, the wheel's quiet spell) run on a manual clock the test moves.
struct AliceWindow {
    ManualClock clock;
    std::unique_ptr<ChatBlocSource> source;
    std::unique_ptr<AdaptiveChatShell> shell;
    QPointer<KavChatPane> pane;

    explicit AliceWindow(RootState &root)
    {
        ChatBloc *bloc = root.bloc();
        source = std::make_unique<ChatBlocSource>(*bloc);
        AdaptiveChatShellInputs inputs;
        inputs.state = source.get();
        inputs.closeChat = [bloc] { bloc->closeChat(); };
        inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
        AdaptiveChatShellParts parts;
        parts.makeChatPane = [this, bloc](QWidget *parent, std::function<void()> onClose, bool skip) -> QWidget * {
            auto *model = new ChatBlocModel(*bloc);
            KavChatPaneInputs in;
            in.model = model;
            in.onClose = std::move(onClose);
            in.skipEnterAnimation = skip;
            in.clock = &clock;
            pane = new KavChatPane(in, parent);
            model->setParent(pane);
            return pane;
        };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        shell->resize(1280, 800);
        shell->show();
    }
    ~AliceWindow()
    {
        shell.reset();
        source.reset();
    }
    KavChatMessageList *list() const { return pane ? pane->list() : nullptr; }
    KavMessageScrollView *view() const { return list() ? list()->view() : nullptr; }
};

int numberOf(const QString &body)
{
    static const QRegularExpression pattern(QStringLiteral("^archived (\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(body);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The window's archived messages run newest first from `newest` down without a gap, and no local
// id or number shows twice; the list shows exactly the window's rows.
void checkContiguous(const QList<ChatMessage> &window, const QStringList &rows, int newest)
{
    QSet<QString> ids;
    int expected = newest;
    for (const ChatMessage &m : window) {
        QVERIFY2(!ids.contains(m.localId), qPrintable(QStringLiteral("twice: ") + m.body));
        ids.insert(m.localId);
        const int n = numberOf(m.body);
        if (n < 0)
            continue; // bob's live message
        QVERIFY2(n == expected, qPrintable(QStringLiteral("expected %1, found %2").arg(expected).arg(m.body)));
        --expected;
    }
    QStringList windowIds;
    for (const ChatMessage &m : window)
        windowIds << m.localId;
    QCOMPARE(rows, windowIds);
}

} // namespace

class TestChatHistoryServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        KavFrameScheduler::instance().setManual(true);
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        options.testModules.insert(QStringLiteral("test_archive_seed"), kSeedModule);
        options.extraModules.append(QStringLiteral("test_archive_seed"));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }
    void cleanupTestCase() { KavFrameScheduler::instance().setManual(false); }

    void longHistoryPagesWithoutGapsAndCountsArrivals()
    {
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();
        XmppService *service = root->service();
        ChatDatabase *db = root->database();
        ChatBloc *bloc = root->bloc();
        // Her device has walked the (then empty) archive: what is seeded now stays on the server.
        QVERIFY(waitUntil([&] { return service->archiveSync().caughtUp(); }, kWait));
        const QString seedId = QStringLiteral("seed-archive");
        QCoro::Task<std::optional<sorvo::XmlElement>> seeding =
            service->sendIqXml(QStringLiteral("<iq type='set' id='%1' to='localhost'><seed xmlns='%2' with='%3' "
                                              "count='%4'/></iq>")
                                   .arg(seedId, kSeedNs, kBob)
                                   .arg(kArchived),
                               seedId);
        const std::optional<sorvo::XmlElement> seeded = await(seeding);
        QVERIFY(seeded);
        QCOMPARE(seeded->attribute(QStringLiteral("type")), std::optional<QString>(QStringLiteral("result")));
        QCoro::Task<qint64> counting = db->messageCount(kBob);
        QCOMPARE(await(counting), qint64(0));

        AliceWindow window(*root);
        KavFrameScheduler::instance().pump();
        SelectChat select;
        select.jid = kBob;
        bloc->dispatch(select);

        // Opening shows the newest message at the bottom edge.
        QVERIFY(waitUntil(
            [&] {
                KavFrameScheduler::instance().pump();
                const QList<ChatMessage> &shown = *bloc->state().activeMessages;
                return window.view() && !shown.isEmpty() && numberOf(shown.first().body) == kArchived &&
                       window.view()->count() == shown.size();
            },
            kWait));
        KavFrameScheduler::instance().pump();
        KavFrameScheduler::instance().pump();
        KavMessageScrollView *view = window.view();
        QCOMPARE(view->pixels(), 0.0);
        KavMessageRowBase *newest = view->rowFor(view->keys().first());
        QVERIFY(newest && newest->isVisible());
        QVERIFY(newest->geometry().bottom() < view->viewport()->height());
        QVERIFY(newest->geometry().bottom() > view->viewport()->height() - 100);
        QCoro::Task<qint64> countingOpened = db->messageCount(kBob);
        const qint64 fetchedOnOpen = await(countingOpened);
        QVERIFY2(fetchedOnOpen > 0 && fetchedOnOpen < kArchived, qPrintable(QString::number(fetchedOnOpen)));
        checkContiguous(*bloc->state().activeMessages, view->keys(), kArchived);

        // Up, page by page, from the store and from the server: the timeline holds each archive
        // query ("Q") and each growth of the window ("G"); a growth right after another one came
        // from the store alone.
        const int openedWith = int(bloc->state().activeMessages->size());
        QVERIFY(openedWith < fetchedOnOpen);
        QStringList timeline;
        int lastSize = openedWith;
        QObject::connect(&service->archiveSync(), &ArchiveSync::archiveSyncing, view, [&](bool syncing) {
            if (syncing)
                timeline << QStringLiteral("Q");
        });
        QObject::connect(bloc, &ChatBloc::stateChanged, view, [&](const ChatState &state) {
            if (int(state.activeMessages->size()) > lastSize)
                timeline << QStringLiteral("G");
            lastSize = int(state.activeMessages->size());
        });
        while (bloc->state().activeMessages->size() < kReadBack) {
            const int before = int(bloc->state().activeMessages->size());
            QVERIFY(waitUntil(
                [&] {
                    // At the top of what is loaded; the re-check for a server page runs once the
                    // list rests there.
                    view->jumpTo(view->maxExtent());
                    window.clock.advance(std::chrono::milliseconds(100));
                    KavFrameScheduler::instance().pump();
                    return int(bloc->state().activeMessages->size()) > before && view->count() > before;
                },
                kWait));
            KavFrameScheduler::instance().pump();
            checkContiguous(*bloc->state().activeMessages, view->keys(), kArchived);
            if (QTest::currentTestFailed())
                return;
        }
        const QString seen = timeline.join(QString());
        QVERIFY2(seen.count(QStringLiteral("Q")) >= 2, qPrintable(seen));
        QVERIFY2(seen.contains(QStringLiteral("GG")), qPrintable(seen));
        QVERIFY(!window.pane->scrollController().pinned());

        // Far up, bob writes: the row she reads stays where it stands and the jump button counts
        // the message.
        const int middle = view->viewport()->height() / 2;
        QString readKey;
        for (int i = view->firstBuilt(); i <= view->lastBuilt() && readKey.isEmpty(); ++i) {
            KavMessageRowBase *row = view->rowFor(view->keys().at(i));
            if (row && row->geometry().top() <= middle && row->geometry().bottom() >= middle)
                readKey = view->keys().at(i);
        }
        QVERIFY(!readKey.isEmpty());
        const int readTop = view->rowFor(readKey)->geometry().top();
        {
            Bob bob(server_);
            await(bob.service->connect());
            QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
            QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
            SelectChat toAlice;
            toAlice.jid = kAlice;
            bob.bloc->dispatch(toAlice);
            QVERIFY(
                waitUntil([&] { return bob.bloc->state().activeChatJid == std::optional<QString>(kAlice); }, kWait));
            QCoro::Task<> sending = bob.bloc->submitMessage(QStringLiteral("are you still there?"), std::nullopt);
            await(sending);
            QVERIFY(waitUntil(
                [&] {
                    KavFrameScheduler::instance().pump();
                    return view->count() > 0 && view->keys().size() == bloc->state().activeMessages->size() &&
                           bloc->state().activeMessages->first().body == QStringLiteral("are you still there?");
                },
                kWait));
            KavFrameScheduler::instance().pump();
            KavFrameScheduler::instance().pump();
            QCOMPARE(window.pane->scrollController().unseenCount(), 1);
            QVERIFY(window.list()->jumpButton()->isShown());
            QCOMPARE(window.list()->jumpButton()->badgeText(), QStringLiteral("1"));
            QVERIFY(view->rowFor(readKey));
            QCOMPARE(view->rowFor(readKey)->geometry().top(), readTop);
            checkContiguous(*bloc->state().activeMessages, view->keys(), kArchived);
        }
        window.shell.reset();
    }
};

QTEST_MAIN(TestChatHistoryServer)
#include "test_chat_history_server.moc"

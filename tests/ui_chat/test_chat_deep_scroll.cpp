// A long chat scrolled through the pane over the program's ChatBloc and a real store: from the
// newest message up to the first one and back down again. At every step the window stays within
// its limit and runs without a gap (the messages share seconds, so page edges fall inside runs of
// equal times), the list shows exactly the window's rows, and the row the user looks at stays
// where it is when a page joins or leaves at either end, and every row in reach shows its own
// message. Back at the newest message the list pins again and follows an arrival.

#include "support/filled_chat_store.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_scroll_to_bottom_button.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kChat = QStringLiteral("deep@scroll.example");
const QString kMe = QStringLiteral("me@scroll.example");
constexpr int kMessages = ChatBloc::kWindowLimit + 1500;
constexpr qint64 kStart = 1'600'000'000'000;

// Three messages a second, as an archive with whole-second stamps holds a quick exchange.
ChatMessage message(qint64 n)
{
    ChatMessage m;
    m.chatJid = kChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 6, 10, QLatin1Char('0'));
    m.isOutgoing = n % 4 == 1;
    m.fromJid = m.isOutgoing ? kMe : kChat;
    m.toJid = m.isOutgoing ? kChat : kMe;
    m.body = n % 5 == 0 ? QStringLiteral("Message %1 is longer, so that it wraps onto a second line in a bubble").arg(n)
                        : QStringLiteral("Message %1").arg(n);
    m.timestamp = kStart + n / 3 * 1000;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

int numberOf(const QString &localId)
{
    return localId.mid(4).toInt();
}

} // namespace

class TestChatDeepScroll : public QObject {
    Q_OBJECT

    std::unique_ptr<FilledChatStore> chat_;
    std::unique_ptr<ChatBloc> bloc_;
    std::unique_ptr<ChatBlocModel> model_;
    std::unique_ptr<KavChatPane> pane_;
    ManualClock paneClock_;

    KavMessageScrollView *view() const { return pane_->list()->view(); }
    const QList<ChatMessage> &window() const { return *bloc_->state().activeMessages; }

    // Frames and store replies until nothing changes.
    void pump()
    {
        settle([] { return KavFrameScheduler::instance().pump() == 0; });
    }

    // The window runs down by one without a gap, within its limit, and the list shows its rows.
    bool windowIntact(QString &why) const
    {
        const QList<ChatMessage> &rows = window();
        if (rows.size() > ChatBloc::kWindowLimit)
            why = QStringLiteral("window of %1").arg(rows.size());
        QStringList ids;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            ids << rows[i].localId;
            if (i > 0 && numberOf(rows[i].localId) != numberOf(rows[i - 1].localId) - 1 && why.isEmpty())
                why = QStringLiteral("%1 after %2").arg(rows[i].localId, rows[i - 1].localId);
        }
        if (why.isEmpty() && view()->keys() != ids)
            why = QStringLiteral("the list shows other rows than the window");
        // Rows that left the reach come back filled with other messages: each row in reach shows
        // its own message, and shows.
        for (int i = view()->firstBuilt(); why.isEmpty() && i >= 0 && i <= view()->lastBuilt(); ++i) {
            const auto *row = qobject_cast<KavMessageRow *>(view()->rowFor(ids.at(i)));
            if (!row || row->localId() != ids.at(i) || !row->body() || row->body()->args().text != rows[i].body ||
                !row->isVisibleTo(view()->viewport()))
                why = QStringLiteral("the row of %1 shows %2").arg(ids.at(i), row ? row->localId() : QString());
        }
        return why.isEmpty();
    }

    // The row across the viewport's middle: its key and top edge.
    std::pair<QString, int> middleRow() const
    {
        const int middle = view()->viewport()->height() / 2;
        for (int i = view()->firstBuilt(); i >= 0 && i <= view()->lastBuilt(); ++i) {
            KavMessageRowBase *row = view()->rowFor(view()->keys().at(i));
            if (row && row->geometry().top() <= middle && row->geometry().bottom() >= middle)
                return {view()->keys().at(i), row->geometry().top()};
        }
        return {};
    }

    // A message stored as the network would store it, and the watch's quiet spell over.
    void arrive(const ChatMessage &m)
    {
        await(chat_->db->upsertArchiveBatch({ArchiveUpsert{m, 0}}));
        pump();
        chat_->clock.advance(ChatBloc::kWatchDebounce);
        pump();
    }

    // One step of `dy` pixels (positive: towards older rows); whatever pages join afterwards must
    // leave the row in the middle where the step put it.
    void step(qreal dy)
    {
        view()->jumpTo(view()->pixels() + dy);
        KavFrameScheduler::instance().pump();
        const auto [key, top] = middleRow();
        pump();
        if (!key.isEmpty() && view()->rowFor(key))
            QCOMPARE(view()->rowFor(key)->geometry().top(), top);
        QString why;
        QVERIFY2(windowIntact(why), qPrintable(why));
    }

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavFrameScheduler::instance().setManual(true);
        chat_ = std::make_unique<FilledChatStore>(kStart + kMessages * 1000, kMe, kMessages, message);
    }
    void cleanupTestCase() { KavFrameScheduler::instance().setManual(false); }

    void init()
    {
        bloc_ = std::make_unique<ChatBloc>(*chat_->db, *chat_->service);
        QVERIFY(waitUntil([this] { return !bloc_->state().sessions->isEmpty(); }));
        model_ = std::make_unique<ChatBlocModel>(*bloc_);
        KavChatPaneInputs inputs;
        inputs.model = model_.get();
        inputs.skipEnterAnimation = true;
        inputs.clock = &paneClock_;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(*bloc_));
        pane_ = std::make_unique<KavChatPane>(inputs);
        pane_->resize(720, 860);
        pane_->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane_.get()));
        SelectChat select;
        select.jid = kChat;
        bloc_->dispatch(select);
        QVERIFY(waitUntil([this] {
            KavFrameScheduler::instance().pump();
            return !window().isEmpty() && numberOf(window().first().localId) == kMessages - 1 &&
                   view()->count() == window().size();
        }));
        pump();
    }
    void cleanup()
    {
        pane_.reset();
        model_.reset();
        await(bloc_->close());
        bloc_.reset();
    }

    void upToTheFirstMessageAndBackDown()
    {
        const qreal page = view()->viewportExtent();
        for (int guard = 0; guard < 2000; ++guard) {
            if (numberOf(window().last().localId) == 0 && view()->pixels() >= view()->maxExtent() - 0.5)
                break;
            step(page);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(numberOf(window().last().localId), 0);
        QVERIFY(bloc_->isDetached());
        QVERIFY(!pane_->scrollController().pinned());
        QVERIFY(pane_->list()->jumpButton()->isShown());
        QCOMPARE(pane_->scrollController().unseenCount(), 0);

        // Far up, a message arrives: it stays out of the window and the jump button counts it.
        arrive(message(kMessages));
        QCOMPARE(numberOf(window().last().localId), 0);
        QCOMPARE(pane_->scrollController().unseenCount(), 1);
        QCOMPARE(pane_->list()->jumpButton()->badgeText(), QStringLiteral("1"));

        for (int guard = 0; guard < 2000; ++guard) {
            if (!bloc_->isDetached() && view()->pixels() <= 0.5)
                break;
            step(-page);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!bloc_->isDetached());
        QCOMPARE(numberOf(window().first().localId), kMessages);
        QCOMPARE(view()->pixels(), 0.0);
        QCOMPARE(pane_->scrollController().unseenCount(), 0);
        QVERIFY(pane_->scrollController().pinned());
        QVERIFY(!pane_->list()->jumpButton()->isShown());

        // Pinned again: an arrival joins at the bottom and the list follows it.
        arrive(message(kMessages + 1));
        QCOMPARE(numberOf(window().first().localId), kMessages + 1);
        QCOMPARE(view()->keys().first(), window().first().localId);
        QCOMPARE(view()->pixels(), 0.0);
        QCOMPARE(pane_->scrollController().unseenCount(), 0);
    }
};

QTEST_MAIN(TestChatDeepScroll)
#include "test_chat_deep_scroll.moc"

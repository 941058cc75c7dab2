// The chat pane's header and in-chat search over a real ChatBloc and store, offscreen: the search
// finds stored messages through the chat model and a pick brings the message into the list with
// its spotlight; the panel takes part in the shell's key chain (Escape closes it, the find key
// opens or focuses it); a chat switch or the pane's end takes it and its closer away.
#include "core_bloc/bloc_rig.h"
#include "support/ui_test_font.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/shell_keyboard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// Anna's history m1..m120 ("text N"); m7 and m110 mention the trip.
QList<ChatMessage> annaHistory()
{
    QList<ChatMessage> out = history(kAnna, 1, 120);
    out[6].body = QStringLiteral("Booked the huts for the Trip");
    out[109].body = QStringLiteral("see you on the trip");
    return out;
}

// The bloc's model as the program has it, counting the store's answers to the search panel.
class CountingModel : public KavChatModel {
public:
    explicit CountingModel(ChatBloc &bloc) : bloc_(bloc) {}
    int answers = 0;

    StateSource<ChatState> &source() override { return bloc_.source(); }
    void dispatch(ChatEvent event) override { bloc_.dispatch(std::move(event)); }
    bool canLoadOlderHistory() const override { return bloc_.canLoadOlderHistory(); }
    bool canFetchOlderFromServer() const override { return bloc_.canFetchOlderFromServer(); }
    void loadOlderMessages() override { bloc_.loadOlderMessages(); }
    bool canLoadNewerHistory() const override { return bloc_.canLoadNewerHistory(); }
    void loadNewerMessages() override { bloc_.loadNewerMessages(); }
    void setListScrolling(bool scrolling) override { bloc_.setListScrolling(scrolling); }
    bool isDetached() const override { return bloc_.isDetached(); }
    QCoro::Task<> returnToLatest() override { return bloc_.returnToLatest(); }
    QCoro::Task<> revealSearchHit(QString localId) override { return bloc_.revealSearchHit(std::move(localId)); }
    QCoro::Task<QList<ChatMessage>> searchChatMessages(QString chatJid, QString query) override
    {
        QCoro::Task<QList<ChatMessage>> searching = bloc_.searchChatMessages(std::move(chatJid), std::move(query));
        QList<ChatMessage> found = co_await std::move(searching);
        ++answers;
        co_return found;
    }

private:
    ChatBlocModel bloc_;
};

// The pane over the bloc, in a window whose key chain does what the shell's does: Escape asks
// the closers, the find key opens the search.
struct PaneRig {
    BlocRig bloc;
    std::unique_ptr<CountingModel> model;
    EscapeClosers closers;
    std::unique_ptr<QWidget> window;
    KavChatPane *pane = nullptr;
    std::unique_ptr<ShellKeyboard> keyboard;
    int escapesUnclaimed = 0;

    PaneRig()
    {
        bloc.storeBatch(annaHistory());
        bloc.start();
        model = std::make_unique<CountingModel>(*bloc.bloc);
        KavChatPaneInputs in;
        in.model = model.get();
        in.clock = &bloc.clock;
        in.registerEscOverlay = [this](std::function<bool()> closer) { return closers.add(std::move(closer)); };
        in.unregisterEscOverlay = [this](int handle) { closers.remove(handle); };
        window = std::make_unique<QWidget>();
        pane = new KavChatPane(in, window.get());
        window->resize(900, 700);
        pane->setGeometry(window->rect());
        keyboard = std::make_unique<ShellKeyboard>(
            window.get(),
            [this](QKeyEvent *event) {
                if (event->key() == Qt::Key_Escape) {
                    if (!closers.closeNewest())
                        ++escapesUnclaimed;
                    return true;
                }
                if (isFindShortcut(*event)) {
                    pane->openSearch();
                    return true;
                }
                return false;
            },
            [](const QKeyEvent &event) { return event.key() == Qt::Key_Escape || isFindShortcut(event); });
        window->show();
        window->activateWindow();
    }
    ~PaneRig()
    {
        keyboard.reset();
        window.reset();
        model.reset();
    }

    void open(const QString &jid)
    {
        SelectChat select;
        select.jid = jid;
        bloc.bloc->dispatch(select);
        bloc.settle();
        pump(2);
    }
    // Keys as the platform delivers them to the focused widget.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, modifiers);
    }
    // Types into the open panel and lets the pause pass and the store answer.
    void search(const QString &text)
    {
        pane->searchPanel()->field()->setText(text);
        bloc.advance(KavChatSearchMetrics::kDebounceMs);
        QVERIFY(waitUntil([&] { return pane->searchPanel()->hitsQuery() == text.trimmed(); }));
    }
};

QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out << m.localId;
    return out;
}

} // namespace

class TestHeaderPane : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
    }
    void cleanupTestCase()
    {
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }

    void searchFindsStoredMessagesAndAPickJumpsToIt()
    {
        PaneRig rig;
        rig.open(kAnna);
        QCOMPARE(rig.pane->header()->titleText(), QStringLiteral("anna"));
        QVERIFY(!rig.bloc.window().isEmpty());
        QVERIFY(!ids(rig.bloc.window()).contains(QStringLiteral("m7"))); // far above the loaded window
        rig.pane->openSearch();
        QVERIFY(rig.pane->isSearchOpen());
        QVERIFY(rig.pane->header()->searchOpen());
        rig.search(QStringLiteral("  TRIP "));
        // The store's case-insensitive search, newest first.
        QCOMPARE(ids(rig.pane->searchPanel()->hits()), (QStringList{QStringLiteral("m110"), QStringLiteral("m7")}));
        // The viewport gives the panel the height its hits need, as the hits change.
        KavChatSearchPanel *panel = rig.pane->searchPanel();
        QVERIFY(panel->hitList()->isVisible());
        QCOMPARE(panel->height(), panel->sizeHint().height());
        // Both hits show whole, with no need to scroll.
        const QRect last = panel->hitList()->tileRect(1);
        QVERIFY(panel->hitList()->visibleRegion().contains(QPoint(last.center().x(), last.bottom())));
        const int twoHits = panel->height();
        rig.search(QStringLiteral("text 11"));
        QCOMPARE(panel->hitList()->count(), 10); // m11, m111..m119
        QVERIFY(panel->height() > twoHits);
        QCOMPARE(panel->height(), panel->sizeHint().height());
        rig.search(QStringLiteral("trip"));
        // The older hit: the bloc re-centres its window on it and the list jumps there with its
        // spotlight.
        rig.pane->searchPanel()->pick(1);
        rig.bloc.settle();
        pump(3);
        QVERIFY(ids(rig.bloc.window()).contains(QStringLiteral("m7")));
        QCOMPARE(rig.pane->list()->spotlightId(), std::optional<QString>(QStringLiteral("m7")));
        // The panel stays, folded.
        QVERIFY(rig.pane->isSearchOpen());
        QVERIFY(rig.pane->searchPanel()->isCollapsed());
    }

    // The store searches off the window's thread: once the pause has passed the panel shows its
    // spinner while the window goes on, and the hits come with a later turn of the event loop.
    void searchAnswersWhileTheWindowRuns()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        KavChatSearchPanel *panel = rig.pane->searchPanel();
        panel->field()->setText(QStringLiteral("trip"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QCOMPARE(rig.model->answers, 0);
        QVERIFY(panel->isSearching());
        QCOMPARE(panel->region(), KavChatSearchPanel::Region::Spinner);
        QVERIFY(waitUntil([&] { return panel->hitsQuery() == QStringLiteral("trip"); }));
        QCOMPARE(ids(panel->hits()), (QStringList{QStringLiteral("m110"), QStringLiteral("m7")}));
        QCOMPARE(panel->region(), KavChatSearchPanel::Region::Hits);
    }

    // An answer for text the field no longer holds never shows, nor one older than the answer
    // on show.
    void anAnswerForOlderTextNeverShows()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        KavChatSearchPanel *panel = rig.pane->searchPanel();
        panel->field()->setText(QStringLiteral("trip"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        panel->field()->setText(QStringLiteral("text 11"));
        QVERIFY(waitUntil([&] { return rig.model->answers == 1; }));
        QVERIFY(panel->hits().isEmpty());
        QCOMPARE(panel->region(), KavChatSearchPanel::Region::Spinner);
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QVERIFY(waitUntil([&] { return panel->hitsQuery() == QStringLiteral("text 11"); }));
        QCOMPARE(panel->hitList()->count(), 10);

        // Two searches on their way: the newer text's hits stay whatever answers last.
        panel->field()->setText(QStringLiteral("trip"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        panel->field()->setText(QStringLiteral("text 12"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QVERIFY(waitUntil([&] { return rig.model->answers == 4; }));
        QCOMPARE(panel->hitsQuery(), QStringLiteral("text 12"));
        QCOMPARE(ids(panel->hits()).first(), QStringLiteral("m120"));
        QVERIFY(!ids(panel->hits()).contains(QStringLiteral("m7")));
    }

    // The panel, and then the whole pane, go while a search is on its way: its answer finds
    // nothing to touch, and a new panel searches as before.
    void closingBeforeTheAnswerIsHarmless()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        QPointer<KavChatSearchPanel> panel = rig.pane->searchPanel();
        panel->field()->setText(QStringLiteral("trip"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QVERIFY(panel->isSearching());
        rig.key(Qt::Key_Escape);
        QVERIFY(!rig.pane->isSearchOpen());
        QVERIFY(waitUntil([&] { return rig.model->answers == 1 && panel.isNull(); }));

        rig.pane->openSearch();
        rig.search(QStringLiteral("trip"));
        QCOMPARE(ids(rig.pane->searchPanel()->hits()), (QStringList{QStringLiteral("m110"), QStringLiteral("m7")}));

        rig.pane->searchPanel()->field()->setText(QStringLiteral("text 11"));
        rig.bloc.clock.advance(KavChatSearchMetrics::kDebounceMs);
        rig.keyboard.reset();
        rig.window.reset();
        QVERIFY(waitUntil([&] { return rig.model->answers == 3; }));
    }

    void escapeClosesTheSearchOnce()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(rig.pane->isSearchOpen());
        QCOMPARE(rig.closers.size(), 1);
        QVERIFY(rig.pane->searchPanel()->field()->hasFocus());
        rig.key(Qt::Key_Escape);
        QVERIFY(!rig.pane->isSearchOpen());
        QVERIFY(!rig.pane->header()->searchOpen());
        QCOMPARE(rig.closers.size(), 0);
        QCOMPARE(rig.escapesUnclaimed, 0);
        // The next Escape finds nothing of the pane's to close.
        rig.key(Qt::Key_Escape);
        QCOMPARE(rig.escapesUnclaimed, 1);
    }

    void findWhileOpenFocusesAndSelects()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        QPointer<KavChatSearchPanel> panel = rig.pane->searchPanel();
        rig.search(QStringLiteral("trip"));
        panel->pick(0);
        QVERIFY(!panel->field()->hasFocus());
        rig.key(Qt::Key_F, Qt::ControlModifier);
        // The same panel, its field focused with the text selected and the hits back.
        QCOMPARE(rig.pane->searchPanel(), panel.data());
        QVERIFY(panel->field()->hasFocus());
        QCOMPARE(panel->field()->selectedText(), QStringLiteral("trip"));
        QCOMPARE(panel->region(), KavChatSearchPanel::Region::Hits);
        QCOMPARE(rig.closers.size(), 1);
        // Ctrl+Alt+F is not the find key.
        rig.pane->closeSearch();
        rig.key(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!rig.pane->isSearchOpen());
    }

    void headerSearchButtonToggles()
    {
        PaneRig rig;
        rig.open(kAnna);
        QTest::mouseClick(rig.pane->header()->searchButton(), Qt::LeftButton);
        QVERIFY(rig.pane->isSearchOpen());
        QTest::mouseClick(rig.pane->header()->searchButton(), Qt::LeftButton);
        QVERIFY(!rig.pane->isSearchOpen());
        QCOMPARE(rig.closers.size(), 0);
        // The panel's own close button goes the same way.
        rig.pane->openSearch();
        QTest::mouseClick(rig.pane->searchPanel()->closeButton(), Qt::LeftButton);
        QVERIFY(!rig.pane->isSearchOpen());
        QCOMPARE(rig.closers.size(), 0);
    }

    void switchingChatsClosesTheSearch()
    {
        PaneRig rig;
        rig.bloc.storeBatch(history(kBob, 1, 5));
        rig.open(kAnna);
        rig.pane->openSearch();
        QPointer<KavChatSearchPanel> panel = rig.pane->searchPanel();
        rig.open(kBob);
        QVERIFY(!rig.pane->isSearchOpen());
        QCOMPARE(rig.closers.size(), 0);
        QVERIFY(panel.isNull() || !panel->isVisible());
        QCOMPARE(rig.pane->header()->titleText(), QStringLiteral("bob"));
        // A search typed into the old panel before it went starts nothing.
        QVERIFY(waitUntil([&] { return panel.isNull(); }));
    }

    void paneEndTakesItsCloserAway()
    {
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        QCOMPARE(rig.closers.size(), 1);
        delete rig.pane;
        QCOMPARE(rig.closers.size(), 0);
    }

    // The language changes while the search shows: its texts follow, and its hits stay.
    void openSearchFollowsTheLanguage_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("closeTip");
        QTest::newRow("Russian") << UiLanguage::Russian << "Поиск по сообщениям"
                                 << "Закрыть чат";
        QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "Пошук у повідомленнях"
                                   << "Закрити чат";
    }
    void openSearchFollowsTheLanguage()
    {
        QFETCH(UiLanguage, language);
        QFETCH(QString, hint);
        QFETCH(QString, closeTip);
        PaneRig rig;
        rig.open(kAnna);
        rig.pane->openSearch();
        rig.search(QStringLiteral("trip"));
        KavChatSearchPanel *panel = rig.pane->searchPanel();
        panel->hitList()->setCurrent(1);

        rig.pane->setLanguage(language);
        QCOMPARE(rig.pane->searchPanel(), panel);
        QCOMPARE(panel->field()->placeholderText(), hint);
        QCOMPARE(panel->closeButton()->toolTip(), closeTip);
        QCOMPARE(ids(panel->hits()), (QStringList{QStringLiteral("m110"), QStringLiteral("m7")}));
        QCOMPARE(panel->hitList()->count(), 2);
        QCOMPARE(panel->hitList()->current(), 1);
        QCOMPARE(panel->field()->text(), QStringLiteral("trip"));
    }

    void selfChatHeaderOffersOnlySearch()
    {
        PaneRig rig;
        rig.open(kMe);
        KavChatHeader *header = rig.pane->header();
        QCOMPARE(header->titleText(), QStringLiteral("Saved messages"));
        QVERIFY(!header->nudgeButton()->isVisibleTo(header));
        QVERIFY(!header->moreMenu()->isVisibleTo(header));
        QVERIFY(header->searchButton()->isVisibleTo(header));
        rig.pane->openSearch();
        QVERIFY(rig.pane->isSearchOpen());
    }
};

QTEST_MAIN(TestHeaderPane)
#include "test_header_pane.moc"

// The key-change banner in the chat pane over a real ChatBloc and store, offscreen, with the
// encryption seam answered by hand: the banner takes the search's place above the messages only
// while search is closed, a peer's chat is open and the peer's key changed; a chat switch asks
// again and only the newest answer counts; the banner and the header's verify both open the
// safety-number panel, and once the peer is verified the banner is gone when the panel closes.
#include "core_bloc/bloc_rig.h"
#include "support/ui_test_font.h"

#include "sorvo/async/completion.h"
#include "support/wait.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/kav_safety_number.h"
#include "varnel/ui/sheets/sheet_controls.h"

#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kNumber = QStringLiteral("05871 39204 77150 62338 90412 18876 45093 21764 88305 61427 09938 57216");

void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// The encryption seam: whether a peer's key changed is answered by the test, one question at a
// time; verifying a peer makes its key current.
class ManualKeys final : public SafetyNumberSource {
public:
    QStringList changeAsks, verifyCalls;
    std::vector<std::shared_ptr<sorvo::Completion<bool>>> changes;
    QSet<QString> changed;

    QCoro::Task<std::optional<QString>> safetyNumberFor(QString) override { co_return kNumber; }
    QCoro::Task<> verifyContact(QString peerJid) override
    {
        verifyCalls.append(peerJid);
        changed.remove(peerJid);
        co_return;
    }
    QCoro::Task<bool> peerKeyChanged(QString peerJid) override
    {
        changeAsks.append(peerJid);
        auto answer = std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
        changes.push_back(answer);
        sorvo::Completion<bool>::Awaiter waiting{answer};
        const bool value = co_await waiting;
        co_return value;
    }
    // Answers question `index` with what is true now.
    void answer(int index) { changes.at(size_t(index))->complete(changed.contains(changeAsks.at(index))); }
    void answerLast() { answer(int(changes.size()) - 1); }
};

struct PaneRig {
    BlocRig bloc;
    std::shared_ptr<ManualKeys> keys = std::make_shared<ManualKeys>();
    std::unique_ptr<ChatBlocModel> model;
    std::unique_ptr<QWidget> window;
    QPointer<KavOverlay> overlay;
    KavChatPane *pane = nullptr;
    // The shell's Escape chain: closers in the order they came, a spent one left empty.
    std::vector<std::function<bool()>> closers;

    PaneRig()
    {
        bloc.storeBatch(history(kAnna, 1, 5) + history(kBob, 6, 9));
        bloc.start();
        model = std::make_unique<ChatBlocModel>(*bloc.bloc);
        KavChatPaneInputs in;
        in.model = model.get();
        in.clock = &bloc.clock;
        in.safetyNumbers = keys;
        in.registerEscOverlay = [this](std::function<bool()> closer) {
            closers.push_back(std::move(closer));
            return int(closers.size());
        };
        in.unregisterEscOverlay = [this](int handle) { closers.at(size_t(handle - 1)) = nullptr; };
        window = std::make_unique<QWidget>();
        pane = new KavChatPane(in, window.get());
        window->resize(900, 700);
        pane->setGeometry(window->rect());
        overlay = new KavOverlay(window.get());
        window->show();
    }
    ~PaneRig()
    {
        window.reset();
        model.reset();
        settle();
    }

    void open(const QString &jid)
    {
        SelectChat select;
        select.jid = jid;
        bloc.bloc->dispatch(select);
        bloc.settle();
        pump(2);
    }
    KavKeyChangeSlot *slot() const { return pane->keyChangeSlot(); }
    // The banner as a person sees it: in the viewport's top slot, on screen, with height.
    bool bannerShown() const
    {
        return slot() && pane->viewport()->restingBanner() == slot() && slot()->isVisible() && slot()->height() > 0 &&
               slot()->banner()->isVisible() && slot()->showsBanner();
    }
    // The header's more menu, then its verify row.
    bool verifyFromHeader()
    {
        KavMoreChatMenu *more = pane->header()->moreMenu();
        QTest::mouseClick(more->button(), Qt::LeftButton);
        auto *menu = more->popup() ? qobject_cast<KavChatActionMenu *>(more->popup()->body()) : nullptr;
        if (!menu || !menu->verifyRow() || !menu->verifyRow()->isVisibleTo(menu))
            return false;
        QTest::mouseClick(menu->verifyRow(), Qt::LeftButton);
        return true;
    }
    KavSafetyNumberPanel *panel() const { return pane->safetyPanel(); }
    // Escape as the shell takes it: the newest open closer that still has something to close.
    bool escape()
    {
        for (auto it = closers.rbegin(); it != closers.rend(); ++it) {
            if (*it && (*it)())
                return true;
        }
        return false;
    }
};

} // namespace

class TestKeyChangePane : public QObject {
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

    void bannerShowsOnlyForAChangedPeerKey_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the peer's key changed") << kAnna << true << true << true;
        QTest::newRow("the peer's key is current") << kAnna << false << true << false;
        QTest::newRow("the self chat never asks") << kMe << true << false << false;
    }
    void bannerShowsOnlyForAChangedPeerKey()
    {
        QFETCH(QString, jid);
        QFETCH(bool, changed);
        QFETCH(bool, asks);
        QFETCH(bool, shown);
        PaneRig rig;
        QVERIFY(rig.slot());
        QVERIFY(rig.keys->changeAsks.isEmpty()); // no conversation yet
        if (changed)
            rig.keys->changed.insert(jid);
        rig.open(jid);
        QCOMPARE(rig.keys->changeAsks, asks ? QStringList{jid} : QStringList{});
        // Until the answer arrives the slot is empty.
        QVERIFY(!rig.bannerShown());
        if (asks)
            rig.keys->answer(0);
        pump();
        QCOMPARE(rig.bannerShown(), shown);
        if (shown)
            QCOMPARE(rig.slot()->banner()->text(), QStringLiteral("Verify E2E key · anna"));
    }

    // A language switch of the pane reaches the banner that is up.
    void bannerFollowsThePaneLanguage()
    {
        PaneRig rig;
        rig.keys->changed.insert(kAnna);
        rig.open(kAnna);
        rig.keys->answer(0);
        rig.pane->setLanguage(UiLanguage::Ukrainian);
        QVERIFY(rig.bannerShown());
        QCOMPARE(rig.slot()->banner()->text(), QStringLiteral("Перевірити ключ E2E · anna"));
        QCOMPARE(rig.slot()->banner()->verifyButton()->text(), QStringLiteral("Перевірити ключ E2E"));
    }

    // The search takes the slot while it is open; closing it brings the banner back.
    void searchTakesTheSlot_data()
    {
        QTest::addColumn<bool>("viaHeader");
        QTest::newRow("the pane's own calls") << false;
        QTest::newRow("the header's search button") << true;
    }
    void searchTakesTheSlot()
    {
        QFETCH(bool, viaHeader);
        PaneRig rig;
        rig.keys->changed.insert(kAnna);
        rig.open(kAnna);
        rig.keys->answer(0);
        QVERIFY(rig.bannerShown());

        if (viaHeader)
            QTest::mouseClick(rig.pane->header()->searchButton(), Qt::LeftButton);
        else
            rig.pane->openSearch();
        pump();
        QVERIFY(rig.pane->isSearchOpen());
        QVERIFY(!rig.bannerShown());
        QVERIFY(rig.slot()->isHidden());
        QVERIFY(rig.pane->searchPanel()->isVisible());

        if (viaHeader)
            QTest::mouseClick(rig.pane->header()->searchButton(), Qt::LeftButton);
        else
            rig.pane->closeSearch();
        pump();
        QVERIFY(!rig.pane->isSearchOpen());
        QVERIFY(rig.bannerShown());
        // Search changed nothing about the key: nobody asked again.
        QCOMPARE(rig.keys->changeAsks.size(), 1);
    }

    // A chat switch asks again; an answer for the chat left behind does not land.
    void staleAnswerAfterAChatSwitchIsIgnored()
    {
        PaneRig rig;
        rig.keys->changed.insert(kAnna);
        rig.open(kAnna);
        rig.open(kBob);
        QCOMPARE(rig.keys->changeAsks, (QStringList{kAnna, kBob}));
        rig.keys->answer(1); // bob's key is current
        rig.keys->answer(0); // anna's changed, but her chat is no longer open
        pump();
        QVERIFY(!rig.bannerShown());

        // Back to anna: asked again, and now it lands.
        rig.open(kAnna);
        QCOMPARE(rig.keys->changeAsks.size(), 3);
        rig.keys->answerLast();
        pump();
        QVERIFY(rig.bannerShown());
    }

    // The banner's button, its close glyph and the header's verify all open the panel for the
    // open chat; after verification the pane asks again once the panel closes, and the banner
    // is gone.
    void verifyingFromThePaneClearsTheBanner_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("banner button") << QStringLiteral("button");
        QTest::newRow("banner close glyph") << QStringLiteral("glyph");
        QTest::newRow("header verify") << QStringLiteral("header");
    }
    void verifyingFromThePaneClearsTheBanner()
    {
        QFETCH(QString, opener);
        PaneRig rig;
        rig.keys->changed.insert(kAnna);
        rig.open(kAnna);
        rig.keys->answer(0);
        QVERIFY(rig.bannerShown());

        if (opener == QLatin1String("button"))
            QTest::mouseClick(rig.slot()->banner()->verifyButton(), Qt::LeftButton);
        else if (opener == QLatin1String("glyph"))
            QTest::mouseClick(rig.slot()->banner()->dismissButton(), Qt::LeftButton);
        else
            QVERIFY(rig.verifyFromHeader());
        KavSafetyNumberPanel *panel = rig.panel();
        QVERIFY(panel);
        QVERIFY(waitUntil([&] { return !panel->isLoading(); }));
        QCOMPARE(panel->number(), std::optional<QString>(kNumber));
        // The banner stays while the panel is open.
        QVERIFY(rig.bannerShown());

        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !rig.panel(); }));
        QCOMPARE(rig.keys->verifyCalls, QStringList{kAnna});
        QVERIFY(waitUntil([&] { return rig.keys->changeAsks.size() == 2; }));
        rig.keys->answerLast();
        pump();
        QVERIFY(!rig.bannerShown());
    }

    // The panel stands over the messages, not over the window: nothing blocks the list around
    // it, the search opens beside it, and Escape or a chat switch closes it.
    void safetyPanelLeavesTheConversationUsable_data()
    {
        QTest::addColumn<QString>("closer");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("its close glyph") << QStringLiteral("glyph");
        QTest::newRow("a switch of chats") << QStringLiteral("switch");
    }
    void safetyPanelLeavesTheConversationUsable()
    {
        QFETCH(QString, closer);
        PaneRig rig;
        rig.open(kAnna);
        rig.keys->answer(0);
        QVERIFY(rig.verifyFromHeader());
        pump();
        KavSafetyNumberPanel *panel = rig.panel();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(rig.overlay->depth(), 0);
        QVERIFY(rig.pane->viewport()->isAncestorOf(panel));
        QVERIFY(waitUntil([&] { return !panel->isLoading(); }));

        // Below the panel the pointer reaches the messages.
        const QRect at(panel->mapTo(rig.window.get(), QPoint(0, 0)), panel->size());
        const QPoint below(at.center().x(), at.bottom() + (rig.pane->viewport()->height() - at.bottom()) / 3);
        QWidget *under = rig.window->childAt(below);
        QVERIFY(under);
        QVERIFY2(rig.pane->list()->isAncestorOf(under) || under == rig.pane->list(), qPrintable(under->objectName()));

        // The search opens with the panel up; Escape takes the search first, then the panel.
        rig.pane->openSearch();
        pump();
        QVERIFY(rig.pane->isSearchOpen());
        QVERIFY(rig.panel() && rig.panel()->isVisible());
        QVERIFY(rig.escape());
        QVERIFY(!rig.pane->isSearchOpen());
        QVERIFY(rig.panel());

        if (closer == QLatin1String("escape"))
            QVERIFY(rig.escape());
        else if (closer == QLatin1String("glyph"))
            QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        else
            rig.open(kBob);
        QVERIFY(!rig.panel());
        QVERIFY(!rig.escape());
        // Closing asks again whether the key changed.
        QVERIFY(waitUntil([&] { return rig.keys->changeAsks.size() >= 2; }));
    }
};

QTEST_MAIN(TestKeyChangePane)
#include "test_key_change_pane.moc"

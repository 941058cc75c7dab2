// The chat pane over a scripted chat model, offscreen: the viewport gives the list what the
// composer leaves, the send hand-off holds the list still while a sent text moves into its new
// row, the nudge shakes and sounds through the media engine's seam, and the title and the nudge
// follow the chat; a row's Copy puts its text on the clipboard and the pane says so.
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kBob = QStringLiteral("bob@example.org");

class FakePlayer final : public KavSoundPlayer {
public:
    QList<QUrl> played;
    void play(const QUrl &source) override { played << source; }
};

class Box final : public QWidget {
public:
    int natural = 56;
    QSize sizeHint() const override { return {0, natural}; }
};

void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

QList<ChatMessage> window(int from)
{
    QList<ChatMessage> list;
    for (int k = from; k >= 1; --k)
        list << message((k % 2 ? QStringLiteral("i") : QStringLiteral("o")) + QString::number(k), kBob);
    return list;
}

// The texts of the notices standing over the window, oldest first.
QStringList noticesOver(KavOverlay *overlay)
{
    QStringList texts;
    for (KavRoute *route : overlay->routes()) {
        if (auto *card = qobject_cast<KavNoticeCard *>(route->content()))
            texts << card->text();
    }
    return texts;
}

} // namespace

class TestChatPane : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;
    FakePlayer player_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
        KavNudgeSound::setPlayer(&player_);
    }
    void cleanupTestCase()
    {
        KavNudgeSound::setPlayer(nullptr);
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }
    void cleanup()
    {
        KavMotion::setReduced(std::nullopt);
        player_.played.clear();
    }

    void listTakesWhatTheComposerLeaves_data()
    {
        QTest::addColumn<int>("composer");
        QTest::addColumn<int>("listHeight");
        QTest::newRow("resting composer") << 56 << 400 - 56;
        QTest::newRow("a grown composer") << 150 << 400 - 150;
        QTest::newRow("a composer taller than the frame") << 900 << 0;
    }
    void listTakesWhatTheComposerLeaves()
    {
        QFETCH(int, composer);
        QFETCH(int, listHeight);
        ManualClock clock;
        SendHandoff handoff(clock);
        auto *list = new QWidget;
        auto *box = new Box;
        box->natural = composer;
        KavMsgViewport viewport(list, box, &handoff, 0);
        viewport.resize(500, 500);
        viewport.relayout();
        const int inside = viewport.shake()->height();
        QCOMPARE(list->height(), qMax(0, inside - composer));
        QCOMPARE(box->geometry().bottom() + 1, inside);
        QCOMPARE(handoff.composerHeight, qreal(qMin(composer, inside)));
        Q_UNUSED(listHeight);
        // Without a hand-off the layout is the same and nothing is stored.
        auto *list2 = new QWidget;
        auto *box2 = new Box;
        box2->natural = composer;
        KavMsgViewport bare(list2, box2, nullptr, 0);
        bare.resize(500, 500);
        bare.relayout();
        QCOMPARE(list2->height(), list->height());
    }

    void sentTextHandsOverWithoutAJump()
    {
        KavMotion::setReduced(false);
        FakeChatModel model;
        ManualClock clock;
        model.show(kBob, window(6));
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.clock = &clock;
        inputs.rowFactory = programRows(model, clock);
        KavChatPane pane(inputs);
        pane.resize(700, 700);
        pane.show();
        pump(2);
        KavComposerSlot *composer = pane.composerSlot();
        composer->setHeight(120);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(pane.sendHandoff().composerHeight, 120.0);
        const int listBefore = pane.list()->height();

        // The composer keeps its text until the new row appears; then it shrinks to 40.
        int cleared = 0;
        pane.sendHandoff().begin([&] {
            ++cleared;
            composer->setHeight(40);
        });
        model.show(kBob, QList<ChatMessage>{message("o7", kBob)} + window(6));
        // The diff marks o7 entering; its row exists at height 0 and the text still shows.
        KavMessageRowBase *row = pane.list()->view()->rowFor(QStringLiteral("o7"));
        QVERIFY(row);
        QCOMPARE(cleared, 0);
        pump(); // after the frame the row arms the fallback and starts growing
        animation_.advance(16);
        QCOMPARE(cleared, 1);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(pane.sendHandoff().composerHeight, 40.0);
        QCOMPARE(pane.list()->height(), listBefore + 80);
        // While it grows the row is never shorter than what the composer gave up.
        for (int t = 16; t < KavChatListMetrics::kEnterMs; t += 40) {
            QVERIFY2(row->height() >= 80, qPrintable(QString::number(row->height())));
            QCOMPARE(row->testAttribute(Qt::WA_TransparentForMouseEvents), row->enterFraction() < 0.99);
            animation_.advance(40);
        }
        animation_.advance(KavChatListMetrics::kEnterMs);
        QVERIFY(!pane.sendHandoff().heightAtSend);
        QCOMPARE(row->height(), row->naturalHeight(row->width()));
        QVERIFY(!row->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(pane.list()->view()->pixels(), 0.0);
    }

    void reducedMotionReleasesAtOnce()
    {
        KavMotion::setReduced(true);
        FakeChatModel model;
        ManualClock clock;
        model.show(kBob, window(3));
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.clock = &clock;
        inputs.rowFactory = programRows(model, clock);
        KavChatPane pane(inputs);
        pane.resize(700, 700);
        pane.show();
        pump(2);
        int cleared = 0;
        pane.sendHandoff().begin([&] { ++cleared; });
        model.show(kBob, QList<ChatMessage>{message("o4", kBob)} + window(3));
        pump();
        QCOMPARE(cleared, 1);
        // The floor ends with the 500 ms fallback.
        QVERIFY(pane.sendHandoff().heightAtSend);
        clock.advance(KavRevealMetrics::kFallbackMs);
        QVERIFY(!pane.sendHandoff().heightAtSend);
    }

    // What a person does with Copy in a row's actions: the text lands on the clipboard and one
    // notice says so over the window, replaced by the next and gone after its time.
    void copyPutsTheTextOnTheClipboardWithANotice()
    {
        FakeChatModel model;
        ManualClock clock;
        ChatMessage first = message(QStringLiteral("i1"), kBob);
        first.body = QStringLiteral("the gate code is 4711");
        ChatMessage second = message(QStringLiteral("o2"), kBob);
        second.body = QStringLiteral("thanks");
        model.show(kBob, QList<ChatMessage>{second, first});
        UiStage stage;
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.clock = &clock;
        inputs.rowFactory = programRows(model, clock);
        auto *pane = new KavChatPane(inputs, stage.window());
        auto *layout = new QVBoxLayout(stage.window());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
        QVERIFY(stage.show());
        pump(2);
        QApplication::clipboard()->clear();

        KavMessageRowBase *row = pane->list()->view()->rowFor(first.localId);
        QVERIFY(row);
        QVERIFY(row->actions().onCopy);
        row->actions().onCopy(first);
        QCOMPARE(QApplication::clipboard()->text(), first.body);
        QCOMPARE(noticesOver(stage.overlay()), QStringList{QStringLiteral("Copied to clipboard")});

        KavMessageRowBase *other = pane->list()->view()->rowFor(second.localId);
        QVERIFY(other);
        other->actions().onCopy(second);
        QCOMPARE(QApplication::clipboard()->text(), second.body);
        QCOMPARE(noticesOver(stage.overlay()), QStringList{QStringLiteral("Copied to clipboard")});

        clock.advance(60000);
        QVERIFY(waitUntil([&] {
            animation_.advance(100);
            pump();
            return noticesOver(stage.overlay()).isEmpty();
        }));
    }

    void shakeOffsets_data()
    {
        QTest::addColumn<qreal>("t");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("start") << 0.0 << 0.0;
        QTest::newRow("a fifth: left") << 0.2 << -4.0;
        QTest::newRow("two fifths: right") << 0.4 << 4.0;
        QTest::newRow("three fifths") << 0.6 << -3.0;
        QTest::newRow("four fifths") << 0.8 << 3.0;
        QTest::newRow("the end: at rest") << 1.0 << 0.0;
        QTest::newRow("linear between stops") << 0.1 << -2.0;
    }
    void shakeOffsets()
    {
        QFETCH(qreal, t);
        QFETCH(qreal, offset);
        QVERIFY(qAbs(nudgeShakeOffset(t) - offset) < 1e-9);
    }

    void nudgeShakesAndSounds()
    {
        KavMotion::setReduced(false);
        KavNudgeShake shake(3);
        auto *child = new QWidget;
        shake.setChild(child);
        shake.resize(300, 200);
        // Created at 3: nothing for the past; the same or a lower epoch does nothing.
        shake.setEpoch(3);
        shake.setEpoch(2);
        pump();
        QVERIFY(player_.played.isEmpty());
        QVERIFY(!shake.isShaking());
        // Two rises within one frame: one shake, one sound.
        shake.setEpoch(4);
        shake.setEpoch(5);
        pump();
        QCOMPARE(player_.played.size(), 1);
        QCOMPARE(player_.played.first(), KavNudgeSound::source());
        QVERIFY(shake.isShaking());
        QVERIFY(player_.played.first().toLocalFile().endsWith(QStringLiteral("assets/sounds/Glass.aiff")));
        animation_.advance(KavNudgeMetrics::kShakeMs / 2);
        QCOMPARE(child->height(), 200);
        QCOMPARE(child->y(), 0);
        animation_.advance(KavNudgeMetrics::kShakeMs / 2);
        QVERIFY(!shake.isShaking());
        QCOMPARE(child->x(), 0);
        // The next rise shakes again.
        shake.setEpoch(6);
        pump();
        QCOMPARE(player_.played.size(), 2);
    }

    void paneFollowsTheChat()
    {
        FakeChatModel model;
        ManualClock clock;
        model.show(kBob, window(3));
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.clock = &clock;
        inputs.rowFactory = programRows(model, clock);
        KavChatPane pane(inputs);
        pane.resize(700, 700);
        pane.show();
        pump(2);
        QCOMPARE(pane.title(), QStringLiteral("bob"));
        pane.sendNudge();
        QCOMPARE(model.events.size(), 1);
        QCOMPARE(std::get<SendMessage>(model.events.first()).text, QStringLiteral("*nudge*"));
        // The self chat: "Saved messages", and no nudge.
        model.show(QStringLiteral("me@example.org"), {});
        QCOMPARE(pane.title(), QStringLiteral("Saved messages"));
        pane.setLanguage(UiLanguage::Russian);
        QCOMPARE(pane.title(), QStringLiteral("Избранное"));
        pane.sendNudge();
        QCOMPARE(model.events.size(), 1);
        QVERIFY(pane.list()->isEmptyStateShown());
        // A nudge from the open chat shakes the viewport.
        ChatState next = model.states.state();
        next.nudgeViewportEpoch = 1;
        model.states.publish(next);
        pump();
        QCOMPARE(pane.viewport()->shake()->lastPlayed(), 1);
    }
};

QTEST_MAIN(TestChatPane)
#include "test_chat_pane.moc"

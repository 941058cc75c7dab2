// Deleted messages in the open chat, through the pane over the program's ChatBloc and a real
// store: a message deleted here (the row's own Delete) or retracted by the peer leaves the list
// without the chat being opened again, with the collapse and without motion, and each day that
// keeps a message keeps its divider on its oldest remaining row.

#include "../core_bloc/bloc_rig.h"
#include "support/ui_test_font.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QDate>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// m1..m3 on one day, m4..m6 on the next, in local time.
QList<ChatMessage> twoDays()
{
    const qint64 first = QDateTime(QDate(2023, 7, 20), QTime(10, 0)).toMSecsSinceEpoch();
    const qint64 second = QDateTime(QDate(2023, 7, 21), QTime(10, 0)).toMSecsSinceEpoch();
    QList<ChatMessage> out;
    for (int i = 1; i <= 6; ++i) {
        const qint64 at = (i <= 3 ? first : second) + qint64(i) * 60000;
        ChatMessage m = i % 2 ? received(kAnna, QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i), at)
                              : sent(kAnna, QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i), at);
        m.stanzaId = QStringLiteral("s%1").arg(i);
        m.isRead = true;
        m.deliveryStatus = m.isOutgoing ? 1 : 0;
        out << m;
    }
    return out;
}

} // namespace

class TestChatRetractions : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;
    ManualClock paneClock_;

    // The chat pane over the real chat model and store, as the program makes it.
    KavChatPaneInputs paneInputs(BlocRig &rig, ChatBlocModel &model)
    {
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.skipEnterAnimation = true;
        inputs.clock = &paneClock_;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(*rig.bloc));
        return inputs;
    }

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
    }
    void cleanupTestCase()
    {
        KavMotion::setReduced(std::nullopt);
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }

    void aDeletedMessageLeavesTheOpenChat_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("own"); // deleted here through the row; else retracted by the peer
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<QStringList>("dividers"); // the rows that carry a day divider afterwards
        const QStringList both{QStringLiteral("m4"), QStringLiteral("m1")};
        QTest::newRow("deleted here, the newest of a day") << "m3" << true << false << both;
        QTest::newRow("deleted here, the newest of a day, without motion") << "m3" << true << true << both;
        QTest::newRow("deleted here, the first of a day")
            << "m4" << true << false << QStringList{QStringLiteral("m5"), QStringLiteral("m1")};
        QTest::newRow("deleted here, the newest, without motion") << "m6" << true << true << both;
        QTest::newRow("the peer's, the newest of a day") << "m3" << false << false << both;
        QTest::newRow("the peer's, the newest, without motion") << "m5" << false << true << both;
    }
    void aDeletedMessageLeavesTheOpenChat()
    {
        QFETCH(QString, target);
        QFETCH(bool, own);
        QFETCH(bool, reduced);
        QFETCH(QStringList, dividers);
        KavMotion::setReduced(reduced);

        BlocRig rig;
        rig.store(twoDays());
        rig.start();
        ChatBlocModel model(*rig.bloc);
        KavChatPane pane(paneInputs(rig, model));
        pane.resize(720, 860);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        KavMessageScrollView *view = pane.list()->view();
        const auto pump = [&rig] {
            for (int i = 0; i < 4; ++i) {
                rig.settle();
                KavFrameScheduler::instance().pump();
            }
        };
        rig.open(kAnna);
        pump();
        QStringList ids{"m6", "m5", "m4", "m3", "m2", "m1"};
        QCOMPARE(view->keys(), ids);

        if (own) {
            const QList<ChatMessage> &window = rig.window();
            const auto it = std::find_if(window.cbegin(), window.cend(),
                                         [&target](const ChatMessage &m) { return m.localId == target; });
            QVERIFY(it != window.cend());
            pane.list()->deleteMessage(*it);
        } else {
            ChatMessage stored = *await(rig.db->getByLocalId(target));
            stored.retract();
            await(rig.db->upsertMessage(stored));
        }
        // The store watch's quiet spell, and the collapse played to its end.
        for (int i = 0; i < 40; ++i) {
            pump();
            rig.clock.advance(16);
            animation_.advance(16);
        }
        pump();

        ids.removeAll(target);
        QCOMPARE(view->keys(), ids);
        QVERIFY(pane.list()->diff().ghostIds().isEmpty());
        QStringList withDivider;
        for (const QString &id : std::as_const(ids)) {
            KavMessageRowBase *row = view->rowFor(id);
            QVERIFY2(row, qPrintable(id));
            QVERIFY(row->isVisibleTo(view->viewport()));
            if (row->inputs().showDayDivider)
                withDivider << id;
        }
        QCOMPARE(withDivider, dividers);
    }

    // While a day's oldest message collapses out, the day's divider already stands on the next
    // message of that day, not only once the collapse is over.
    void aDayKeepsItsDividerWhileItsFirstMessageCollapses()
    {
        KavMotion::setReduced(false);
        BlocRig rig;
        rig.store(twoDays());
        rig.start();
        ChatBlocModel model(*rig.bloc);
        KavChatPane pane(paneInputs(rig, model));
        pane.resize(720, 860);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        KavMessageScrollView *view = pane.list()->view();
        rig.open(kAnna);
        KavFrameScheduler::instance().pump();
        QVERIFY(view->rowFor(QStringLiteral("m4"))->inputs().showDayDivider);

        pane.list()->deleteMessage(rig.window().at(2));
        KavFrameScheduler::instance().pump();
        QVERIFY(pane.list()->diff().isGhost(QStringLiteral("m4")));
        QVERIFY(!view->rowFor(QStringLiteral("m4"))->inputs().showDayDivider);
        QVERIFY(view->rowFor(QStringLiteral("m5"))->inputs().showDayDivider);
        QVERIFY(!view->rowFor(QStringLiteral("m6"))->inputs().showDayDivider);
    }
};

QTEST_MAIN(TestChatRetractions)
#include "test_chat_retractions.moc"

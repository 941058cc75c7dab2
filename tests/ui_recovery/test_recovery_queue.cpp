// The recovery-phrase queue: a phrase announced before any window exists shows once a window
// appears, phrases show one at a time in order, each once, and a window that goes before
// "I saved it" keeps its phrase for the next one.

#include "recovery_stage.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/recovery/recovery_phrase_queue.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace varnel::ui;
using varnel::test::OverlayStage;

namespace {

// Two different phrases, since the queue tells its entries apart by their text.
const QString kFirst = QStringLiteral("K7QM-2XWP-9RDF-H4TZ-B8NC-6JLV");
const QString kSecond = QStringLiteral("P3WN-8KDX-4TQA-M6RF-2HZB-9CJE");

// Confirms the phrase on show as the person would, through the button. A dialog must be showing.
void pressSaved(RecoveryPhraseQueue &queue)
{
    QVERIFY(queue.showing());
    QTest::mouseClick(queue.showing()->confirmButton(), Qt::LeftButton);
}

} // namespace

class TestRecoveryQueue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Done once, before any test builds a dialog.
        varnel::test::loadTestFont();
        KavStyle::install();
    }
    void phraseBeforeAnyWindowShowsWhenOneAppears();
    void phrasesShowOneAtATimeInOrder();
    void eachPhraseShowsOnce_data();
    void eachPhraseShowsOnce();
    void windowGoneBeforeSavedKeepsPhrase();
};

// Without an overlay the phrase only waits, and shown is not emitted. Setting the overlay opens
// the dialog within that call.
void TestRecoveryQueue::phraseBeforeAnyWindowShowsWhenOneAppears()
{
    RecoveryPhraseQueue queue;
    QSignalSpy shown(&queue, &RecoveryPhraseQueue::shown);
    queue.enqueue(kFirst);
    QCOMPARE(queue.waiting(), QStringList{kFirst});
    QCOMPARE(shown.count(), 0);

    OverlayStage stage;
    queue.setOverlay(stage.overlay);
    QCOMPARE(stage.overlay->depth(), 1);
    auto *dialog = qobject_cast<RecoveryPhraseBackupDialog *>(stage.overlay->top()->content());
    QVERIFY(dialog);
    QCOMPARE(dialog->phrase(), kFirst);
    QCOMPARE(queue.showing(), dialog);
    // A phrase on show is no longer counted as waiting.
    QVERIFY(queue.waiting().isEmpty());
    QCOMPARE(shown.count(), 1);
    // It is the backup dialog as its opener shows it: nothing but "I saved it" closes it.
    QVERIFY(!stage.overlay->top()->barrierDismissible());
    QVERIFY(!stage.overlay->top()->escapeDismissible());
}

// The second phrase must not stack on the first: depth stays at 1 and the phrase waits until the
// first is confirmed.
void TestRecoveryQueue::phrasesShowOneAtATimeInOrder()
{
    OverlayStage stage;
    RecoveryPhraseQueue queue;
    QSignalSpy confirmed(&queue, &RecoveryPhraseQueue::confirmed);
    queue.setOverlay(stage.overlay);
    queue.enqueue(kFirst);
    queue.enqueue(kSecond);
    QCOMPARE(stage.overlay->depth(), 1);
    QCOMPARE(queue.showing()->phrase(), kFirst);
    QCOMPARE(queue.waiting(), QStringList{kSecond});

    pressSaved(queue);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.first().first().toString(), kFirst);
    // The next dialog may open a little after the click, so it is waited for.
    QVERIFY(varnel::test::waitUntil([&] { return queue.showing() && queue.showing()->phrase() == kSecond; }));
    QCOMPARE(stage.overlay->depth(), 1);

    pressSaved(queue);
    QVERIFY(varnel::test::settle());
    QCOMPARE(stage.overlay->depth(), 0);
    QVERIFY(!queue.showing());
    QCOMPARE(confirmed.count(), 2);
}

void TestRecoveryQueue::eachPhraseShowsOnce_data()
{
    QTest::addColumn<bool>("afterSaved");
    QTest::newRow("repeated while showing") << false;
    QTest::newRow("repeated after I saved it") << true;
}

// Offers the same phrase again, either while it shows or after it was confirmed. The second row
// means that the queue has to remember confirmed phrases too.
void TestRecoveryQueue::eachPhraseShowsOnce()
{
    QFETCH(bool, afterSaved);
    OverlayStage stage;
    RecoveryPhraseQueue queue;
    QSignalSpy shown(&queue, &RecoveryPhraseQueue::shown);
    queue.setOverlay(stage.overlay);
    // Blank text is dropped and opens nothing.
    queue.enqueue(QStringLiteral("   "));
    QCOMPARE(shown.count(), 0);
    queue.enqueue(kFirst);
    if (afterSaved)
        pressSaved(queue);
    queue.enqueue(kFirst);
    // Differs from the first only in outer blanks, so phrases must be compared after trimming.
    queue.enqueue(QStringLiteral(" ") + kFirst + QStringLiteral("\n"));
    QVERIFY(varnel::test::settle());
    QCOMPARE(shown.count(), 1);
    QVERIFY(queue.waiting().isEmpty());
    QCOMPARE(stage.overlay->depth(), afterSaved ? 0 : 1);
}

// Losing the window is not a confirmation. The phrase goes back to waiting and confirmed stays
// silent; otherwise the person could lose a code they never saved.
void TestRecoveryQueue::windowGoneBeforeSavedKeepsPhrase()
{
    RecoveryPhraseQueue queue;
    QSignalSpy confirmed(&queue, &RecoveryPhraseQueue::confirmed);
    queue.enqueue(kFirst);
    {
        // Lives only to the end of this block, and takes its overlay and the open dialog with it.
        OverlayStage stage;
        queue.setOverlay(stage.overlay);
        QVERIFY(queue.showing());
    }
    QVERIFY(varnel::test::settle());
    QVERIFY(!queue.showing());
    // The queue outlives the overlay and must let go of its pointer to it.
    QVERIFY(!queue.overlay());
    QCOMPARE(queue.waiting(), QStringList{kFirst});
    QCOMPARE(confirmed.count(), 0);

    OverlayStage next;
    // The returned phrase shows again, so being shown before does not count as a repeat; it can
    // now be confirmed, once.
    queue.setOverlay(next.overlay);
    QVERIFY(queue.showing());
    QCOMPARE(queue.showing()->phrase(), kFirst);
    pressSaved(queue);
    QCOMPARE(confirmed.count(), 1);
}

// Supplies main() for this test program.
QTEST_MAIN(TestRecoveryQueue)
#include "test_recovery_queue.moc"

// The safety-number panel and the key-change banner over an encryption seam whose answers the
// test gives by hand: what the panel shows before, with and without a number, when "Verify E2E
// key" may be pressed and what it does, and when the banner above the messages shows and goes.

#include "sorvo/async/completion.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/kav_safety_number.h"
#include "varnel/ui/sheets/sheet_controls.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

namespace {

const QString kPeer = QStringLiteral("marta@example.org");
const QString kOther = QStringLiteral("oleh@example.org");
const QString kNumber = QStringLiteral("05871 39204 77150 62338 90412 18876 45093 21764 88305 61427 09938 57216");

template <typename T> using Answer = std::shared_ptr<sorvo::Completion<T>>;

// Stands in for the encryption layer: records every question and answers when the test says.
class ManualSafetyNumbers final : public SafetyNumberSource {
public:
    QStringList numberAsks, verifyCalls, changeAsks;
    std::vector<Answer<std::optional<QString>>> numbers;
    std::vector<Answer<bool>> verifies;
    std::vector<Answer<bool>> changes;

    QCoro::Task<std::optional<QString>> safetyNumberFor(QString peerJid) override
    {
        numberAsks.append(peerJid);
        return wait(numbers);
    }
    QCoro::Task<> verifyContact(QString peerJid) override
    {
        verifyCalls.append(peerJid);
        auto answer = std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
        verifies.push_back(answer);
        sorvo::Completion<bool>::Awaiter waiting{answer};
        co_await waiting;
    }
    QCoro::Task<bool> peerKeyChanged(QString peerJid) override
    {
        changeAsks.append(peerJid);
        return wait(changes);
    }

private:
    template <typename T> static QCoro::Task<T> wait(std::vector<Answer<T>> &answers)
    {
        auto answer = std::make_shared<sorvo::Completion<T>>(sorvo::Resumption::Inline);
        answers.push_back(answer);
        typename sorvo::Completion<T>::Awaiter waiting{answer};
        T value = co_await waiting;
        co_return value;
    }
};

std::exception_ptr failure()
{
    return std::make_exception_ptr(std::runtime_error("worker gone"));
}

} // namespace

class TestSafetyNumber : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    KavManualAnimationClock &animation_ = motion_.clock();
    std::shared_ptr<ManualSafetyNumbers> source_;
    std::optional<varnel::test::UiStage> stage_;

    KavSafetyNumberInputs inputs(const QString &peer = kPeer) const { return {peer, source_, UiLanguage::English}; }

    KavSafetyNumberPanel *openPanel(KavRoute **route = nullptr)
    {
        KavSafetyNumberPanel *panel = nullptr;
        KavRoute *opened = openKavSafetyNumber(stage_->overlay(), &panel, inputs());
        if (route)
            *route = opened;
        return panel;
    }

    KavKeyChangeSlot *makeSlot()
    {
        auto *slot = new KavKeyChangeSlot(source_, UiLanguage::English, stage_->window());
        slot->setGeometry(0, 0, stage_->window()->width(), 60);
        slot->show();
        return slot;
    }

private slots:
    void initTestCase() { loadTestFont(); }

    void init()
    {
        source_ = std::make_shared<ManualSafetyNumbers>();
        stage_.emplace(QSize(900, 640));
        QVERIFY(stage_->show());
    }
    void cleanup()
    {
        stage_.reset();
        settle();
        source_.reset();
    }

    // ---- the number ----

    void numberLines_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("lines");
        QTest::newRow("twelve groups: three lines of four")
            << kNumber << "05871 39204 77150 62338\n90412 18876 45093 21764\n88305 61427 09938 57216";
        QTest::newRow("six groups fill the last line partly") << "11111 22222 33333 44444 55555 66666"
                                                              << "11111 22222 33333 44444\n55555 66666";
        QTest::newRow("doubled blanks are one split") << "11111  22222"
                                                      << "11111 22222";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    void numberLines()
    {
        QFETCH(QString, number);
        QFETCH(QString, lines);
        QCOMPARE(safetyNumberLines(number), lines);
    }

    // What the panel shows, and whether "Verify E2E key" can be pressed, for each answer.
    void panelShowsTheAnswer_data()
    {
        QTest::addColumn<int>("answer"); // 0: a number, 1: no number, 2: blank, 3: the source fails
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("verifiable");
        QTest::newRow("a number") << 0 << safetyNumberLines(kNumber) << true;
        QTest::newRow("a key missing: no number, nothing to verify") << 1 << QStringLiteral("…") << false;
        QTest::newRow("a blank number counts as none") << 2 << QStringLiteral("…") << false;
        QTest::newRow("the source fails") << 3 << QStringLiteral("…") << false;
    }
    void panelShowsTheAnswer()
    {
        QFETCH(int, answer);
        QFETCH(QString, shown);
        QFETCH(bool, verifiable);
        KavSafetyNumberPanel *panel = openPanel();
        QCOMPARE(source_->numberAsks, QStringList{kPeer});
        QVERIFY(panel->isLoading());
        QCOMPARE(panel->shownText(), QStringLiteral("…"));
        QVERIFY(!panel->verifyButton()->isEnabled());

        switch (answer) {
        case 0:
            source_->numbers.at(0)->complete(kNumber);
            break;
        case 1:
            source_->numbers.at(0)->complete(std::nullopt);
            break;
        case 2:
            source_->numbers.at(0)->complete(QStringLiteral("  "));
            break;
        default:
            source_->numbers.at(0)->fail(failure());
        }
        QVERIFY(!panel->isLoading());
        QCOMPARE(panel->shownText(), shown);
        QCOMPARE(panel->verifyButton()->isEnabled(), verifiable);

        // A press on a disabled button reaches nobody.
        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        panel->verify();
        QCOMPARE(source_->verifyCalls.size(), verifiable ? 1 : 0);
        // The number is asked for once, however often the panel repaints.
        QCOMPARE(source_->numberAsks.size(), 1);
    }

    // Both people see one number made from both keys; the explanation says so and asks them to
    // compare it, never that two numbers differ.
    void explanationSaysBothSeeOneNumber_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("same");
        QTest::addColumn<QString>("wrong");
        QTest::newRow("English") << UiLanguage::English << "see the same number"
                                 << "fingerprints differ";
        QTest::newRow("Russian") << UiLanguage::Russian << "видите одно и то же число"
                                 << "отпечатки разные";
        QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "бачите одне й те саме число"
                                   << "відбитки різні";
    }
    void explanationSaysBothSeeOneNumber()
    {
        QFETCH(UiLanguage, language);
        QFETCH(QString, same);
        QFETCH(QString, wrong);
        KavSafetyNumberPanel *panel = nullptr;
        openKavSafetyNumber(stage_->overlay(), &panel, {kPeer, source_, language});
        QVERIFY(panel);
        QVERIFY2(panel->explanationText().contains(same), qPrintable(panel->explanationText()));
        QVERIFY(!panel->explanationText().contains(wrong));
    }

    // "Verify E2E key" marks the peer verified, once, and then closes the panel; the route
    // reports the verification.
    void verifyMarksThePeerAndCloses()
    {
        QCoro::Task<bool> running = runKavSafetyNumber(stage_->overlay(), inputs());
        QCOMPARE(stage_->overlay()->depth(), 1);
        auto *panel = qobject_cast<KavSafetyNumberPanel *>(stage_->overlay()->top()->content());
        QVERIFY(panel);
        QSignalSpy verified(panel, &KavSafetyNumberPanel::verified);
        source_->numbers.at(0)->complete(kNumber);

        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        QCOMPARE(source_->verifyCalls, QStringList{kPeer});
        // While the mark is stored the button waits; a second press asks nothing more.
        QVERIFY(!panel->verifyButton()->isEnabled());
        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        QCOMPARE(source_->verifyCalls.size(), 1);
        QCOMPARE(stage_->overlay()->depth(), 1);

        source_->verifies.at(0)->complete(true);
        QCOMPARE(verified.size(), 1);
        QCOMPARE(stage_->overlay()->depth(), 0);
        QCOMPARE(await(running), true);
    }

    // A verification that fails leaves the panel open and the button ready for another try.
    void failedVerifyKeepsThePanel()
    {
        KavRoute *route = nullptr;
        KavSafetyNumberPanel *panel = openPanel(&route);
        source_->numbers.at(0)->complete(kNumber);
        panel->verify();
        source_->verifies.at(0)->fail(failure());
        QVERIFY(route->isOpen());
        QVERIFY(panel->verifyButton()->isEnabled());
    }

    // The close glyph closes without verifying; a number that arrives after the panel is gone is
    // dropped.
    void closingDropsTheLateNumber()
    {
        QCoro::Task<bool> running = runKavSafetyNumber(stage_->overlay(), inputs());
        auto *panel = qobject_cast<KavSafetyNumberPanel *>(stage_->overlay()->top()->content());
        QVERIFY(panel);
        const QPointer<KavSafetyNumberPanel> watched(panel);
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        QCOMPARE(stage_->overlay()->depth(), 0);
        QCOMPARE(await(running), false);
        QVERIFY(settle([&] { return watched.isNull(); }));

        source_->numbers.at(0)->complete(kNumber);
        QVERIFY(source_->verifyCalls.isEmpty());
    }

    // ---- the banner ----

    void bannerFollowsTheAnswer_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("isSelf");
        QTest::addColumn<bool>("searchOpen");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("changed key") << kPeer << false << false << true << true << true;
        QTest::newRow("unchanged key") << kPeer << false << false << true << false << false;
        QTest::newRow("search open hides it") << kPeer << false << true << true << true << false;
        QTest::newRow("the self chat asks nothing") << kPeer << true << false << false << false << false;
        QTest::newRow("no conversation asks nothing") << QString() << false << false << false << false << false;
    }
    void bannerFollowsTheAnswer()
    {
        QFETCH(QString, jid);
        QFETCH(bool, isSelf);
        QFETCH(bool, searchOpen);
        QFETCH(bool, asks);
        QFETCH(bool, changed);
        QFETCH(bool, shown);
        KavKeyChangeSlot *slot = makeSlot();
        slot->setSearchOpen(searchOpen);
        slot->setConversation(jid.isEmpty() ? std::nullopt : std::optional<QString>(jid), QStringLiteral("Marta"),
                              isSelf);
        QCOMPARE(source_->changeAsks.size(), asks ? 1 : 0);
        // Until the answer arrives the slot stays empty.
        QVERIFY(!slot->showsBanner());
        if (asks)
            source_->changes.at(0)->complete(changed);
        QCOMPARE(slot->showsBanner(), shown);
        QCOMPARE(slot->height() > 0, shown);
        if (shown)
            QCOMPARE(slot->banner()->text(), QStringLiteral("Verify E2E key · Marta"));
    }

    // Only the answer for the conversation open now lands.
    void staleAnswerIsDropped()
    {
        KavKeyChangeSlot *slot = makeSlot();
        slot->setConversation(kPeer, QStringLiteral("Marta"), false);
        slot->setConversation(kOther, QStringLiteral("Oleh"), false);
        QCOMPARE(source_->changeAsks, (QStringList{kPeer, kOther}));
        source_->changes.at(1)->complete(false);
        source_->changes.at(0)->complete(true);
        QVERIFY(!slot->showsBanner());
    }

    // Both the banner's button and its close glyph open the panel; the banner stays until a
    // verification makes the key current, and goes once the slot asks again.
    void bannerLeadsToThePanel_data()
    {
        QTest::addColumn<bool>("viaDismiss");
        QTest::newRow("Verify E2E key") << false;
        QTest::newRow("close glyph") << true;
    }
    void bannerLeadsToThePanel()
    {
        QFETCH(bool, viaDismiss);
        KavKeyChangeSlot *slot = makeSlot();
        slot->setConversation(kPeer, QStringLiteral("Marta"), false);
        source_->changes.at(0)->complete(true);
        QVERIFY(slot->showsBanner());

        QAbstractButton *button = viaDismiss ? static_cast<QAbstractButton *>(slot->banner()->dismissButton())
                                             : slot->banner()->verifyButton();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(stage_->overlay()->depth(), 1);
        auto *panel = qobject_cast<KavSafetyNumberPanel *>(stage_->overlay()->top()->content());
        QVERIFY(panel);
        QVERIFY(slot->showsBanner());

        source_->numbers.at(0)->complete(kNumber);
        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        source_->verifies.at(0)->complete(true);
        QCOMPARE(stage_->overlay()->depth(), 0);
        // The slot asks again once the panel is closed; after verification the answer is false.
        QVERIFY(waitUntil([this] { return source_->changeAsks.size() == 2; }));
        source_->changes.at(1)->complete(false);
        QVERIFY(!slot->showsBanner());
    }

    // Closing the panel without verifying keeps the warning.
    void closingThePanelKeepsTheBanner()
    {
        KavKeyChangeSlot *slot = makeSlot();
        slot->setConversation(kPeer, QStringLiteral("Marta"), false);
        source_->changes.at(0)->complete(true);
        QTest::mouseClick(slot->banner()->dismissButton(), Qt::LeftButton);
        auto *panel = qobject_cast<KavSafetyNumberPanel *>(stage_->overlay()->top()->content());
        QVERIFY(panel);
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        QVERIFY(waitUntil([this] { return source_->changeAsks.size() == 2; }));
        source_->changes.at(1)->complete(true);
        QVERIFY(slot->showsBanner());
        QVERIFY(source_->verifyCalls.isEmpty());
    }

    // The peer's label is plain text.
    void bannerLabelIsPlainText()
    {
        KavKeyChangeBanner banner(QStringLiteral("<b>Marta</b>"), {}, {}, UiLanguage::Ukrainian);
        QCOMPARE(banner.text(), QStringLiteral("Перевірити ключ E2E · <b>Marta</b>"));
    }
};

QTEST_MAIN(TestSafetyNumber)
#include "test_safety_number.moc"

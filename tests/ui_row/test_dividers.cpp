// Dividers and highlights: the dotted rule's dashes, the day label interrupting the rule with the
// rule showing on both sides, the "New messages" text, the spotlight's hold and fade over 2 s and
// the edit flash peaking early and gone at 420 ms, both on the manual animation clock.

#include "support/ui_test_font.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/row/kav_dividers.h"

#include <QLabel>
#include <QTest>

using namespace varnel::ui;

using Dashes = QList<QPair<qreal, qreal>>;

class TestDividers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup() { KavMotion::setReduced(std::nullopt); }
    void dottedRule_data();
    void dottedRule();
    void dayLabelInterruptsTheRule();
    void newMessagesText_data();
    void newMessagesText();
    void spotlightHoldsThenFades_data();
    void spotlightHoldsThenFades();
    void editFlashPeaksEarly();

private:
    KavManualAnimationClock clock_;
};

void TestDividers::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&clock_);
}

void TestDividers::cleanupTestCase()
{
    KavAnimationClock::install(nullptr);
}

void TestDividers::dottedRule_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<Dashes>("dashes");
    QTest::newRow("12 px") << qreal(12) << Dashes{{0, 2}, {5, 7}, {10, 12}};
    QTest::newRow("last dash cut at the edge") << qreal(11) << Dashes{{0, 2}, {5, 7}, {10, 11}};
    QTest::newRow("exactly one period") << qreal(5) << Dashes{{0, 2}};
    QTest::newRow("nothing") << qreal(0) << Dashes{};
}

void TestDividers::dottedRule()
{
    QFETCH(qreal, width);
    QFETCH(Dashes, dashes);
    QCOMPARE(dottedRuleDashes(width), dashes);
}

void TestDividers::dayLabelInterruptsTheRule()
{
    KavThemeController::instance().setDark(false, false);
    KavDayDivider divider(QStringLiteral("Yesterday"));
    divider.resize(300, divider.sizeHint().height());
    QCOMPARE(divider.height(), 40);
    const QImage image = divider.grab().toImage();
    const QRectF label = divider.labelRect();
    const int ruleY = 12 + 9;
    const QColor rule = kav().borderStrong;
    // Dashes at 0 and 5 on the left, the last dash before the right edge, none under the label.
    QCOMPARE(image.pixelColor(0, ruleY), rule);
    QCOMPARE(image.pixelColor(5, ruleY), rule);
    QCOMPARE(image.pixelColor(295, ruleY), rule);
    const int inside = int(label.left()) + 2;
    QVERIFY(image.pixelColor(inside, ruleY) != rule);
    QVERIFY(label.left() > 0 && label.right() < 300);
}

void TestDividers::newMessagesText_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << int(UiLanguage::English) << "New messages";
    QTest::newRow("Russian") << int(UiLanguage::Russian) << "Новые сообщения";
    QTest::newRow("Ukrainian") << int(UiLanguage::Ukrainian) << "Нові повідомлення";
}

void TestDividers::newMessagesText()
{
    QFETCH(int, language);
    QFETCH(QString, text);
    KavNewMessagesDivider divider{UiLanguage(language)};
    QCOMPARE(divider.label(), text);
    QCOMPARE(divider.sizeHint().height(), 32);
}

void TestDividers::spotlightHoldsThenFades_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<qreal>("strength");
    QTest::newRow("at once full") << 0 << qreal(1);
    QTest::newRow("still full at 1.44 s") << 1439 << qreal(1);
    QTest::newRow("half way through the fade") << 1720 << qreal(0.5);
    QTest::newRow("gone at 2 s") << 2000 << qreal(0);
}

void TestDividers::spotlightHoldsThenFades()
{
    QFETCH(int, ms);
    QFETCH(qreal, strength);
    KavMotion::setReduced(false);
    KavSearchSpotlight spotlight(new QLabel(QStringLiteral("row")));
    if (ms > 0)
        clock_.advance(ms);
    QVERIFY(qAbs(spotlight.strength() - strength) < 1e-6);
    QCOMPARE(spotlight.isRunning(), ms < 2000);
}

void TestDividers::editFlashPeaksEarly()
{
    KavMotion::setReduced(false);
    KavEditFlash flash(new QLabel(QStringLiteral("row")));
    QCOMPARE(flash.strength(), 0.0);
    // The ease-out curve runs ahead of time: the peak comes before a quarter of 420 ms.
    qreal peak = 0;
    int peakAt = 0;
    for (int ms = 5; ms <= 105; ms += 5) {
        clock_.advance(5);
        if (flash.strength() > peak) {
            peak = flash.strength();
            peakAt = ms;
        }
    }
    QVERIFY(peak > 0.97);
    QVERIFY(peakAt < 105);
    QVERIFY(flash.strength() < peak);
    clock_.advance(315);
    QCOMPARE(flash.strength(), 0.0);
    QVERIFY(!flash.isRunning());
    // With motion reduced a new flash shows nothing.
    KavMotion::setReduced(true);
    KavEditFlash still(new QLabel(QStringLiteral("row")));
    QCOMPARE(still.strength(), 0.0);
}

QTEST_MAIN(TestDividers)
#include "test_dividers.moc"

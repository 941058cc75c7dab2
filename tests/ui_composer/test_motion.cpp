// The composer's motion on the manual animation clock: a send lights the panel and the light
// fades with the send pulse, the peer's typing dots hop one after another, and the typing line
// fades out when the peer stops.

#include "composer_fakes.h"

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ComposerRig;

class TestComposerMotion : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};

    KavManualAnimationClock &animation_ = motion_.clock();

private slots:
    void initTestCase()
    {
        test::loadTestFont();
        KavMotion::setReduced(false);
    }
    void cleanupTestCase() { KavMotion::setReduced(std::nullopt); }

    void sendPulseFadesTheGlow()
    {
        ComposerRig rig;
        rig.type(QStringLiteral("on my way"));
        rig.composer->input()->clearFocus();
        QVERIFY(!rig.composer->isHighlighted());
        QTest::keyClick(rig.composer->input(), Qt::Key_Return);
        QVERIFY(rig.composer->isHighlighted());
        QCOMPARE(rig.composer->glowStrength(), 1.0);
        animation_.advance(120);
        const qreal midway = rig.composer->glowStrength();
        QVERIFY2(midway > 0 && midway < 1, qPrintable(QString::number(midway)));
        animation_.advance(120);
        QVERIFY(rig.composer->glowStrength() < midway);
        animation_.advance(100);
        QVERIFY(!rig.composer->isHighlighted());
    }

    void typingDotsHopInTurn()
    {
        KavComposerTyping typing;
        typing.setLabel(QStringLiteral("Mira typing"));
        animation_.advance(120); // a tenth of the cycle: the first dot is up, the last at rest
        QVERIFY(typing.dotRise(0) > 0);
        QCOMPARE(typing.dotRise(2), 0.0);
        animation_.advance(300); // 0.35: the first falls while the last rises
        QVERIFY(typing.dotRise(2) > 0);
        QVERIFY(typing.dotRise(0) < 3);
        animation_.advance(1200); // the cycle ends and starts again while the label shows
        animation_.advance(120);
        QVERIFY(typing.dotRise(0) > 0);
    }

    void typingLineFadesOut()
    {
        KavComposerTyping typing;
        typing.setLabel(QStringLiteral("Mira typing"));
        animation_.advance(200);
        QCOMPARE(typing.opacity(), 1.0);
        typing.setLabel(std::nullopt);
        animation_.advance(75);
        QVERIFY(typing.opacity() > 0 && typing.opacity() < 1);
        animation_.advance(100);
        QCOMPARE(typing.opacity(), 0.0);
        QCOMPARE(typing.dotRise(0), 0.0);
    }
};

QTEST_MAIN(TestComposerMotion)
#include "test_motion.moc"

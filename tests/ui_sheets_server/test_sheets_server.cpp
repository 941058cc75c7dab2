// The safety-number panel end to end: alice and bob each bootstrap their encryption against
// Prosody and publish their keys; alice's panel for bob shows the number of the two account
// keys and "Verify E2E key" marks bob verified in her store. Once her service is gone, the seam
// answers no number and changes nothing.

#include "service_device.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/store/chat_database.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/sheet_controls.h"
#include "varnel/ui/sheets/sheets_start.h"

#include <QRegularExpression>
#include <QTest>
#include <QWindow>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};

} // namespace

class TestSheetsServer : public QObject {
    Q_OBJECT

    TestServer server_;
    KavManualAnimationClock animation_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        KavAnimationClock::install(&animation_);
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    void panelVerifiesARealPeer()
    {
        ServiceDevice<> alice(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        ServiceDevice<> bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        alice.start();
        alice.connect();
        bob.start();
        bob.connect();
        QVERIFY(waitUntil([&] { return alice.encryptionUp() && bob.encryptionUp(); }, kWait));
        QVERIFY(alice.seesDevices(bob.bare()));

        QWidget window;
        window.resize(900, 640);
        auto *overlay = new KavOverlay(&window);
        window.show();
        QVERIFY(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

        const std::shared_ptr<SafetyNumberSource> source = kavSafetyNumbersFor(alice.service.get());
        KavSafetyNumberPanel *panel = nullptr;
        KavRoute *route = openKavSafetyNumber(overlay, &panel, {bob.bare(), source, UiLanguage::English});
        QVERIFY(waitUntil([&] { return !panel->isLoading(); }, kWait));
        static const QRegularExpression line(QStringLiteral("^\\d{5}( \\d{5}){3}$"));
        const QStringList lines = panel->shownText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        for (const QString &shown : lines)
            QVERIFY2(line.match(shown).hasMatch(), qPrintable(shown));
        QVERIFY(panel->verifyButton()->isEnabled());

        QTest::mouseClick(panel->verifyButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !route->isOpen(); }, kWait));
        const std::optional<AccountIdentity> stored = await(alice.db->getAccountIdentity(bob.bare()));
        QVERIFY(stored);
        QVERIFY(stored->verified);
        QVERIFY(!await(source->peerKeyChanged(bob.bare())));

        // The account goes; the seam the views still hold answers without it.
        alice.stop();
        QCOMPARE(await(source->safetyNumberFor(bob.bare())), std::nullopt);
        QVERIFY(!await(source->peerKeyChanged(bob.bare())));
        await(source->verifyContact(bob.bare()));
    }
};

QTEST_MAIN(TestSheetsServer)
#include "test_sheets_server.moc"

// Notes to self: a message to the own account goes, encrypted, to the account's other devices
// and the server keeps it; it counts as sent once the server has it, and no device confirms it
// further (a copy from the own account is an own message there, never asked for a receipt). On
// the account's only device there is no one to encrypt it for: it stays in the outbox, sending.
// Either way the state holds over a restart, and the note is stored once.

#include "conversation_rig.h"
#include "support/server_available.h"

#include "varnel/e2e/e2e_linking.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::conversation;

namespace {

// As a scanner reads it: through the QR text.
e2e::LinkingOffer scan(const std::optional<e2e::LinkingOffer> &shown)
{
    return e2e::LinkingOffer::fromQrPayload(shown.value_or(e2e::LinkingOffer()).toQrPayload());
}

// A second device of the account joins through a link from the first.
bool link(Device &desk, Device &laptop)
{
    laptop.connect();
    if (!waitUntil([&] { return laptop.bootstrapEnded() && laptop.e2e().needsLink(); },
                   std::chrono::milliseconds(kWait)))
        return false;
    const e2e::LinkingOffer offer = scan(await(laptop.service->startDeviceLink()));
    if (!await(desk.service->completeDeviceLink(offer, e2e::newLinkingEphemeral())))
        return false;
    return waitUntil([&] { return laptop.encryptionUp() && !laptop.e2e().needsLink(); },
                     std::chrono::milliseconds(kWait)) &&
           waitUntil([&] { return desk.seesDevices(desk.bare(), 2) && laptop.seesDevices(desk.bare(), 2); },
                     std::chrono::milliseconds(kWait));
}

QStringList notes(Device &device)
{
    return device.bodies(device.bare());
}

} // namespace

class TestE2eNotesServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
    }

    void aNoteToSelfSettlesAndKeepsItsState_data()
    {
        QTest::addColumn<bool>("secondDevice");
        QTest::addColumn<int>("status"); // where the note's state comes to rest
        QTest::newRow("the account's only device: it waits, sending") << false << int(DeliveryStatus::kSending);
        QTest::newRow("with a second device: sent once the server has it") << true << int(DeliveryStatus::kSent);
    }

    void aNoteToSelfSettlesAndKeepsItsState()
    {
        QFETCH(bool, secondDevice);
        QFETCH(int, status);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("nia")})), qPrintable(server.errorString()));
        Device desk(server, QStringLiteral("nia"), QStringLiteral("desk"));
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.ready(), kWait);
        std::optional<Device> laptop;
        if (secondDevice) {
            laptop.emplace(server, QStringLiteral("nia"), QStringLiteral("laptop"));
            QVERIFY(link(desk, *laptop));
        }

        const ChatMessage note = send(desk, desk, QStringLiteral("a note"));
        QCOMPARE(note.chatJid, desk.bare());
        QTRY_COMPARE_WITH_TIMEOUT(desk.status(note.localId), status, kWait);
        if (laptop) {
            // The other device stores it as the account's own message, and confirms nothing.
            QTRY_COMPARE_WITH_TIMEOUT(notes(*laptop), QStringList{QStringLiteral("out:a note")}, kWait);
            QCOMPARE(laptop->byLocalId(note.localId)->decryptState, QStringLiteral("ok"));
        }
        // Nothing moves it further: no receipt or marker comes for a note.
        QVERIFY(settle());
        QTest::qWait(500);
        QCOMPARE(desk.status(note.localId), status);
        QCOMPARE(notes(desk), QStringList{QStringLiteral("out:a note")});

        // A restart, with its outbox flush and its catch-up from the archive, keeps the note once
        // and in its state.
        desk.stop();
        desk.start();
        desk.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.ready(), kWait);
        QVERIFY(settle());
        QTest::qWait(500);
        QCOMPARE(desk.status(note.localId), status);
        QCOMPARE(notes(desk), QStringList{QStringLiteral("out:a note")});
        if (laptop)
            QCOMPARE(notes(*laptop), QStringList{QStringLiteral("out:a note")});
    }
};

QTEST_GUILESS_MAIN(TestE2eNotesServer)
#include "test_e2e_notes_server.moc"

// Device linking without a server: the two link messages as they are written and read, the
// names of the link's phases, the one wait a link keeps (answered once, an offer only for a
// while, a scanned offer under the salt of its QR code), and which received link messages a
// device acts on, seen through its progress notifier.

#include "support/manual_clock.h"
#include "support/memory_keystore.h"
#include "support/wait.h"

#include "varnel/service/e2e/e2e_link_state.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/xml/xml_parser.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace varnel {

// Writes the manager's worker and link flag directly, so a test gets an attached device with no
// connection and no bootstrap behind it.
class E2eManagerTestAccess {
public:
    // A device whose bootstrap attached this worker; with needsLink it waits for the account keys.
    static void attach(E2eManager &manager, std::unique_ptr<e2e::E2eWorker> worker, qint64 deviceId, bool needsLink)
    {
        // The flag is written after attach(), so whatever attach() does to it, the value the test
        // asked for stands.
        manager.worker_ = std::move(worker);
        manager.attach(deviceId);
        manager.needsLink_ = needsLink;
    }
};

} // namespace varnel

namespace {

const QString kOwn = QStringLiteral("me@example.org");
constexpr qint64 kDevice = 4242;
// Taken from the product's own constant, so the rows on either side of the limit move with it when
// the lifetime changes.
constexpr qint64 kOfferLifetimeMs = std::chrono::milliseconds(PendingDeviceLink::kOfferLifetime).count();

using Awaits = PendingDeviceLink::Awaits;

// An account's service on a manual clock and an in-memory key store without account keys, never
// connected, with a real worker attached as its bootstrap would.
struct Account {
    // Member order matters: the database opens inside `dir`, so `dir` has to be built before it
    // and destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(dir.path(), QStringLiteral("link")));
    ManualClock clock;
    MemoryKeystore keystore;
    std::unique_ptr<XmppService> service;
    // Declared after `service`, so left to the implicit order it would be destroyed first. The
    // destructor resets the service by hand while this list, which the notifier's lambda appends
    // to, still exists.
    QList<E2eLinkProgress> progress;

    explicit Account(bool needsLink)
    {
        // The options carry plain pointers to this object's clock and key store, so both have to
        // outlive the service. A test that advances `clock` thereby moves the time the service
        // works with.
        XmppServiceOptions options;
        options.clock = &clock;
        options.keystore = &keystore;
        service = std::make_unique<XmppService>(*db, ServiceSettings::forDomain(QStringLiteral("example.org")),
                                                dir.path(), kOwn, QStringLiteral("pw"), options);
        // The worker gets its account before it is handed over; after the move the local pointer
        // is empty, so nothing more can be asked of it here.
        std::unique_ptr<e2e::E2eWorker> worker = await(e2e::E2eWorker::spawn(QStringLiteral("link rules")));
        await(worker->createAccount());
        E2eManagerTestAccess::attach(service->e2e(), std::move(worker), kDevice, needsLink);
        // Connected after the device is attached, so the list holds only what happens from then
        // on. Each signal appends a copy of the notifier's current value, which keeps the order of
        // phases for the tests to compare.
        QObject::connect(&service->linkProgress(), &E2eLinkProgressNotifier::changed, service.get(),
                         [this] { progress.append(service->linkProgress().value()); });
    }
    ~Account()
    {
        // The service was built on `*db`, so it has to go before the database closes. Waiting for
        // the close lets it finish while the temporary directory is still there, since members are
        // destroyed after this body.
        service.reset();
        await(db->close());
    }

    // Hands the stanza straight to the inbound dispatcher, with no connection involved. It returns
    // once the dispatcher's own handling is over; link progress may still follow, which is why
    // callers settle or wait before they look.
    void receive(const QString &xml)
    {
        await(service->dispatcher().handleMessageStanza(sorvo::parseXmlDocument(xml), service->inboundContext()));
    }
};

// Gives a new, well-formed public key on each call. The private half is dropped on return, which
// is enough for rows that look only at whether a message is acted on and never open a reply.
QString ephemeralKey()
{
    return e2e::crypto::toBase64(e2e::newLinkingEphemeral().keyPair.publicKey);
}

} // namespace

// QTest runs a slot that has a `_data` partner once for each row of that table, and QFETCH picks
// the cells by column name. Each run builds its own wait, notifier or account, so no row depends
// on the one before it.
class TestE2eLinkRules : public QObject {
    Q_OBJECT

private slots:
    void messageTexts()
    {
        // The first number becomes `rid` (17, the device being asked) and the second `nid` (4242,
        // the new device). The whole text is compared, so attribute order and quoting are pinned
        // too, and the `+/=` of base64 has to come through unescaped.
        QCOMPARE(e2e::deviceLinkRequestMessage(kOwn, QStringLiteral("id-1"), 17, 4242, QStringLiteral("EPH+/=")),
                 QStringLiteral("<message to=\"me@example.org\" type=\"chat\" id=\"id-1\"><link-request "
                                "xmlns=\"urn:varnel:e2e:0\" rid=\"17\" nid=\"4242\" eph=\"EPH+/=\"/></message>"));
        // The salt stays out of the `link`: the QR code is its only road.
        QCOMPARE(e2e::deviceLinkMessage(kOwn, QStringLiteral("id-2"), 4242, QStringLiteral("EPH="),
                                        QStringLiteral("SEALED+/==")),
                 QStringLiteral("<message to=\"me@example.org\" type=\"chat\" id=\"id-2\"><link "
                                "xmlns=\"urn:varnel:e2e:0\" rid=\"4242\" eph=\"EPH=\">SEALED+/==</link></message>"));
    }

    void readingLinkMessages_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("kind"); // "link", "link-request" or "" (none)
        // An empty cell means two things: for `eph` and `sealed` the reader is expected to give an
        // empty string, for `rid` and `nid` no value at all.
        QTest::addColumn<QString>("eph");
        QTest::addColumn<QString>("rid"); // "" for none
        QTest::addColumn<QString>("nid");
        QTest::addColumn<QString>("sealed");

        QTest::newRow("request, every attribute")
            << "<message><link-request xmlns='urn:varnel:e2e:0' rid='17' nid='4242' eph='K='/></message>"
            << "link-request"
            << "K="
            << "17"
            << "4242"
            << "";
        QTest::newRow("request, namespace inherited")
            << "<message xmlns='urn:varnel:e2e:0'><link-request rid='1' nid='2' eph='K='/></message>"
            << "link-request"
            << "K="
            << "1"
            << "2"
            << "";
        // A bad id does not make the request unreadable: `0x11` and ` 2` are both read as absent
        // and the request is still returned. Whoever acts on it therefore has to check that the
        // ids are there.
        QTest::newRow("request, ids that are not decimal")
            << "<message><link-request xmlns='urn:varnel:e2e:0' rid='0x11' nid=' 2'/></message>"
            << "link-request"
            << ""
            << ""
            << ""
            << "";
        // A sign is allowed, so `-3` is read as the number -3, while the missing `nid` stays
        // absent. An empty `eph` and a missing one look the same to the caller.
        QTest::newRow("request, ids signed and absent")
            << "<message><link-request xmlns='urn:varnel:e2e:0' rid='-3' eph=''/></message>"
            << "link-request"
            << ""
            << "-3"
            << ""
            << "";
        QTest::newRow("request in another namespace")
            << "<message><link-request xmlns='urn:other' rid='1' nid='2' eph='K='/></message>"
            << ""
            << ""
            << ""
            << ""
            << "";
        // Only a direct child of the message counts. The same element wrapped in a carbon's `sent`
        // is not found, so a copy of a message another client sent does not read as a request.
        QTest::newRow("request inside a carbon copy")
            << "<message><sent xmlns='urn:xmpp:carbons:2'><link-request xmlns='urn:varnel:e2e:0' rid='1' "
               "nid='2' eph='K='/></sent></message>"
            << ""
            << ""
            << ""
            << ""
            << "";
        QTest::newRow("link, sealed text trimmed")
            << "<message><link xmlns='urn:varnel:e2e:0' rid='4242' eph='P='>\n  SEALED==  </link></message>"
            << "link"
            << "P="
            << "4242"
            << ""
            << "SEALED==";
        // The expected value has just the key, the id and the sealed text, so a `secret` attribute
        // changes nothing in what is read.
        QTest::newRow("link, a sent salt is not read")
            << "<message><link xmlns='urn:varnel:e2e:0' rid='9' eph='P=' secret='SALT='>S=</link></message>"
            << "link"
            << "P="
            << "9"
            << ""
            << "S=";
        // The element name and namespace alone make it a `link`; the empty key, id and payload are
        // left for the caller to refuse.
        QTest::newRow("link without attributes") << "<message><link xmlns='urn:varnel:e2e:0'/></message>"
                                                 << "link"
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "";
        QTest::newRow("plain chat message") << "<message><body>hi</body></message>"
                                            << ""
                                            << ""
                                            << ""
                                            << ""
                                            << "";
    }

    void readingLinkMessages()
    {
        QFETCH(QString, xml);
        QFETCH(QString, kind);
        QFETCH(QString, eph);
        QFETCH(QString, rid);
        QFETCH(QString, nid);
        QFETCH(QString, sealed);
        // Turns a cell into the expected id: an empty cell gives no value, "-3" gives -3.
        const auto id = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional<qint64>(text.toLongLong());
        };
        const sorvo::XmlElement stanza = sorvo::parseXmlDocument(xml);
        const std::optional<e2e::DeviceLink> link = e2e::parseDeviceLink(stanza);
        const std::optional<e2e::DeviceLinkRequest> request = e2e::parseDeviceLinkRequest(stanza);
        // Both readers run on each stanza, so a row for one kind also shows that the other reader
        // leaves it alone.
        QCOMPARE(link.has_value(), kind == QLatin1String("link"));
        QCOMPARE(request.has_value(), kind == QLatin1String("link-request"));
        if (link)
            QCOMPARE(*link, (e2e::DeviceLink{eph, id(rid), sealed}));
        // The struct takes `nid` before `rid`, the reverse of the table's columns. Both have the
        // same type, so swapping them would compile and fail only here.
        if (request)
            QCOMPARE(*request, (e2e::DeviceLinkRequest{eph, id(nid), id(rid)}));
    }

    void phaseAndFailureNames_data()
    {
        QTest::addColumn<QString>("text");
        // The numbers are the enumerators' own values, so reordering either enum breaks these
        // rows.
        QTest::addColumn<int>("phase");   // -1: not a phase
        QTest::addColumn<int>("failure"); // -1: not a failure
        QTest::newRow("idle") << "E2eLinkPhase.idle" << 0 << -1;
        QTest::newRow("preparing") << "E2eLinkPhase.preparing" << 1 << -1;
        QTest::newRow("restoring") << "E2eLinkPhase.restoring" << 2 << -1;
        QTest::newRow("done") << "E2eLinkPhase.done" << 3 << -1;
        QTest::newRow("failed") << "E2eLinkPhase.failed" << 4 << -1;
        QTest::newRow("no reason") << "E2eLinkFailure.none" << -1 << 0;
        QTest::newRow("decrypt") << "E2eLinkFailure.decrypt" << -1 << 1;
        QTest::newRow("stale") << "E2eLinkFailure.stale" << -1 << 2;
        QTest::newRow("no backup") << "E2eLinkFailure.noBackup" << -1 << 3;
        // `stale` is a failure, so neither reader may accept it under the phase prefix.
        QTest::newRow("a name of the other kind") << "E2eLinkPhase.stale" << -1 << -1;
        QTest::newRow("letter case counts") << "E2eLinkPhase.Done" << -1 << -1;
    }

    void phaseAndFailureNames()
    {
        QFETCH(QString, text);
        QFETCH(int, phase);
        QFETCH(int, failure);
        // A known name reads the same without its type's prefix.
        QStringList forms{text};
        // Only known names are tried without a prefix. Cutting `E2eLinkPhase.stale` down to
        // `stale` would give a valid failure name, and the expected -1 would no longer hold.
        if (phase >= 0 || failure >= 0)
            forms.append(text.section(QLatin1Char('.'), 1));
        for (const QString &form : forms) {
            // Both readers get each form, so `done` must read as phase 3 and also as no failure. A
            // bare name may therefore belong to only one of the two enums.
            const std::optional<E2eLinkPhase> readPhase = e2eLinkPhaseFromString(form);
            const std::optional<E2eLinkFailure> readFailure = e2eLinkFailureFromString(form);
            QCOMPARE(readPhase ? int(*readPhase) : -1, phase);
            QCOMPARE(readFailure ? int(*readFailure) : -1, failure);
        }
        // Writing gives the prefixed form only; the short one is accepted on reading but not
        // produced.
        if (phase >= 0)
            QCOMPARE(toString(E2eLinkPhase(phase)), text);
        if (failure >= 0)
            QCOMPARE(toString(E2eLinkFailure(failure)), text);
    }

    // Each answer: "request" or "link", the time since the wait began, and whether it is taken.
    void aLinkWaitIsAnsweredOnce_data()
    {
        QTest::addColumn<QString>("wait"); // "offer for a request", "offer for a link", "scanned"
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("a shown offer serves one request")
            << "offer for a request" << QStringList{"request 0 taken", "request 1 refused"};
        // An answer of the wrong kind is refused without ending the wait, so the right one can
        // still be taken afterwards.
        QTest::newRow("a link does not use up an offer shown for a request")
            << "offer for a request" << QStringList{"link 0 refused", "request 0 taken"};
        QTest::newRow("the new device's offer serves one link")
            << "offer for a link" << QStringList{"request 0 refused", "link 5 taken", "link 6 refused"};
        // The limit itself is already too late: an answer one millisecond before the lifetime ends
        // is taken, and the next row has one at exactly the lifetime refused.
        QTest::newRow("an offer answered just before it expires")
            << "offer for a request" << QStringList{QStringLiteral("request %1 taken").arg(kOfferLifetimeMs - 1)};
        QTest::newRow("an expired offer is refused and gone")
            << "offer for a link"
            << QStringList{QStringLiteral("link %1 refused").arg(kOfferLifetimeMs), "request 0 refused"};
        // The side that scanned waits for a `link` only, and one is still taken after a hundred
        // offer lifetimes.
        QTest::newRow("a scanned offer waits for its link without a limit")
            << "scanned"
            << QStringList{"request 0 refused", QStringLiteral("link %1 taken").arg(100 * kOfferLifetimeMs)};
    }

    void aLinkWaitIsAnsweredOnce()
    {
        QFETCH(QString, wait);
        QFETCH(QStringList, answers);
        // The times in the rows are added to this start, so `link 5` arrives at start + 5.
        // Starting far from zero makes the result depend on the time since the offer, not on the
        // clock's reading.
        constexpr qint64 start = 1700000000000;
        PendingDeviceLink pending;
        e2e::LinkingEphemeral ephemeral = e2e::newLinkingEphemeral();
        // scanned() is given no start time, in keeping with a wait that has no limit. For an
        // offer, the last word of the row's text picks the kind of answer it waits for.
        if (wait == QLatin1String("scanned"))
            pending.scanned(ephemeral, QStringLiteral("c2FsdA=="));
        else
            pending.offered(ephemeral, wait.endsWith(QLatin1String("request")) ? Awaits::linkRequest : Awaits::link,
                            start);
        for (const QString &answer : answers) {
            const QStringList parts = answer.split(QLatin1Char(' '));
            const Awaits kind = parts[0] == QLatin1String("request") ? Awaits::linkRequest : Awaits::link;
            const std::optional<PendingDeviceLink::Entry> taken = pending.take(kind, start + parts[1].toLongLong());
            // A row holds several answers, so the failing one is printed; the row's name alone
            // would not tell which step went wrong.
            QVERIFY2(taken.has_value() == (parts[2] == QLatin1String("taken")), qPrintable(answer));
            if (taken)
                QCOMPARE(taken->ephemeral.keyPair.publicKey, ephemeral.keyPair.publicKey);
        }
    }

    // The salt a wait hands out is the QR code's: a shown offer's own, a scanned offer's `s`,
    // never the scanning side's fresh one; a newer offer replaces the earlier.
    void theWaitKeepsTheSaltOfItsQrCode()
    {
        PendingDeviceLink pending;
        const e2e::LinkingEphemeral first = e2e::newLinkingEphemeral();
        const e2e::LinkingEphemeral second = e2e::newLinkingEphemeral();
        // Two offers with no take() between them: the second must win with both its key and its
        // salt, or an answer to the newer QR code would be paired with the older secret.
        pending.offered(first, Awaits::linkRequest, 0);
        pending.offered(second, Awaits::linkRequest, 0);
        std::optional<PendingDeviceLink::Entry> taken = pending.take(Awaits::linkRequest, 0);
        QVERIFY(taken);
        QCOMPARE(taken->ephemeral.keyPair.publicKey, second.keyPair.publicKey);
        QCOMPARE(taken->salt, e2e::crypto::toBase64(second.salt));

        const QString offerSalt = e2e::crypto::toBase64(e2e::newLinkingEphemeral().salt);
        // The wait is empty again after the take and is reused for the scanning side. `first` has
        // a salt of its own, which must lose to the one given here, because both sides need the
        // same salt to derive the same key.
        pending.scanned(first, offerSalt);
        taken = pending.take(Awaits::link, 0);
        QVERIFY(taken);
        QCOMPARE(taken->salt, offerSalt);
        QVERIFY(!pending.isWaiting());
    }

    void theNotifierTellsOnlyChanges()
    {
        E2eLinkProgressNotifier notifier;
        int told = 0;
        QObject::connect(&notifier, &E2eLinkProgressNotifier::changed, [&] { ++told; });
        // A new notifier already holds the default progress, so setting that value again is no
        // change and stays silent.
        QCOMPARE(notifier.value(), E2eLinkProgress{});
        notifier.set(E2eLinkProgress{});
        QCOMPARE(told, 0);
        notifier.set(E2eLinkProgress{E2eLinkPhase::preparing, 0, 0, E2eLinkFailure::none});
        notifier.set(E2eLinkProgress{E2eLinkPhase::preparing, 0, 0, E2eLinkFailure::none});
        notifier.set(E2eLinkProgress{E2eLinkPhase::preparing, 1, 3, E2eLinkFailure::none});
        // Three calls, two signals: the first `preparing` is new, its repeat is equal and silent,
        // and the step to 1 of 3 differs only in its counts, which is enough.
        QCOMPARE(told, 2);
        QCOMPARE(notifier.value().done, qint64(1));
    }

    // A device with the account keys (but an empty key store here, so an accepted request ends
    // at once as failed) or a new one (an accepted `link` here carries a payload that does not
    // open): which received link messages start a link. Neither kind ever reaches the chat.
    void linkMessagesActOnlyWhenMeantForThisDevice_data()
    {
        QTest::addColumn<bool>("newDevice");
        QTest::addColumn<QString>("xml"); // %1: this device's id
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("acted");
        // The markers start at %2, and arg() fills the lowest numbers first, so the three
        // arguments become the sender, the addressed device and the remaining attributes. The body
        // is a marker to search the database for later.
        const QString request =
            QStringLiteral("<message from='%2' to='me@example.org' type='chat'><link-request xmlns='urn:varnel:e2e:0' "
                           "rid='%3' %4/><body>not chat</body></message>");
        const QString complete = QStringLiteral("nid='7' eph='") + ephemeralKey() + QLatin1Char('\'');
        const QString link =
            QStringLiteral("<message from='%2' to='me@example.org' type='chat'><link xmlns='urn:varnel:e2e:0' "
                           "rid='%3' eph='") +
            ephemeralKey() +
            QStringLiteral("'>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA</link><body>not chat</body></message>");
        const QString self = QStringLiteral("me@example.org/other");
        const QString device = QString::number(kDevice);

        QTest::newRow("request from another resource of the account")
            << false << request.arg(self, device, complete) << qint64(0) << true;
        QTest::newRow("request from the bare account")
            << false << request.arg(kOwn, device, complete) << qint64(0) << true;
        QTest::newRow("request from another account")
            << false << request.arg(QStringLiteral("eve@example.org/x"), device, complete) << qint64(0) << false;
        // The sender begins with the account's own address, so a check by prefix would let it
        // through; the bare addresses have to be equal.
        QTest::newRow("request from a look-alike domain")
            << false << request.arg(QStringLiteral("me@example.org.evil/x"), device, complete) << qint64(0) << false;
        QTest::newRow("request for another device")
            << false << request.arg(self, QStringLiteral("4243"), complete) << qint64(0) << false;
        QTest::newRow("request without the new device")
            << false << request.arg(self, device, QStringLiteral("eph='") + ephemeralKey() + QLatin1Char('\''))
            << qint64(0) << false;
        QTest::newRow("request without a key")
            << false << request.arg(self, device, QStringLiteral("nid='7' eph=''")) << qint64(0) << false;
        QTest::newRow("request after the offer expired")
            << false << request.arg(self, device, complete) << kOfferLifetimeMs << false;
        // A device without the account keys has none to give, and the offer it shows waits for a
        // `link`.
        QTest::newRow("request to a device that waits for keys")
            << true << request.arg(self, device, complete) << qint64(0) << false;
        QTest::newRow("link from another resource to the new device")
            << true << link.arg(self, device) << qint64(0) << true;
        QTest::newRow("link from another account")
            << true << link.arg(QStringLiteral("eve@example.org"), device) << qint64(0) << false;
        QTest::newRow("link for another device") << true << link.arg(self, QStringLiteral("1")) << qint64(0) << false;
        QTest::newRow("link after the offer expired") << true << link.arg(self, device) << kOfferLifetimeMs << false;
        // The reverse case: the offer of a device with the keys waits for a request, so a `link`
        // cannot make it take in other keys.
        QTest::newRow("link to a device that holds the keys") << false << link.arg(self, device) << qint64(0) << false;
    }

    void linkMessagesActOnlyWhenMeantForThisDevice()
    {
        QFETCH(bool, newDevice);
        QFETCH(QString, xml);
        QFETCH(qint64, laterMs);
        QFETCH(bool, acted);
        Account account(newDevice);
        // Every row has an offer standing, so a refusal comes from the message, its timing or the
        // kind of device, not from a missing wait.
        const std::optional<e2e::LinkingOffer> offer = await(account.service->startDeviceLink());
        QVERIFY(offer);
        QCOMPARE(offer->rid, kDevice);
        // Only the manual clock moves, so an offer expires without the test spending that time.
        account.clock.advance(laterMs);

        account.receive(xml);
        QVERIFY(settle());
        // The two ways an accepted message ends here: without keys in the store a request fails
        // before any other phase is shown, while a `link` first shows `restoring` and then fails
        // on its payload.
        const QList<E2eLinkProgress> failedAtOnce{E2eLinkProgress{E2eLinkPhase::failed, 0, 0, E2eLinkFailure::none}};
        const QList<E2eLinkProgress> openedNothing{E2eLinkProgress{E2eLinkPhase::restoring, 0, 0, E2eLinkFailure::none},
                                                   failedAtOnce.first()};
        if (acted) {
            const QList<E2eLinkProgress> expected = newDevice ? openedNothing : failedAtOnce;
            // The whole list is compared, so a phase too many or out of order fails as well as a
            // missing one.
            QVERIFY2(waitUntil([&] { return account.progress == expected; }),
                     qPrintable(QString::number(account.progress.size())));
        } else {
            QCOMPARE(account.progress, QList<E2eLinkProgress>());
        }
        // The export is searched as text, so the body would be found whichever chat it was filed
        // under. This holds for refused messages too.
        QVERIFY(!await(account.db->exportBackupJson()).contains(QLatin1String("not chat")));

        // Acted on or not, the same message again starts nothing: an offer serves one link.
        account.service->linkProgress().set(E2eLinkProgress{});
        // Cleared after the reset above, because going back to the default can itself be a change
        // that is recorded. The reset is needed since the notifier is silent on equal values: a
        // second `failed` right after the first would go unseen.
        account.progress.clear();
        account.receive(xml);
        QVERIFY(settle());
        QCOMPARE(account.progress, QList<E2eLinkProgress>());
    }
};

// Runs the tests with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eLinkRules)
#include "test_e2e_link_rules.moc"

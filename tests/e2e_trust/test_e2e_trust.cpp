// Which device lists count and what trust follows them, on a real store: lists signed under the
// key they carry, trust on first use, key changes flagged until the contact is verified,
// rollbacks refused, the own account's list taken only under the key this device holds, the
// first pushed list of a peer releasing its waiting messages; and the key directory's request
// texts. The server is a small table of canned replies behind the raw-IQ hook.

#include "support/wait.h"

#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/log/log.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::e2e;
using namespace varnel::test;

namespace {

const QString kOwn = QStringLiteral("me@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kDevicesNode = QStringLiteral("urn:varnel:e2e:devices:0");

// Keys of the real size, told apart by their last byte.
QString keyText(char kind, qint64 rid)
{
    // 31 equal bytes and one from the id make 32 bytes before base64. Only the low seven bits of
    // the id count, so ids 128 apart, such as 1 and 129, would get the same key; the tests keep to
    // small ids.
    return QString::fromLatin1((QByteArray(31, kind) + char(rid & 0x7f)).toBase64());
}

// The two keys of one device differ by their filling byte, 'c' or 'e'. They are filler for the
// signature and the store, not usable key pairs.
E2eDeviceEntry device(qint64 rid)
{
    return {rid, keyText('c', rid), keyText('e', rid)};
}

// The same devices, version and master key go into the signature and into the text, so the result
// verifies under the key it carries. Changing one of the two calls alone would turn every list
// here into a forged one.
QString signedList(const E2eAccountKeys &keys, const QList<qint64> &rids, qint64 version)
{
    QList<E2eDeviceEntry> devices;
    for (qint64 rid : rids)
        devices.append(device(rid));
    return buildDeviceListXml(devices, keys.mskPub, signDeviceList(devices, keys.mskPub, keys.msk, version), version);
}

// Signed for another version than it claims.
QString forgedList(const E2eAccountKeys &keys, const QList<qint64> &rids, qint64 version)
{
    QList<E2eDeviceEntry> devices;
    for (qint64 rid : rids)
        devices.append(device(rid));
    // Version 5, for instance, carries a signature made for version 6. Key, devices and layout are
    // all genuine, so only the signature check can turn this list down.
    return buildDeviceListXml(devices, keys.mskPub, signDeviceList(devices, keys.mskPub, keys.msk, version + 1),
                              version);
}

// The four texts are filled in by one arg call, which replaces all places in a single pass. With
// chained calls a percent sign and digit inside the devices text could be taken for a place of its
// own.
QString itemsReply(const QString &id, const QString &from, const QString &devicesXml)
{
    return QStringLiteral("<iq type='result' id='%1' from='%2'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                          "<items node='%3'><item id='current'>%4</item></items></pubsub></iq>")
        .arg(id, from, kDevicesNode, devicesXml);
}

// Sorted, so that comparisons do not depend on the order in which the store returns its rows.
QList<qint64> ridsOf(const QList<PeerDevice> &devices)
{
    QList<qint64> rids;
    for (const PeerDevice &d : devices)
        rids.append(d.deviceId);
    std::sort(rids.begin(), rids.end());
    return rids;
}

// One account's store and device lists, a server that publishes what the test puts in
// `published`, and every request, flush, event and warning recorded.
struct Rig {
    // As dir is declared first it is destroyed last, after the database in it has been closed. The
    // hooks capture this, so a rig has to stay where it was built; the declared destructor and the
    // unique pointers rule out moving and copying.
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<E2eDeviceLists> lists;
    QHash<QString, QString> published; // bare JID -> devices element
    // Each raw request in the order it was sent, whether or not the table had an answer for it.
    QStringList sent;
    bool sessionReady = true;
    // The public master key this device claims to hold. Empty stands for a device whose bootstrap
    // has not yet produced one.
    QString heldMsk;
    QStringList flushed;
    QList<XmppEvent> events;
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    // Declared after log, which it is built from. It stays in place until the rig's destructor
    // body has run, so warnings from the whole life of the lists are caught.
    sorvo::Log::Scope scope{log};

    Rig()
    {
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("trust")));
        E2eDeviceLists::Hooks hooks;
        hooks.rawIq = [this](QString xml, QString id) { return answer(std::move(xml), std::move(id)); };
        // This hook and ownMskPublic read the rig's fields when they are called, so a test can
        // change sessionReady or heldMsk after the lists exist.
        hooks.sessionReady = [this] { return sessionReady; };
        hooks.flushPendingForPeer = [this](const QString &peer) { flushed.append(peer); };
        hooks.broadcast = [this](const XmppEvent &event) { events.append(event); };
        hooks.ownMskPublic = [this] { return heldMsk; };
        // Time stands still for the lists: two events in one test get the same instant from this
        // hook, so no test can lean on one being later than the other.
        hooks.nowMs = [] { return qint64(1700000000000); };
        lists = std::make_unique<E2eDeviceLists>(*db, kOwn, std::move(hooks));
    }
    ~Rig()
    {
        // The lists work on a reference to the database and must be gone before it closes.
        lists.reset();
        await(db->close());
    }

    // The arguments are taken by value because a coroutine may outlive the caller's temporaries.
    // Only an items request to a JID in the table gets a list; a subscribe, or a fetch for an
    // unknown JID, gets an empty result rather than an error.
    QCoro::Task<std::optional<sorvo::XmlElement>> answer(QString xml, QString id)
    {
        sent.append(xml);
        const sorvo::XmlElement request = sorvo::parseXmlDocument(xml);
        const QString to = request.attributeValue(u"to");
        // The table is looked up with the request's to attribute exactly as written, so its keys
        // must be bare JIDs like those the lists send to.
        if (request.selectFirst(u"pubsub/items") && published.contains(to))
            co_return sorvo::parseXmlDocument(itemsReply(id, to, published.value(to)));
        co_return sorvo::parseXmlDocument(QStringLiteral("<iq type='result' id='%1' from='%2'/>").arg(id, to));
    }

    // The list reaches the store fetched or pushed.
    void deliver(const QString &jid, const QString &xml, bool pushed)
    {
        // A push hands the text straight to applyUpdate and leaves the table alone. A fetch first
        // puts the text in the table, where it replaces the JID's earlier list and stays for later
        // requests.
        if (pushed) {
            await(lists->applyUpdate(jid, xml));
        } else {
            published.insert(jid, xml);
            await(lists->sync(jid));
        }
    }

    // Active devices only; a device dropped from a newer list is still found through
    // getPeerDevices.
    QList<qint64> active(const QString &jid) { return ridsOf(await(db->getActivePeerDevices(jid))); }
    std::optional<AccountIdentity> identity(const QString &jid) { return await(db->getAccountIdentity(jid)); }
    // Only messages at warning level are returned, in the order logged, so a test can compare the
    // complete list and notice an extra warning as well as a lacking one.
    QStringList warnings() const
    {
        QStringList out;
        for (const sorvo::LogEvent &event : log->events()) {
            if (event.level == sorvo::Level::warning)
                out.append(event.message);
        }
        return out;
    }
};

} // namespace

class TestE2eTrust : public QObject {
    Q_OBJECT

    E2eAccountKeys keyA_ = newAccountKeys();
    // Both key sets are made anew for each run of the program and shared by its tests, so expected
    // values are taken from them and never written out as text.
    E2eAccountKeys keyB_ = newAccountKeys();

private slots:
    // ---- which lists count ------------------------------------------------------------------

    void acceptance_data()
    {
        QTest::addColumn<bool>("known");  // bob's list v3 under key A was accepted before
        QTest::addColumn<QString>("key"); // the incoming list's key: A, B, or A with a forged signature
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("keyChange");
        QTest::addColumn<QString>("warning");

        const QString none;
        const QString rollback = QStringLiteral("[e2e] stale device list for bob@example.org (rollback)");
        const QString msk = QStringLiteral("[e2e] MSK changed for bob@example.org (identity reset)");
        // With nothing stored there is no version to compare with, so a list may begin at 9 as
        // well as at 1.
        QTest::newRow("first sight fetched, any version") << false << "A" << 9 << false << true << false << none;
        QTest::newRow("first sight pushed") << false << "A" << 1 << true << true << false << none;
        QTest::newRow("newer under the same key fetched") << true << "A" << 4 << false << true << false << none;
        QTest::newRow("newer under the same key pushed") << true << "A" << 4 << true << true << false << none;
        // The stored version is 3. A fetched 2 is older and gets a warning, while the same list
        // pushed, in the next row, is dropped without one.
        QTest::newRow("fetched rollback refused") << true << "A" << 2 << false << false << false << rollback;
        QTest::newRow("pushed rollback ignored silently") << true << "A" << 2 << true << false << false << none;
        // Version 3 against a stored 3 is where the two ways part: a fetch takes an equal version,
        // a push must bring a higher one. The device id shows it, as the fetched list replaces
        // device 1 with 2 and the pushed one does not.
        QTest::newRow("equal version fetched accepted") << true << "A" << 3 << false << true << false << none;
        QTest::newRow("equal version pushed ignored") << true << "A" << 3 << true << false << false << none;
        // Versions are compared only under one key. Key B starts its own count, so its version 1
        // counts although 3 is stored under key A, and the change is recorded instead.
        QTest::newRow("new key with a lower version fetched") << true << "B" << 1 << false << true << true << msk;
        QTest::newRow("new key pushed, flagged without a word") << true << "B" << 1 << true << true << true << none;
        // A bad signature is refused before anything is stored, so even a contact seen for the
        // first time gets no identity from it. It ends in a warning, not in an exception.
        QTest::newRow("forged signature fetched") << false << "forged" << 5 << false << false << false
                                                  << "[e2e] device list for bob@example.org failed verification";
        QTest::newRow("forged signature pushed") << true << "forged" << 5 << true << false << false
                                                 << "[e2e] pushed device list for bob@example.org failed verification";
    }

    void acceptance()
    {
        QFETCH(bool, known);
        QFETCH(QString, key);
        QFETCH(int, version);
        QFETCH(bool, pushed);
        QFETCH(bool, accepted);
        QFETCH(bool, keyChange);
        QFETCH(QString, warning);

        Rig rig;
        if (known)
            rig.deliver(kBob, signedList(keyA_, {1}, 3), false);
        // The incoming list always names device 2 and the earlier one device 1, so the active
        // devices alone tell which list counted.
        const QString incoming = key == QLatin1String("forged")
                                     ? forgedList(keyA_, {2}, version)
                                     : signedList(key == QLatin1String("B") ? keyB_ : keyA_, {2}, version);
        rig.deliver(kBob, incoming, pushed);

        const QList<qint64> before = known ? QList<qint64>{1} : QList<qint64>{};
        QCOMPARE(rig.active(kBob), accepted ? QList<qint64>{2} : before);
        const std::optional<AccountIdentity> identity = rig.identity(kBob);
        // An identity exists if either list was taken. It is missing only in the row where an
        // unknown contact's first list is forged.
        QCOMPARE(identity.has_value(), accepted || known);
        if (identity) {
            // A refused list must leave the stored version at 3; if it moved the number, a forged
            // or old list could shift the limit for later ones.
            QCOMPARE(identity->deviceListVersion, qint64(accepted ? version : 3));
            QCOMPARE(identity->mskPublic, key == QLatin1String("B") && accepted ? keyB_.mskPub : keyA_.mskPub);
            QVERIFY(identity->firstSeen);
            QCOMPARE(identity->changedAt.has_value(), keyChange);
            // Accepting a key on first use is not verification; that takes an explicit
            // verifyContact.
            QVERIFY(!identity->verified);
        }
        // The comparison covers the setup as well, so the first list under key A must have been
        // accepted without a warning.
        QCOMPARE(rig.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    void keyChangeStaysFlaggedUntilVerified()
    {
        Rig rig;
        // A contact with no stored identity counts as unchanged.
        QVERIFY(!await(rig.lists->peerKeyChanged(kBob)));
        rig.deliver(kBob, signedList(keyA_, {1}, 1), false);
        QVERIFY(!await(rig.lists->peerKeyChanged(kBob)));

        // The version is again 1, which a push under the same key would not get past; it is the
        // new key that lets this list in.
        rig.deliver(kBob, signedList(keyB_, {1}, 1), true);
        QVERIFY(await(rig.lists->peerKeyChanged(kBob)));
        // Called with a full JID, while the identity is stored and read under the bare one, so the
        // resource has to be cut off.
        await(rig.lists->verifyContact(QStringLiteral("bob@example.org/phone")));
        QVERIFY(!await(rig.lists->peerKeyChanged(kBob)));
        QVERIFY(rig.identity(kBob)->verified);

        // A later change flags again; the contact stays verified underneath.
        rig.deliver(kBob, signedList(keyA_, {1}, 1), false);
        // Going back to key A is a change too: the comparison is with the key stored last, here B,
        // not with all keys ever seen.
        QVERIFY(await(rig.lists->peerKeyChanged(kBob)));
        // Verified and changed can hold at once, so the verified flag alone does not say that the
        // present key was checked; peerKeyChanged has to be asked as well.
        QVERIFY(rig.identity(kBob)->verified);

        // Verifying an unknown contact stores nothing.
        await(rig.lists->verifyContact(QStringLiteral("nobody@example.org")));
        QVERIFY(!rig.identity(QStringLiteral("nobody@example.org")));
    }

    void safetyNumberComesFromBothMasterKeys()
    {
        Rig rig;
        // The held key lets the own list be accepted further down. By itself it gives no safety
        // number: that needs the own identity in the store, which is why the first request comes
        // back empty.
        rig.heldMsk = keyA_.mskPub;
        rig.deliver(kBob, signedList(keyB_, {1}, 1), false);
        QVERIFY(!await(rig.lists->safetyNumberFor(kBob))); // own key unknown
        rig.deliver(kOwn, signedList(keyA_, {7}, 1), false);
        const QString expected = safetyNumber(keyA_.mskPub, keyB_.mskPub);
        QCOMPARE(await(rig.lists->safetyNumberFor(kBob)).value_or(QString()), expected);
        // Devices come and go; the number stays.
        rig.deliver(kBob, signedList(keyB_, {1, 2}, 2), true);
        // The number is made from the two master keys only, so a second device in Bob's version 2
        // leaves it as it was.
        QCOMPARE(await(rig.lists->safetyNumberFor(kBob)).value_or(QString()), expected);
        QVERIFY(!await(rig.lists->safetyNumberFor(QStringLiteral("carl@example.org"))));
    }

    // The own account gets no trust on first use. Each row starts from an empty store, where a
    // contact's list would be accepted, yet the own list counts only if its key A is also the held
    // one.
    void ownListOnlyUnderTheHeldKey_data()
    {
        QTest::addColumn<QString>("held"); // "", A or B
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("fetched under the held key") << "A" << false << true;
        QTest::newRow("pushed under the held key") << "A" << true << true;
        QTest::newRow("fetched under a foreign key") << "B" << false << false;
        QTest::newRow("pushed under a foreign key") << "B" << true << false;
        QTest::newRow("fetched before this device holds a key") << "" << false << false;
        QTest::newRow("pushed before this device holds a key") << "" << true << false;
    }

    void ownListOnlyUnderTheHeldKey()
    {
        QFETCH(QString, held);
        QFETCH(bool, pushed);
        QFETCH(bool, accepted);
        Rig rig;
        // An empty column becomes an empty held key, which must be told apart from a differing
        // key: both refuse the list, but only the latter warns.
        rig.heldMsk = held == QLatin1String("A") ? keyA_.mskPub : held == QLatin1String("B") ? keyB_.mskPub : QString();
        rig.deliver(kOwn, signedList(keyA_, {5, 6}, 2), pushed);
        QCOMPARE(rig.active(kOwn), accepted ? (QList<qint64>{5, 6}) : QList<qint64>{});
        QCOMPARE(rig.identity(kOwn).has_value(), accepted);
        // Refused under a foreign key is a fault worth a warning; before the bootstrap holds a key
        // it is the expected state.
        QCOMPARE(rig.warnings().size(), accepted || held.isEmpty() ? 0 : 1);
        // The own account's list never raises an event or a re-delivery.
        QVERIFY(rig.events.isEmpty());
        QVERIFY(rig.flushed.isEmpty());
    }

    void droppedDeviceTurnsInactiveAndComesBack()
    {
        Rig rig;
        rig.deliver(kBob, signedList(keyA_, {1, 2}, 1), false);
        rig.deliver(kBob, signedList(keyA_, {2}, 2), true);
        QCOMPARE(rig.active(kBob), QList<qint64>{2});
        // The dropped device keeps its row and is merely inactive, so what is stored about it
        // survives its absence.
        QCOMPARE(ridsOf(await(rig.db->getPeerDevices(kBob))), (QList<qint64>{1, 2}));
        rig.deliver(kBob, signedList(keyA_, {1, 2}, 3), false);
        QCOMPARE(rig.active(kBob), (QList<qint64>{1, 2}));
        // Coming back reactivates the old row: two devices remain, not three.
        QCOMPARE(await(rig.db->getPeerDevices(kBob)).size(), 2);
    }

    // ---- pushed lists: re-delivery and events -------------------------------------------------

    void firstPushedListReleasesWaitingMessages()
    {
        Rig rig;
        rig.deliver(kBob, signedList(keyA_, {1}, 1), true);
        // Bob had no devices before this push, so it releases his waiting messages and raises an
        // event.
        QCOMPARE(rig.flushed, QStringList{kBob});
        QCOMPARE(rig.events.size(), 1);
        QVERIFY(rig.events.first().type == XmppEventType::peerDevices);
        QCOMPARE(rig.events.first().jid, kBob);

        rig.deliver(kBob, signedList(keyA_, {1, 2}, 2), true);
        // Still one entry: a push that adds device 2 to a known peer raises an event but does not
        // release messages a second time.
        QCOMPARE(rig.flushed, QStringList{kBob});
        QCOMPARE(rig.events.size(), 2);

        // A peer known from a fetch has devices already: its first push is only news.
        const QString carl = QStringLiteral("carl@example.org");
        rig.deliver(carl, signedList(keyB_, {3}, 1), false);
        rig.deliver(carl, signedList(keyB_, {3, 4}, 2), true);
        QCOMPARE(rig.flushed, QStringList{kBob});
        // Two pushes for Bob and one for Carl make three; Carl's fetch raised none.
        QCOMPARE(rig.events.size(), 3);
        QVERIFY(rig.warnings().isEmpty());
    }

    // Unlike a bad signature, which is refused with a warning, text that cannot be read as a list
    // throws E2eFormatError from applyUpdate and from sync alike, so callers of both must expect
    // it.
    void malformedListThrows()
    {
        Rig rig;
        QVERIFY_THROWS_EXCEPTION(E2eFormatError, await(rig.lists->applyUpdate(kBob, QStringLiteral("<devices"))));
        // Key texts that are no base64 at all cannot be checked.
        rig.published.insert(kBob, QStringLiteral("<devices xmlns='urn:varnel:e2e:0' version='1'><msk>!</msk>"
                                                  "<signature>!</signature></devices>"));
        QVERIFY_THROWS_EXCEPTION(E2eFormatError, await(rig.lists->sync(kBob)));
    }

    // ---- requests -------------------------------------------------------------------------------

    void subscribesOncePerObject()
    {
        Rig rig;
        rig.sessionReady = false;
        await(rig.lists->subscribe(kBob));
        QVERIFY(rig.sent.isEmpty());
        // A call without a session must not mark the peer as subscribed, or the later call would
        // be skipped and no request ever sent.
        QVERIFY(!rig.lists->isSubscribed(kBob));

        rig.sessionReady = true;
        await(rig.lists->subscribe(QStringLiteral("bob@example.org/desk")));
        // The desk resource and the bare JID are one subscription, so this second call sends
        // nothing.
        await(rig.lists->subscribe(kBob));
        QCOMPARE(rig.sent.size(), 1);
        const sorvo::XmlElement sent = sorvo::parseXmlDocument(rig.sent.first());
        const QString id = sent.attributeValue(u"id");
        // Compared as raw text, which fixes the attribute order and the quotes too. The id differs
        // per request and is therefore read back from the request itself.
        QCOMPARE(rig.sent.first(),
                 QStringLiteral("<iq type=\"set\" id=\"%1\" to=\"bob@example.org\"><pubsub "
                                "xmlns=\"http://jabber.org/protocol/pubsub\"><subscribe "
                                "node=\"urn:varnel:e2e:devices:0\" jid=\"me@example.org\"/></pubsub></iq>")
                     .arg(id));
        QVERIFY(rig.lists->isSubscribed(kBob));
    }

    void fetchAsksForTheNode()
    {
        Rig rig;
        // Nothing is published for Bob, so the reply is an empty result, and fetch turns it into
        // no value rather than an error.
        QVERIFY(!await(rig.lists->fetch(kBob)));
        const QString id = sorvo::parseXmlDocument(rig.sent.first()).attributeValue(u"id");
        QCOMPARE(rig.sent.first(), QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"bob@example.org\"><pubsub "
                                                  "xmlns=\"http://jabber.org/protocol/pubsub\"><items "
                                                  "node=\"urn:varnel:e2e:devices:0\"/></pubsub></iq>")
                                       .arg(id));
        // Without a published list sync still completes and returns the devices known for the
        // peer, here none.
        QCOMPARE(await(rig.lists->sync(kBob)), QList<PeerDevice>());
    }

    void pepItemXml_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("devices"); // "" for none
        const QString list = QStringLiteral("<devices xmlns=\"urn:varnel:e2e:0\" version=\"2\"><msk>k</msk></devices>");
        QTest::newRow("pubsub namespace")
            << QStringLiteral("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='n'>"
                              "<item id='current'>%1</item></items></pubsub></iq>")
                   .arg(list)
            << list;
        // The first pubsub element is empty and the list sits in the second, under the other
        // namespace, so the search may not end at the first pubsub it meets.
        QTest::newRow("pep namespace first")
            << QStringLiteral("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'/><pubsub "
                              "xmlns='urn:xmpp:pep:0'><items><item>%1</item></items></pubsub></iq>")
                   .arg(list)
            << list;
        // Item a holds nothing and must be passed over, not taken as the answer.
        QTest::newRow("first item holding a list")
            << QStringLiteral("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items>"
                              "<item id='a'/><item id='b'>%1</item></items></pubsub></iq>")
                   .arg(list)
            << list;
        // The list here has its namespace only from the item around it. Cut out as text it would
        // lose that, so xmlns has to be written on the devices element for it to be parsed alone.
        QTest::newRow("inherited namespace written on the list")
            << QStringLiteral("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items>"
                              "<item xmlns='urn:varnel:e2e:0'><devices version=\"2\"><msk>k</msk></devices>"
                              "</item></items></pubsub></iq>")
            << list;
        QTest::newRow("no items") << QStringLiteral("<iq type='result'><pubsub "
                                                    "xmlns='http://jabber.org/protocol/pubsub'/></iq>")
                                  << "";
        QTest::newRow("error reply") << QStringLiteral("<iq type='error'><error type='cancel'><item-not-found "
                                                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
                                     << "";
    }

    void pepItemXml()
    {
        QFETCH(QString, reply);
        QFETCH(QString, devices);
        const std::optional<QString> found = E2eDeviceLists::pepItemXml(sorvo::parseXmlDocument(reply));
        QCOMPARE(found.value_or(QString()), devices);
        // The text found must be readable without the reply around it.
        if (found)
            QCOMPARE(parseDeviceListXml(*found).version, qint64(2));
    }

    void parseUpdate_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("publisher"); // "" for no update
        const QString list = QStringLiteral("<devices xmlns=\"urn:varnel:e2e:0\" version=\"4\"/>");
        const QString event = QStringLiteral("<message from='%1' to='me@example.org/desk'><event "
                                             "xmlns='http://jabber.org/protocol/pubsub#event'><items node='%2'>%3"
                                             "</items></event></message>");
        const QString item = QStringLiteral("<item id='current'>%1</item>").arg(list);
        // The sender has a capital letter and a resource; the publisher must come out as the
        // lower-case bare JID, the form the store is asked with.
        QTest::newRow("device list event") << event.arg("Bob@example.org/x", kDevicesNode, item) << kBob;
        QTest::newRow("another node") << event.arg(kBob, QStringLiteral("urn:xmpp:avatar:metadata"), item) << "";
        // A retraction names the right node but brings no list, so it is no update and the stored
        // devices stay untouched by it.
        QTest::newRow("retraction") << event.arg(kBob, kDevicesNode, QStringLiteral("<retract id='current'/>")) << "";
        QTest::newRow("no publisher")
            << QStringLiteral("<message><event xmlns='http://jabber.org/protocol/pubsub#event'><items node='%1'>%2"
                              "</items></event></message>")
                   .arg(kDevicesNode, item)
            << "";
        // The element names and the node all fit; the namespace of the event alone rules it out.
        QTest::newRow("event outside the pubsub namespace")
            << QStringLiteral("<message from='%1'><event xmlns='urn:example'><items node='%2'>%3</items></event>"
                              "</message>")
                   .arg(kBob, kDevicesNode, item)
            << "";
    }

    void parseUpdate()
    {
        QFETCH(QString, message);
        QFETCH(QString, publisher);
        const std::optional<E2eDeviceLists::Update> update =
            E2eDeviceLists::parseUpdate(sorvo::parseXmlDocument(message));
        // An empty publisher column stands for no update at all, not for an update with an empty
        // publisher.
        QCOMPARE(update.has_value(), !publisher.isEmpty());
        if (update) {
            QCOMPARE(update->publisher, publisher);
            QCOMPARE(parseDeviceListXml(update->devicesXml).version, qint64(4));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eTrust)
#include "test_e2e_trust.moc"

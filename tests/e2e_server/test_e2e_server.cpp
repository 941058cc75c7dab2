// The encryption extension's server side on a real Prosody, driven by the application's own
// one-time-key, secret-storage and backup clients over the native transport: keys handed out once
// and then the fallback key, versions that only grow, chunked backups that resume, the server's
// limits, other accounts kept out, and the key directory's open PEP nodes read by a stranger.

#include "raw_xmpp_session.h"
#include "support/server_available.h"
#include "support/wait.h"
#include "test_server.h"

#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/e2e/e2e_secret_storage_client.h"

#include "sorvo/xml/xml_parser.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace varnel::test;
using namespace varnel::e2e;

namespace {

// Namespace of the encryption extension's requests that these tests write by hand. The same value
// is checked on the claim answer in aClaimAnswersEachDeviceOnce, so a server answering under
// another namespace fails there.
const QString kE2eNs = QStringLiteral("urn:varnel:e2e:0");
const QString kPubsubNs = QStringLiteral("http://jabber.org/protocol/pubsub");
// PEP node of an account's device list. A test that expects this node not to exist yet has to use
// an account that has not published it earlier in the run.
const QString kDeviceListNode = QStringLiteral("urn:varnel:e2e:devices:0");

// Server settings of this file: a claim budget that a test can use up, a backup limit that a
// test can exceed.
constexpr int kClaimBudget = 200;
// Sits between the fixtures: the sealed forms of historyJson(900) and historyJson(1300) must fit
// below it, that of historyJson(3000) must exceed it. Changing this value or the text length of
// historyJson means checking the others again.
constexpr int kBackupLimit = 200000;

using Progress = QList<std::pair<qint64, qint64>>;

// Gives the base64 text of `bytes` random bytes, so the result is about a third longer than the
// argument: 32 bytes become 44 characters. `bytes` has to be a multiple of four, because the
// buffer is filled in whole 32-bit words.
QString randomBase64(int bytes)
{
    // The buffer starts uninitialized because fillRange overwrites it: 32 bytes are 8 words. With
    // a size such as 30, the last two bytes would keep whatever the memory held.
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toBase64());
}

// Curve25519 keys and Ed25519 signatures have these sizes; the server sees opaque base64.
QList<E2eOtkUpload> makeKeys(const QString &prefix, int count)
{
    // Ids are the prefix and a running number from 0, so the id alone tells which upload a key
    // came from and its place in it: "E60" is the 61st key of the batch "E".
    QList<E2eOtkUpload> keys;
    for (int n = 0; n < count; ++n)
        keys.append({prefix + QString::number(n), randomBase64(32), randomBase64(64)});
    return keys;
}

// The chat backup JSON stands in as about 52 KB of text: sealed, that is three chunks.
QString historyJson(int messages)
{
    // One arg() call fills both places of %1. A row with a three-digit number has 59 characters
    // and a comma, so 900 messages give roughly 53,800 characters and 1300 roughly 78,400.
    QStringList rows;
    for (int n = 0; n < messages; ++n)
        rows.append(QStringLiteral("{\"id\":\"m%1\",\"body\":\"message number %1 of a long history\"}").arg(n));
    return QStringLiteral("{\"version\":3,\"messages\":[") + rows.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// Text for the failure messages of QVERIFY2, whose arguments are built from replies that may not
// have arrived.
QString describe(const std::optional<sorvo::XmlElement> &element)
{
    return element ? element->toString() : QStringLiteral("(no reply)");
}

// The condition of an error reply; "" for a result.
QString condition(const std::optional<sorvo::XmlElement> &reply)
{
    // A request without a reply must not look like a result: callers test for an empty string, so
    // this case returns a text that is not empty.
    if (!reply)
        return QStringLiteral("(no reply)");
    // Both signs are needed: the type attribute says that the reply is an error, and the error
    // child holds the condition. A reply lacking either counts as a result.
    const sorvo::XmlElement *error = reply->firstChildElement(u"error");
    if (reply->attributeValue(u"type") != QLatin1String("error") || !error)
        return QString();
    // Takes the first child of the error as the condition, which is where XMPP puts the defined
    // condition, ahead of the text and any application-specific element. Such a further element
    // has to be looked up separately, as aContactsOnlyNodeIsOpenedByConfiguringIt does.
    const sorvo::XmlElement *first = error->firstChildElement();
    return first ? first->localName() : QStringLiteral("(no condition)");
}

// Sends one iq with a fresh id and waits for the reply to that id. Without a reply the result is
// empty, which condition() and describe() turn into text.
std::optional<sorvo::XmlElement> ask(RawXmppSession &session, const QString &type, const QString &to,
                                     const QString &payload)
{
    // The payload goes in as raw XML, so callers must pass it well formed. The four values are
    // filled in by one arg() call: a percent sign followed by a digit inside the payload is
    // therefore not taken for another placeholder.
    const QString id = RawXmppSession::newId();
    return session.request(QStringLiteral("<iq type='%1' id='%2' to='%3'>%4</iq>").arg(type, id, to, payload), id);
}

// The key directory's requests as the client writes them: the node made open first, then the
// item published with the open access model as a precondition.
QString pepConfigure(const QString &node)
{
    // Besides opening the node, the form makes it persist its item and hold at most one, so a
    // later reader finds the current item and no older ones.
    return QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub#owner'><configure node='%1'>"
                          "<x xmlns='jabber:x:data' type='submit'>"
                          "<field var='FORM_TYPE' type='hidden'><value>"
                          "http://jabber.org/protocol/pubsub#node_config</value></field>"
                          "<field var='pubsub#access_model'><value>open</value></field>"
                          "<field var='pubsub#persist_items'><value>1</value></field>"
                          "<field var='pubsub#max_items'><value>1</value></field></x></configure></pubsub>")
        .arg(node);
}

// Builds a publication. With `openOptions` the server is to accept it only if the node's access
// model is open; without them the node is created with, or keeps, whatever access model the server
// gives it.
QString pepPublish(const QString &node, const QString &itemXml, bool openOptions)
{
    // The fixed item id makes a new publication replace the one before instead of adding a second
    // item.
    QString out = QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='%1'>"
                                 "<item id='current'>%2</item></publish>")
                      .arg(node, itemXml);
    if (openOptions) {
        // These options are a precondition on an existing node and the configuration of a node
        // that the publication creates. They do not reconfigure an existing node, which is why
        // pepConfigure exists beside them.
        out += QStringLiteral("<publish-options><x xmlns='jabber:x:data' type='submit'>"
                              "<field var='FORM_TYPE' type='hidden'><value>"
                              "http://jabber.org/protocol/pubsub#publish-options</value></field>"
                              "<field var='pubsub#access_model'><value>open</value></field></x></publish-options>");
    }
    return out + QStringLiteral("</pubsub>");
}

// Asks for the node's items without naming an id; whether the asker may see them is decided by the
// node's access model.
QString pepItems(const QString &node)
{
    return QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='%1'/></pubsub>").arg(node);
}

// The first devices element of a pubsub items reply or event, as text.
QString deviceListIn(const std::optional<sorvo::XmlElement> &stanza)
{
    // The wildcard stands for the wrapper, which is `pubsub` in a reply and `event` in a
    // notification. An absent stanza and one without a device list both give an empty string, so
    // callers can pass unrelated messages.
    const sorvo::XmlElement *devices = stanza ? stanza->selectFirst(u"*/items/item/devices") : nullptr;
    return devices ? devices->toString() : QString();
}

// Loses one request of the backup client: before it reaches the server, or its acknowledgement
// on the way back; every other request passes. Records the chunk numbers sent.
struct Loss {
    // Looked for as plain text in the serialized request, so it must match the client's quoting
    // exactly: seq="1" with double quotes, unlike the single quotes of the requests written by
    // hand here.
    QString marker;
    // False drops the request before it is sent, true sends it and drops the reply. The server's
    // state differs between the two: in the second case it has already handled the request.
    bool afterSending = false;
    // Set once the loss has happened, which limits it to one request and lets the retry through.
    // The test reads it to be sure that the loss took place.
    bool done = false;
    // Holds the chunks that were passed on, in order. A chunk dropped before sending is not in it;
    // one whose acknowledgement is lost is.
    QList<qint64> chunksSent;
};

// Stands between the backup client and the session as its request function. The parameters are
// taken by value because a coroutine keeps them in its own frame: references to the caller's
// strings could dangle once it suspends. An empty result plays the part of a reply that did not
// come.
QCoro::Task<std::optional<sorvo::XmlElement>> lossyRequest(E2eRawIq base, std::shared_ptr<Loss> loss, QString iq,
                                                           QString id)
{
    // Parsed only to read the chunk number. `chunk` points into `request`, so that element has to
    // stay alive until the number is recorded.
    const sorvo::XmlElement request = sorvo::parseXmlDocument(iq);
    const sorvo::XmlElement *chunk = request.firstChildElement(u"backup-chunk");
    // Decided before sending, since `iq` is moved away below and can no longer be searched after
    // that.
    const bool hit = !loss->done && iq.contains(loss->marker);
    // Nothing reaches `base` here, so the server's state stays as it was and the chunk is not
    // recorded.
    if (hit && !loss->afterSending) {
        loss->done = true;
        co_return std::nullopt;
    }
    // Recorded ahead of the send, so a chunk counts as sent even when its acknowledgement is
    // dropped afterwards. Requests that are not chunks, such as a status query, leave the list
    // alone.
    if (chunk)
        loss->chunksSent.append(chunk->attributeValue(u"seq").toLongLong());
    QCoro::Task<std::optional<sorvo::XmlElement>> sending = base(std::move(iq), std::move(id));
    std::optional<sorvo::XmlElement> reply = co_await std::move(sending);
    // By now the send has completed and the server may have stored the chunk, yet the caller
    // learns nothing of it. That is the state from which a retry must find out what the server
    // holds.
    if (hit) {
        loss->done = true;
        co_return std::nullopt;
    }
    co_return reply;
}

// Stores `blob` as the next backup (whole chunks, version 2) through `base` right before the
// first request for piece 1 goes on, as another device would.
QCoro::Task<std::optional<sorvo::XmlElement>> replaceBeforePiece(E2eRawIq base, std::shared_ptr<bool> replaced,
                                                                 QString blob, QString own, QString iq, QString id)
{
    // The marker is the text of a request for the second piece, with the client's double quotes.
    // The flag is set before the replacement is stored, so the reader's second pass, which asks
    // for piece 1 again, goes through undisturbed.
    if (!*replaced && iq.contains(QLatin1String("seq=\"1\""))) {
        *replaced = true;
        // Works on `base`, not on the wrapped request function: its own chunk requests also carry
        // seq="1" and must not come back through this coroutine.
        E2eBackupClient other(base);
        QCoro::Task<bool> storing = other.putChunked(blob, xml::newRequestId(), {}, own, 2);
        // The replacement has to be complete before the held request goes on, otherwise the server
        // could still answer it from version 1. Its success is not checked here; the test sees it
        // from the version that the reader ends up with.
        co_await std::move(storing);
    }
    // The held request is forwarded unchanged, now asking for a piece of a version that has been
    // replaced.
    QCoro::Task<std::optional<sorvo::XmlElement>> sending = base(std::move(iq), std::move(id));
    co_return co_await std::move(sending);
}

} // namespace

// One server and one signed-in session per account serve the whole run, and Qt Test calls the
// slots in the order declared, so what a test stores stays for those after it. Tests keep apart by
// account and device id. Before adding one, check three things: mallory must have nothing stored
// and an unspent claim budget, a backup starting at version 1 needs an account without one, and
// bob's claims must stay within the budget.
class TestE2eServer : public QObject {
    Q_OBJECT

    TestServer server_;
    // Owns the sessions. They are held by pointer, so references handed out by session() stay
    // valid until cleanupTestCase clears the map.
    std::map<QString, std::unique_ptr<RawXmppSession>> sessions_;

    // at() throws for an account that was not signed in, rather than adding an empty entry as
    // operator[] would.
    RawXmppSession &session(const QString &user) { return *sessions_.at(user); }
    // The domain is written out, so these addresses hold only while the test server serves
    // localhost.
    QString bare(const QString &user) const { return user + QStringLiteral("@localhost"); }

    // Claims go to the server's domain rather than to an account, because one request may name
    // devices of several accounts. await() finishes the call before the local client goes out of
    // scope. Each device named costs the claimer one unit of kClaimBudget.
    QList<E2eClaimedKey> claim(const QString &claimer, const QList<E2eOtkDevice> &devices)
    {
        E2eOtkClient client(session(claimer).rawIq());
        return await(client.claim(xml::newRequestId(), devices, server_.domain()));
    }

    // Sends the keys to the user's own account and returns how many the server then holds for
    // device `rid`, not how many were accepted: 80 keys sent on top of 80 give 100.
    qint64 upload(const QString &user, const QList<E2eOtkUpload> &keys, const QString &rid)
    {
        E2eOtkClient client(session(user).rawIq());
        return await(client.upload(xml::newRequestId(), keys, rid, bare(user)));
    }

    // Asks without the client, through a raw count request. The -1 keeps a reply that never came
    // apart from an empty store, which is 0.
    qint64 count(const QString &user, const QString &rid)
    {
        const auto reply = ask(session(user), QStringLiteral("get"), bare(user),
                               QStringLiteral("<otk-count xmlns='%1' rid='%2'/>").arg(kE2eNs, rid));
        return reply ? parseOtkCount(*reply) : -1;
    }

    // Publishes a device's bundle in the order the client uses, configuring and then publishing,
    // and returns the reply to the publication.
    std::optional<sorvo::XmlElement> publishBundle(const QString &user, qint64 rid, const E2eBundle &bundle)
    {
        RawXmppSession &owner = session(user);
        // The reply is dropped on purpose: for a node that does not exist yet the server refuses
        // the configuration, and the publication then creates the node as open.
        ask(owner, QStringLiteral("set"), bare(user), pepConfigure(e2eBundleNode(rid)));
        return ask(owner, QStringLiteral("set"), bare(user),
                   pepPublish(e2eBundleNode(rid), buildBundleXml(bundle, rid), true));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here, in initTestCase, skips the whole test class, so the tests below need no
        // check of their own.
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options;
        const QStringList users{"alice", "bob", "carl", "dave", "erin", "fran", "mallory"};
        for (const QString &user : users)
            options.accounts.append({user, QStringLiteral("pw-") + user, {}});
        // The extension under test runs as server modules, which have to be enabled before the
        // start along with their settings.
        options.extraModules = TestServer::serviceModules();
        // The claim period has to outlast the run: if it ended in between, a spent budget would be
        // renewed and the refusal in claimsOfOneAccountAreLimited would not come.
        options.globalSettings = {QStringLiteral("varnel_e2e_claims_per_period = %1").arg(kClaimBudget),
                                  QStringLiteral("varnel_e2e_claim_period = 86400"),
                                  QStringLiteral("varnel_e2e_backup_max_bytes = %1").arg(kBackupLimit)};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        // Everyone signs in up front and stays connected, so a test can act for several accounts
        // at once, and notifications can arrive for a session that is not asking anything.
        for (const QString &user : users) {
            auto signedIn = std::make_unique<RawXmppSession>();
            QVERIFY2(signedIn->signIn(server_.httpPort(), server_.domain(), user, QStringLiteral("pw-") + user,
                                      QStringLiteral("desk")),
                     qPrintable(user + QStringLiteral(": ") + signedIn->error()));
            // Stored only after the sign-in succeeded. A failed QVERIFY2 returns from the
            // function, which destroys the session and keeps the tests from running.
            sessions_[user] = std::move(signedIn);
        }
    }

    // Ends the sessions while the server still runs; server_ lives on until the test object is
    // destroyed.
    void cleanupTestCase() { sessions_.clear(); }

    // One-time keys.

    void keysAreHandedOutOnceThenTheFallbackKey()
    {
        // Fifty keys stay below the hundred that the server keeps per device, so none is dropped
        // before it can be claimed.
        const QList<E2eOtkUpload> keys = makeKeys(QStringLiteral("A"), 50);
        QCOMPARE(upload(QStringLiteral("alice"), keys, QStringLiteral("1001")), 50);
        // An upload without keys only counts them, as does the count request.
        QCOMPARE(upload(QStringLiteral("alice"), {}, QStringLiteral("1001")), 50);
        // Asked with the separate count request, so the number does not depend on the upload's
        // reply alone.
        QCOMPARE(count(QStringLiteral("alice"), QStringLiteral("1001")), 50);

        // Random bytes in the right sizes are enough, since the server passes the bundle on
        // without checking signatures. The fallback id, key and signature are compared with the
        // claims at the end.
        const E2eBundle bundle{randomBase64(32), randomBase64(32), QStringLiteral("AAAAfw"),
                               randomBase64(32), randomBase64(64), randomBase64(64)};
        // The fallback key comes from this published bundle, not from the upload, so without the
        // publication an exhausted device would have nothing to hand out.
        const auto published = publishBundle(QStringLiteral("alice"), 1001, bundle);
        QVERIFY2(condition(published).isEmpty(), qPrintable(describe(published)));

        // Finds an upload by its id, so that the key and signature handed out can be checked as
        // belonging together.
        QMap<QString, E2eOtkUpload> uploaded;
        for (const E2eOtkUpload &key : keys)
            uploaded.insert(key.id, key);
        QSet<QString> handedOut;
        const E2eOtkDevice device{bare(QStringLiteral("alice")), QStringLiteral("1001")};
        // One claim for each key uploaded. The order is left open here; what matters is that no id
        // comes twice and that no fallback key appears while one-time keys remain.
        for (int n = 0; n < keys.size(); ++n) {
            const QList<E2eClaimedKey> claimed = claim(QStringLiteral("bob"), {device});
            QCOMPARE(claimed.size(), 1);
            const E2eClaimedKey &key = claimed.first();
            QVERIFY2(!key.fallback && uploaded.contains(key.id) && !handedOut.contains(key.id), qPrintable(key.id));
            QCOMPARE(key.key, uploaded.value(key.id).key);
            QCOMPARE(key.sig, uploaded.value(key.id).sig);
            QCOMPARE(key.jid, device.jid);
            QCOMPARE(key.rid, device.rid);
            handedOut.insert(key.id);
        }
        // Fifty claims took fifty keys: a claimed key is removed from the store rather than just
        // marked.
        QCOMPARE(count(QStringLiteral("alice"), QStringLiteral("1001")), 0);

        // Exhausted: the published fallback key, again and again.
        const E2eClaimedKey fallback{true,       bundle.fallbackKeyId,    device.jid, bundle.fallbackKey,
                                     device.rid, bundle.fallbackSignature};
        QCOMPARE(claim(QStringLiteral("bob"), {device}), QList<E2eClaimedKey>{fallback});
        // A second account gets the very same key, which would be wrong for a one-time key and is
        // the nature of the fallback.
        QCOMPARE(claim(QStringLiteral("carl"), {device}), QList<E2eClaimedKey>{fallback});
    }

    void aClaimAnswersEachDeviceOnce()
    {
        // Three keys, B0 to B2: the request below takes one, alice's own claim another, and one is
        // left for the final count.
        const QList<E2eOtkUpload> keys = makeKeys(QStringLiteral("B"), 3);
        QCOMPARE(upload(QStringLiteral("alice"), keys, QStringLiteral("2002")), 3);
        const QString alice = bare(QStringLiteral("alice"));

        // The same device twice, a device that never uploaded, an account that does not exist and
        // one of another server: one key in all, the rest marked missing.
        const QString id = RawXmppSession::newId();
        // Sent as a raw request instead of through claim(), since the test needs the answer's own
        // elements, including those marked missing.
        const auto reply = session(QStringLiteral("carl"))
                               .request(otkClaimIq(id,
                                                   {{alice, QStringLiteral("2002")},
                                                    {alice, QStringLiteral("2002")},
                                                    {alice, QStringLiteral("9999")},
                                                    {QStringLiteral("nobody@localhost"), QStringLiteral("1")},
                                                    {QStringLiteral("alice@elsewhere.example"), QStringLiteral("2002")},
                                                    {alice, QStringLiteral("not-a-number")}},
                                                   server_.domain()),
                                        id);
        QVERIFY2(condition(reply).isEmpty(), qPrintable(describe(reply)));
        const sorvo::XmlElement *answer = reply->firstChildElement(u"otk-keys");
        QVERIFY(answer && answer->namespaceUri() == kE2eNs);
        // Flattens each key element into one line, "jid/rid id" or "jid/rid missing", so one
        // comparison covers the count, the order and the content of the answer.
        QStringList marks;
        for (const sorvo::XmlElement *key : answer->childElements(u"key"))
            marks.append(key->attributeValue(u"jid") + QLatin1Char('/') + key->attributeValue(u"rid") +
                         QLatin1Char(' ') +
                         (key->attributeValue(u"missing") == QLatin1String("true") ? QStringLiteral("missing")
                                                                                   : key->attributeValue(u"id")));
        // Answers keep the order of the request. The repeated device gets a key the first time and
        // a missing mark the second, and even an rid that is no number is answered in place
        // instead of failing the whole claim.
        QCOMPARE(marks, (QStringList{alice + "/2002 B0", alice + "/2002 missing", alice + "/9999 missing",
                                     "nobody@localhost/1 missing", "alice@elsewhere.example/2002 missing",
                                     alice + "/not-a-number missing"}));

        // An account claims for its own other devices too.
        const QList<E2eClaimedKey> own = claim(QStringLiteral("alice"), {{alice, QStringLiteral("2002")}});
        QCOMPARE(own.size(), 1);
        // B1 is next, which shows that the duplicate above used up no second key.
        QCOMPARE(own.first().id, QStringLiteral("B1"));
        // Three keys less B0 and B1 leave one, B2.
        QCOMPARE(count(QStringLiteral("alice"), QStringLiteral("2002")), 1);
    }

    void uploadsKeepTheNewestKeys()
    {
        // Different prefixes for the two batches show in a claimed id whether the key came from
        // the older or the newer upload.
        const QList<E2eOtkUpload> first = makeKeys(QStringLiteral("E"), 80);
        QList<E2eOtkUpload> second = makeKeys(QStringLiteral("F"), 80);
        QCOMPARE(upload(QStringLiteral("erin"), first, QStringLiteral("3003")), 80);
        // 80 and 80 make 160, of which the server keeps 100: E60 to E79 and F0 to F79.
        QCOMPARE(upload(QStringLiteral("erin"), second, QStringLiteral("3003")), 100);
        // A key uploaded again replaces its stored copy rather than adding one.
        second.last().key = randomBase64(32);
        QCOMPARE(upload(QStringLiteral("erin"), {second.last()}, QStringLiteral("3003")), 100);

        // The oldest sixty went; the next oldest is handed out first.
        const E2eOtkDevice device{bare(QStringLiteral("erin")), QStringLiteral("3003")};
        const QList<E2eClaimedKey> claimed = claim(QStringLiteral("bob"), {device});
        QCOMPARE(claimed.size(), 1);
        QCOMPARE(claimed.first().id, QStringLiteral("E60"));
        // Takes everything but the last key: 19 from E61 to E79 and 79 from F0 to F78. dave makes
        // these claims so that bob's budget is spared; with the one after the loop they come to 99
        // of the 200 allowed.
        for (int n = 0; n < 98; ++n)
            claim(QStringLiteral("dave"), {device});
        const QList<E2eClaimedKey> newest = claim(QStringLiteral("dave"), {device});
        QCOMPARE(newest.size(), 1);
        QCOMPARE(newest.first().id, second.last().id);
        // The key text is the one uploaded the second time, so the server replaced the contents
        // and did not just ignore a known id.
        QCOMPARE(newest.first().key, second.last().key);
    }

    void claimsOfOneAccountAreLimited()
    {
        // No keys are needed to spend the budget: every device named counts.
        QList<E2eOtkDevice> devices;
        // Device ids 5001 to 5050, for which alice uploaded nothing. Fifty per request stays under
        // the number of devices one claim may name; 65 are refused elsewhere in this file.
        for (int n = 1; n <= 50; ++n)
            devices.append({bare(QStringLiteral("alice")), QString::number(5000 + n)});
        const QString domain = server_.domain();
        RawXmppSession &mallory = session(QStringLiteral("mallory"));
        // Four requests of 50 use up the 200 exactly. The sum works out only if the budget is a
        // multiple of the list's size and mallory has claimed nothing earlier.
        for (int spent = 0; spent < kClaimBudget; spent += int(devices.size())) {
            const QString id = RawXmppSession::newId();
            const auto reply = mallory.request(otkClaimIq(id, devices, domain), id);
            QVERIFY2(condition(reply).isEmpty(), qPrintable(describe(reply)));
        }
        // The 201st device, alone in its request, is the first one over the budget.
        const QString id = RawXmppSession::newId();
        const auto refused = mallory.request(otkClaimIq(id, {devices.first()}, domain), id);
        QCOMPARE(condition(refused), QStringLiteral("resource-constraint"));
        // Another account's budget is its own.
        const QString other = RawXmppSession::newId();
        QCOMPARE(
            condition(session(QStringLiteral("erin")).request(otkClaimIq(other, {devices.first()}, domain), other)),
            QString());
    }

    // Secret storage.

    void secretStorageKeepsItsVersion()
    {
        // The client stores and reads version 1 here; the raw requests further down are needed for
        // a version it does not write itself.
        E2eSecretStorageClient alice(session(QStringLiteral("alice")).rawIq());
        const QString own = bare(QStringLiteral("alice"));
        // Nothing stored yet is an answer, not a failure.
        QCOMPARE(await(alice.getOrNull(xml::newRequestId(), own)), std::optional(E2eSecretStorageResult{}));

        // The phrase is needed twice: to seal the account keys and to open what comes back.
        // Comparing the opened keys shows that the server returned the text undamaged.
        const E2eAccountKeys keys = newAccountKeys();
        const QString phrase = generateRecoveryPhrase();
        const QString sealed = await(sealSecretStorage(keys, phrase));
        QVERIFY(await(alice.put(sealed, xml::newRequestId(), own)));
        const E2eSecretStorageResult stored = await(alice.get(xml::newRequestId(), own));
        // The result pairs the text with the version the server stored it under.
        QCOMPARE(stored, (E2eSecretStorageResult{sealed, 1}));
        QCOMPARE(await(openSecretStorage(phrase, stored.blob)), keys);
        // The same version replaces: the client seals under version 1 every time.
        const QString resealed = await(sealSecretStorage(keys, phrase));
        // An equal version is accepted as a replacement; only a lower one is stale. Backups are
        // stricter, as an equal version is refused there.
        QVERIFY(await(alice.put(resealed, xml::newRequestId(), own)));
        QCOMPARE(await(alice.get(xml::newRequestId(), own)), (E2eSecretStorageResult{resealed, 1}));

        // Once a newer version is stored, a write of an older one is stale.
        const QString newer = randomBase64(120);
        // Sent raw because the client cannot ask for version 2. The server does not look into the
        // text, so random base64 will do.
        const auto raised =
            ask(session(QStringLiteral("alice")), QStringLiteral("set"), own,
                QStringLiteral("<secret-storage xmlns='%1' version='2'>%2</secret-storage>").arg(kE2eNs, newer));
        QVERIFY2(condition(raised).isEmpty(), qPrintable(describe(raised)));
        // The client reports a plain false, so the same stale write is sent again by hand to see
        // that the condition is a conflict.
        QVERIFY(!await(alice.put(sealed, xml::newRequestId(), own)));
        const auto stale =
            ask(session(QStringLiteral("alice")), QStringLiteral("set"), own,
                QStringLiteral("<secret-storage xmlns='%1' version='1'>%2</secret-storage>").arg(kE2eNs, sealed));
        QCOMPARE(condition(stale), QStringLiteral("conflict"));

        // Another account neither reads nor writes it.
        E2eSecretStorageClient bob(session(QStringLiteral("bob")).rawIq());
        // An empty optional means that the request failed, unlike the filled but empty result that
        // alice got before anything was stored.
        QVERIFY(!await(bob.getOrNull(xml::newRequestId(), own)));
        QVERIFY(!await(bob.put(randomBase64(120), xml::newRequestId(), own)));
        // Text and version are those of the last accepted write, so none of the refused ones,
        // stale or from bob, left a trace.
        QCOMPARE(await(alice.get(xml::newRequestId(), own)), (E2eSecretStorageResult{newer, 2}));
    }

    // History backup.

    void backupGoesUpInChunksAndComesBackWhole()
    {
        E2eBackupClient alice(session(QStringLiteral("alice")).rawIq());
        const QString own = bare(QStringLiteral("alice"));
        // With nothing stored, both calls give default values. This needs an account that has no
        // backup from an earlier test.
        QCOMPARE(await(alice.get(xml::newRequestId(), own)), E2eBackupResult{});
        QCOMPARE(await(alice.status(xml::newRequestId(), own)), E2eBackupStatus{});

        const QString bk = newAccountKeys().bk;
        const QString history = historyJson(900);
        // The version given to the sealing and the one given to the upload are kept equal
        // throughout these tests.
        const QString blob = sealBackupSync(bk, history, 1);
        // Guards the fixture: the numbers expected below hold only for a text of three chunks. If
        // the chunk size or the sealed format changes, this fails first and prints the size.
        QVERIFY2(blob.size() > 2 * backup::kChunkSize && blob.size() < 3 * backup::kChunkSize,
                 qPrintable(QString::number(blob.size())));
        Progress progress;
        QVERIFY(await(alice.putChunked(
            blob, xml::newRequestId(),
            [&](qint64 done, qint64 total) {
                progress.append({done, total});
            },
            own, 1)));
        // Progress starts with a report before the first chunk, {0, 3}, and goes on with one for
        // each chunk acknowledged, up to {3, 3}.
        QCOMPARE(progress, (Progress{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        // Three of three chunks for version 1: the status still describes the upload after it has
        // been completed.
        QCOMPARE(await(alice.status(xml::newRequestId(), own)), (E2eBackupStatus{3, 3, 1}));
        const E2eBackupResult stored = await(alice.get(xml::newRequestId(), own));
        QCOMPARE(stored.version, 1);
        QCOMPARE(stored.blob, blob);
        QCOMPARE(openBackupSync(bk, stored.blob).payloadJson, history);

        // Each upload carries the stored version plus one: another of version 1 is stale.
        QVERIFY(!await(alice.putChunked(sealBackupSync(bk, history, 1), xml::newRequestId(), {}, own, 1)));
        // The version rule holds for both ways of storing: in chunks, as above, and whole, as
        // here.
        QVERIFY(!await(alice.put(sealBackupSync(bk, QStringLiteral("{}"), 1), xml::newRequestId(), own, 1)));
        QCOMPARE(await(alice.get(xml::newRequestId(), own)).blob, blob);
        // Version 2, one more than the version stored, so this write is accepted although its text
        // is far shorter than the one it replaces.
        const QString small = sealBackupSync(bk, QStringLiteral("{\"version\":3}"), 2);
        QVERIFY(await(alice.put(small, xml::newRequestId(), own, 2)));
        QCOMPARE(await(alice.get(xml::newRequestId(), own)), (E2eBackupResult{small, 2}));
        // A backup stored whole is reported as one chunk of one.
        QCOMPARE(await(alice.status(xml::newRequestId(), own)), (E2eBackupStatus{1, 1, 2}));

        // Another account reads nothing of it.
        E2eBackupClient bob(session(QStringLiteral("bob")).rawIq());
        // get() gives the same empty result for a refusal as for no backup; that the server
        // answers with an error is checked in otherAccountsAreForbidden.
        QCOMPARE(await(bob.get(xml::newRequestId(), own)), E2eBackupResult{});
        // Version 3 would be the right next version of alice's backup, so the refusal is due to
        // the account and not to a stale number.
        QVERIFY(!await(bob.put(small, xml::newRequestId(), own, 3)));
    }

    void anInterruptedBackupResumes_data()
    {
        // Each row uploads version 1, which the server takes only where nothing is stored yet.
        QTest::addColumn<QString>("user"); // a fresh account per row
        QTest::addColumn<QString>("lost");
        QTest::addColumn<bool>("afterSending");
        // What the retry is expected to report and send. In the first row chunk 0 is on the server
        // already, so progress starts at {1, 4} and chunks 1, 2 and 3 follow.
        QTest::addColumn<Progress>("retryProgress");
        QTest::addColumn<QList<qint64>>("retryChunks");
        // Four chunks.
        QTest::newRow("second chunk lost on the way")
            << "carl"
            << "seq=\"1\"" << false << Progress{{1, 4}, {2, 4}, {3, 4}, {4, 4}} << QList<qint64>{1, 2, 3};
        // Chunks count from 0, so seq 3 is the last of four. The server has the whole backup when
        // the acknowledgement is lost; the retry finds that out, reports {4, 4} at once and sends
        // nothing.
        QTest::newRow("acknowledgement of the last chunk lost")
            << "dave"
            << "seq=\"3\"" << true << Progress{{4, 4}} << QList<qint64>{};
    }

    void anInterruptedBackupResumes()
    {
        QFETCH(QString, user);
        QFETCH(QString, lost);
        QFETCH(bool, afterSending);
        QFETCH(Progress, retryProgress);
        QFETCH(QList<qint64>, retryChunks);

        const QString own = bare(user);
        // Shared between the test and the request function, so the test can read and clear it
        // between the two attempts.
        auto loss = std::make_shared<Loss>(Loss{lost, afterSending});
        const E2eRawIq base = session(user).rawIq();
        // The client's requests all pass through lossyRequest, including those with which it asks
        // the server how far the upload got.
        E2eBackupClient client([base, loss](QString iq, QString id) { return lossyRequest(base, loss, iq, id); });

        const QString bk = newAccountKeys().bk;
        const QString history = historyJson(1300);
        const QString blob = sealBackupSync(bk, history, 1);
        // The rows above are written for four chunks, so a change of the chunk size or the fixture
        // has to show here.
        QCOMPARE(backup::chunkCount(blob.size()), 4);
        QVERIFY(!await(client.putChunked(blob, xml::newRequestId(), {}, own, 1)));
        // Makes sure that the first attempt failed because of the planned loss and not for another
        // reason.
        QVERIFY(loss->done);

        // Leaves only the retry's chunks to compare. `done` stays set, so nothing more is lost.
        loss->chunksSent.clear();
        Progress progress;
        // The retry passes the same sealed text, so the chunks already on the server and those
        // sent now belong to one blob.
        QVERIFY(await(client.putChunked(
            blob, xml::newRequestId(),
            [&](qint64 done, qint64 total) {
                progress.append({done, total});
            },
            own, 1)));
        QCOMPARE(progress, retryProgress);
        QCOMPARE(loss->chunksSent, retryChunks);
        const E2eBackupResult stored = await(client.get(xml::newRequestId(), own));
        // Joined from chunks of two attempts, the stored text must equal the blob exactly: a chunk
        // stored twice or left out would show here.
        QCOMPARE(stored, (E2eBackupResult{blob, 1}));
        QCOMPARE(openBackupSync(bk, stored.blob).payloadJson, history);
    }

    // A chunked backup comes back piece by piece, each piece of the version the first one named.
    void backupIsReadInPiecesOfOneVersion()
    {
        // fran appears in no other test, so her backup can run from version 1 to 3 without
        // depending on what else was stored.
        RawXmppSession &fran = session(QStringLiteral("fran"));
        const QString own = bare(QStringLiteral("fran"));
        const QString bk = newAccountKeys().bk;
        const QString first = sealBackupSync(bk, historyJson(900), 1);
        E2eBackupClient client(fran.rawIq());
        QVERIFY(await(client.putChunked(first, xml::newRequestId(), {}, own, 1)));

        // Piece 0 is asked for without a version: the answer names the version, which the requests
        // for later pieces then carry.
        const auto head =
            ask(fran, QStringLiteral("get"), own, QStringLiteral("<backup xmlns='%1' seq='0'/>").arg(kE2eNs));
        const E2eBackupPiece piece0 = parseBackupPiece(*head);
        QCOMPARE(piece0.text, first.left(backup::kChunkSize));
        QCOMPARE(piece0.version, 1);
        QCOMPARE(piece0.total, std::optional<qint64>(3));
        // The size is that of the whole text, not of this piece, so a reader knows from the first
        // piece how much to expect.
        QCOMPARE(piece0.size, first.size());
        // Piece 2 begins at twice the chunk size and runs to the end of the text, so it is shorter
        // than the others.
        const auto last = ask(fran, QStringLiteral("get"), own,
                              QStringLiteral("<backup xmlns='%1' seq='2' version='1'/>").arg(kE2eNs));
        QCOMPARE(parseBackupPiece(*last).text, first.mid(2 * backup::kChunkSize));

        // Another device stores version 2 while this one reads: the read starts again and gets
        // version 2 whole, never a mix of the two.
        const QString second = sealBackupSync(bk, historyJson(950), 2);
        // Kept apart from the wrapped function, because the other device's upload has to go
        // straight to the server.
        const E2eRawIq base = fran.rawIq();
        auto replaced = std::make_shared<bool>(false);
        // `replaced` is shared because the lambda runs once per request and the calls have to
        // agree on whether the replacement has happened.
        const E2eRawIq racing = [base, replaced, second, own](QString iq, QString id) {
            return replaceBeforePiece(base, replaced, second, own, std::move(iq), std::move(id));
        };
        E2eBackupClient reader(racing);
        // The reader gets piece 0 of version 1, then asks for piece 1 just after version 2 was
        // stored. The server refuses that piece, and the reader begins again at piece 0, this time
        // with version 2 throughout.
        const std::optional<E2eBackupText> read = await(reader.read(xml::newRequestId(), own));
        // Without this check the test could pass with no replacement in between, for instance if
        // the client's request no longer matched the marker.
        QVERIFY(*replaced);
        QVERIFY(read);
        QCOMPARE(read->version, 2);
        QCOMPARE(QString::fromLatin1(read->text), second);
        const auto stale = ask(fran, QStringLiteral("get"), own,
                               QStringLiteral("<backup xmlns='%1' seq='1' version='1'/>").arg(kE2eNs));
        // The refusal that made the reader start again, asked for directly: version 1 is named
        // while version 2 is stored.
        QCOMPARE(::condition(stale), QStringLiteral("conflict"));

        // One stored whole is one piece.
        const QString small = sealBackupSync(bk, QStringLiteral("{}"), 3);
        // The whole read by get() also works for a backup that was not stored in chunks.
        QVERIFY(await(client.put(small, xml::newRequestId(), own, 3)));
        QCOMPARE(await(client.get(xml::newRequestId(), own)), (E2eBackupResult{small, 3}));
    }

    void aBackupBeyondTheLimitIsRefused()
    {
        E2eBackupClient erin(session(QStringLiteral("erin")).rawIq());
        const QString own = bare(QStringLiteral("erin"));
        // As JSON, 3000 messages are about 183,800 characters, still under the limit of 200,000.
        // It is the sealed text that exceeds it, hence the check on the blob.
        const QString blob = sealBackupSync(newAccountKeys().bk, historyJson(3000), 1);
        QVERIFY(blob.size() > kBackupLimit);
        // For good: the client is told it need not send it again.
        const E2eUploadResult refused = await(erin.upload(blob.toLatin1(), xml::newRequestId(), {}, own, 1));
        QCOMPARE(refused.outcome, E2eUploadResult::Outcome::refused);
        // The limit in the reason is the value set in initTestCase, so this also shows that the
        // server runs with the configured limit and not with a default.
        QCOMPARE(refused.reason, QStringLiteral("A backup holds at most %1 bytes").arg(kBackupLimit));
        // Nothing of it stays behind.
        QCOMPARE(await(erin.status(xml::newRequestId(), own)), E2eBackupStatus{});
        // Chunks taken before the refusal are discarded, so they can neither be read nor resumed.
        QCOMPARE(await(erin.get(xml::newRequestId(), own)), E2eBackupResult{});
    }

    // Refusals.

    void requestsOutsideTheRulesAreRefused_data()
    {
        QTest::addColumn<QString>("type");
        // Claims go to the server's domain, the other requests to bob's own account. Sent
        // elsewhere, a request could be refused for its address before the rule under test is
        // reached.
        QTest::addColumn<bool>("toDomain");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("condition");

        // One key more than the hundred allowed, each one valid by itself, so that the count is
        // the only thing wrong with the upload.
        QString manyKeys;
        for (int n = 0; n < 101; ++n)
            manyKeys +=
                QStringLiteral("<key id='k%1' sig='%2'>%3</key>").arg(n).arg(randomBase64(64), randomBase64(32));
        // The devices need not have any keys: the request is refused for their number.
        QString manyDevices;
        for (int n = 1; n <= 65; ++n)
            manyDevices += QStringLiteral("<device jid='alice@localhost' rid='%1'/>").arg(n);
        const QString ns = kE2eNs;

        QTest::newRow("101 keys in one upload")
            << "set" << false << QStringLiteral("<otk-upload xmlns='%1' rid='7'>%2</otk-upload>").arg(ns, manyKeys)
            << "not-acceptable";
        // Key and signature are present and only the rid is left out. The rows that follow
        // likewise break one rule at a time.
        QTest::newRow("upload without a device id")
            << "set" << false
            << QStringLiteral("<otk-upload xmlns='%1'><key id='k' sig='c2ln'>a2V5</key></otk-upload>").arg(ns)
            << "bad-request";
        QTest::newRow("key without a signature")
            << "set" << false
            << QStringLiteral("<otk-upload xmlns='%1' rid='7'><key id='k'>a2V5</key></otk-upload>").arg(ns)
            << "bad-request";
        QTest::newRow("key that is not base64")
            << "set" << false
            << QStringLiteral("<otk-upload xmlns='%1' rid='7'><key id='k' sig='c2ln'>not base64!</key></otk-upload>")
                   .arg(ns)
            << "bad-request";
        QTest::newRow("claim of 65 devices")
            << "get" << true << QStringLiteral("<otk-claim xmlns='%1'>%2</otk-claim>").arg(ns, manyDevices)
            << "not-acceptable";
        QTest::newRow("claim of no device")
            << "get" << true << QStringLiteral("<otk-claim xmlns='%1'/>").arg(ns) << "bad-request";
        // 13,000 bytes become 17,336 characters of base64, above the 16,384 of 16 KiB. The limit
        // applies to the text as sent: the bytes before encoding would fit.
        QTest::newRow("secret storage over 16 KiB")
            << "set" << false
            << QStringLiteral("<secret-storage xmlns='%1' version='1'>%2</secret-storage>").arg(ns, randomBase64(13000))
            << "not-acceptable";
        QTest::newRow("secret storage without a version")
            << "set" << false << QStringLiteral("<secret-storage xmlns='%1'>QUJD</secret-storage>").arg(ns)
            << "bad-request";
        QTest::newRow("empty secret storage")
            << "set" << false << QStringLiteral("<secret-storage xmlns='%1' version='1'/>").arg(ns) << "bad-request";
        // 50,000 bytes become 66,668 characters, above the 65,536 of 64 KiB. Number, total and
        // last flag are right for a first chunk, which leaves the size as the reason.
        QTest::newRow("backup chunk over 64 KiB")
            << "set" << false
            << QStringLiteral("<backup-chunk xmlns='%1' version='1' seq='0' total='2' last='0'>%2</backup-chunk>")
                   .arg(ns, randomBase64(50000))
            << "not-acceptable";
        // A valid last chunk of two, but chunk 0 was not sent before it: an upload has to begin
        // with chunk 0.
        QTest::newRow("backup chunk without an upload in progress")
            << "set" << false
            << QStringLiteral("<backup-chunk xmlns='%1' version='1' seq='1' total='2' last='1'>QUJD</backup-chunk>")
                   .arg(ns)
            << "unexpected-request";
        // Chunk numbers run from 0 to total - 1, so with a total of 2 the highest is 1.
        QTest::newRow("backup chunk beyond its total")
            << "set" << false
            << QStringLiteral("<backup-chunk xmlns='%1' version='1' seq='2' total='2' last='1'>QUJD</backup-chunk>")
                   .arg(ns)
            << "bad-request";
        // The flag must agree with the numbers: of two chunks, only seq 1 may carry last='1'.
        QTest::newRow("last flag on another chunk than the final one")
            << "set" << false
            << QStringLiteral("<backup-chunk xmlns='%1' version='1' seq='0' total='2' last='1'>QUJD</backup-chunk>")
                   .arg(ns)
            << "bad-request";
        QTest::newRow("backup chunk that is not base64")
            << "set" << false
            << QStringLiteral(
                   "<backup-chunk xmlns='%1' version='1' seq='0' total='2' last='0'>not base64!</backup-chunk>")
                   .arg(ns)
            << "bad-request";
        // bob has stored no backup in this run, so there is no second piece to ask for. Giving him
        // one of several chunks would change what this row tests.
        QTest::newRow("backup piece beyond the pieces stored")
            << "get" << false << QStringLiteral("<backup xmlns='%1' seq='1'/>").arg(ns) << "bad-request";
        // Versions start at 1, so 0 is refused as malformed and not as stale.
        QTest::newRow("backup of version 0")
            << "set" << false << QStringLiteral("<backup xmlns='%1' version='0'>QUJD</backup>").arg(ns)
            << "bad-request";
    }

    void requestsOutsideTheRulesAreRefused()
    {
        QFETCH(QString, type);
        QFETCH(bool, toDomain);
        QFETCH(QString, payload);
        QFETCH(QString, condition);
        RawXmppSession &bob = session(QStringLiteral("bob"));
        const auto reply = ask(bob, type, toDomain ? server_.domain() : bob.bareJid(), payload);
        // The fetched variable hides the function of the same name, hence the leading colons. A
        // reply that never came fails here as "(no reply)", so the reply can be used below.
        QCOMPARE(::condition(reply), condition);
        // A refusal says why.
        const sorvo::XmlElement *text = reply->selectFirst(u"error/text");
        QVERIFY2(text && !text->text().isEmpty(), qPrintable(describe(reply)));
    }

    void otherAccountsAreForbidden_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload");
        const QString ns = kE2eNs;
        // These payloads are well formed and would suit the owner, so the refusal can only come
        // from the account they are sent to. Device id 7 is the one whose count is checked
        // afterwards.
        QTest::newRow("upload keys") << "set"
                                     << QStringLiteral(
                                            "<otk-upload xmlns='%1' rid='7'><key id='k' sig='c2ln'>a2V5</key>"
                                            "</otk-upload>")
                                            .arg(ns);
        QTest::newRow("count keys") << "get" << QStringLiteral("<otk-count xmlns='%1' rid='1001'/>").arg(ns);
        QTest::newRow("read secrets") << "get" << QStringLiteral("<secret-storage xmlns='%1'/>").arg(ns);
        // A high version, so that the write cannot be refused as stale. The same goes for the
        // backup rows.
        QTest::newRow("write secrets")
            << "set" << QStringLiteral("<secret-storage xmlns='%1' version='9'>QUJD</secret-storage>").arg(ns);
        QTest::newRow("read the backup") << "get" << QStringLiteral("<backup xmlns='%1'/>").arg(ns);
        QTest::newRow("write the backup")
            << "set" << QStringLiteral("<backup xmlns='%1' version='9'>QUJD</backup>").arg(ns);
        QTest::newRow("write a chunk")
            << "set"
            << QStringLiteral("<backup-chunk xmlns='%1' version='9' seq='0' total='2' last='0'>QUJD</backup-chunk>")
                   .arg(ns);
        QTest::newRow("read the upload status") << "get" << QStringLiteral("<backup-status xmlns='%1'/>").arg(ns);
    }

    void otherAccountsAreForbidden()
    {
        QFETCH(QString, type);
        QFETCH(QString, payload);
        // bob's session sends to mallory's address; the server has to compare the sender with the
        // account addressed.
        const auto reply = ask(session(QStringLiteral("bob")), type, bare(QStringLiteral("mallory")), payload);
        QCOMPARE(condition(reply), QStringLiteral("forbidden"));
        // What bob tried left mallory's own data as it was: nothing.
        RawXmppSession &mallory = session(QStringLiteral("mallory"));
        // Read through mallory's own session, because bob's would be refused and would show
        // nothing about what is stored.
        E2eSecretStorageClient secrets(mallory.rawIq());
        E2eBackupClient backups(mallory.rawIq());
        QCOMPARE(await(secrets.get(xml::newRequestId(), mallory.bareJid())), E2eSecretStorageResult{});
        QCOMPARE(await(backups.get(xml::newRequestId(), mallory.bareJid())), E2eBackupResult{});
        QCOMPARE(await(backups.status(xml::newRequestId(), mallory.bareJid())), E2eBackupStatus{});
        // Zero keys for the device id that bob tried to upload for.
        QCOMPARE(count(QStringLiteral("mallory"), QStringLiteral("7")), 0);
    }

    // The key directory.

    void openDeviceListIsReadAndFollowedByStrangers()
    {
        // carl and dave share no subscription: dave is a stranger to carl's account.
        RawXmppSession &carl = session(QStringLiteral("carl"));
        RawXmppSession &dave = session(QStringLiteral("dave"));
        // Requests for the list, from carl and from dave alike, go to the address of the account
        // that owns the node.
        const QString owner = carl.bareJid();
        const E2eAccountKeys keys = newAccountKeys();
        const QList<E2eDeviceEntry> devices{{4004, randomBase64(32), randomBase64(32)}};
        // Signs again for each version: the version is part of what is signed, so a new number
        // with an old signature would not verify.
        auto listXml = [&](qint64 version) {
            return buildDeviceListXml(devices, keys.mskPub, signDeviceList(devices, keys.mskPub, keys.msk, version),
                                      version);
        };

        // A new node cannot be configured yet; the publication makes it, open.
        ask(carl, QStringLiteral("set"), owner, pepConfigure(kDeviceListNode));
        const auto first = ask(carl, QStringLiteral("set"), owner, pepPublish(kDeviceListNode, listXml(1), true));
        QVERIFY2(condition(first).isEmpty(), qPrintable(describe(first)));

        // The list goes the whole way: built and signed by carl, published, fetched by an account
        // without a subscription and parsed again.
        const auto fetched = ask(dave, QStringLiteral("get"), owner, pepItems(kDeviceListNode));
        const E2eDeviceList list = parseDeviceListXml(deviceListIn(fetched));
        QCOMPARE(list.devices, devices);
        QCOMPARE(list.version, 1);
        // Verified with the master key and version found in the fetched list itself, so any change
        // on the way through the server would break the signature.
        QVERIFY(verifyDeviceList(list.devices, list.msk, list.signature, list.version));

        // Whether dave holds a notification of carl's list at that version.
        auto notified = [&](qint64 version) {
            // Looks through the messages received until one fits or the wait runs out, since a
            // notification arrives on its own and not as a reply. Other messages may come before
            // it.
            return RawXmppSession::waitFor([&] {
                for (const sorvo::XmlElement &message : dave.messages()) {
                    const QString list = deviceListIn(message);
                    // Sender and version both have to match, so neither another account's list nor
                    // an earlier version of carl's passes for the expected one.
                    if (message.attributeValue(u"from") == owner && !list.isEmpty() &&
                        parseDeviceListXml(list).version == version)
                        return true;
                }
                return false;
            });
        };

        // An explicit subscription to the node, under dave's own bare address. It is allowed
        // because the node is open, without any contact between the two accounts.
        const auto subscribed = ask(dave, QStringLiteral("set"), owner,
                                    QStringLiteral("<pubsub xmlns='%1'><subscribe node='%2' jid='%3'/></pubsub>")
                                        .arg(kPubsubNs, kDeviceListNode, dave.bareJid()));
        QVERIFY2(condition(subscribed).isEmpty(), qPrintable(describe(subscribed)));
        QCOMPARE(subscribed->selectFirst(u"pubsub/subscription")->attributeValue(u"subscription"),
                 QStringLiteral("subscribed"));
        // The current list follows the subscription's reply, so it may still be on its way.
        QVERIFY(notified(1));

        // The next version reaches the subscribed stranger; configuring the existing node works now.
        dave.clearReceived();
        // Unlike the first attempt, this reply is checked: the node exists now, so configuring it
        // has to succeed.
        const auto configured = ask(carl, QStringLiteral("set"), owner, pepConfigure(kDeviceListNode));
        QVERIFY2(condition(configured).isEmpty(), qPrintable(describe(configured)));
        const auto second = ask(carl, QStringLiteral("set"), owner, pepPublish(kDeviceListNode, listXml(2), true));
        QVERIFY2(condition(second).isEmpty(), qPrintable(describe(second)));
        // The messages were cleared before the publication, so what arrives here was caused by it.
        QVERIFY(notified(2));
    }

    void aContactsOnlyNodeIsOpenedByConfiguringIt()
    {
        // erin's list first went out with the server's default: contacts only.
        RawXmppSession &erin = session(QStringLiteral("erin"));
        RawXmppSession &dave = session(QStringLiteral("dave"));
        const QString owner = erin.bareJid();
        // Key and signature are random: this test is about access to the node, and the list's
        // signature is not verified.
        const QString listXml =
            buildDeviceListXml({{5005, randomBase64(32), randomBase64(32)}}, randomBase64(32), randomBase64(64), 1);
        // Published without options, so the server creates the node with its default access. erin
        // must not have published a list earlier in the run, or the node would exist already.
        QCOMPARE(condition(ask(erin, QStringLiteral("set"), owner, pepPublish(kDeviceListNode, listXml, false))),
                 QString());
        // Any refusal will do. What counts is that dave cannot read the list before the node is
        // opened.
        QVERIFY(!condition(ask(dave, QStringLiteral("get"), owner, pepItems(kDeviceListNode))).isEmpty());

        // Open publish options alone do not match the node: the publication is refused ...
        const auto mismatched = ask(erin, QStringLiteral("set"), owner, pepPublish(kDeviceListNode, listXml, true));
        QCOMPARE(condition(mismatched), QStringLiteral("conflict"));
        // The pubsub-specific element names the cause. condition() returns just the general one,
        // and a conflict alone could have other reasons.
        QVERIFY(mismatched->selectFirst(u"error/precondition-not-met"));
        // ... so the client configures the node first, and then a stranger reads it.
        QCOMPARE(condition(ask(erin, QStringLiteral("set"), owner, pepConfigure(kDeviceListNode))), QString());
        // The same publication that was refused above now goes through, because the node's access
        // model matches the precondition.
        QCOMPARE(condition(ask(erin, QStringLiteral("set"), owner, pepPublish(kDeviceListNode, listXml, true))),
                 QString());
        const auto fetched = ask(dave, QStringLiteral("get"), owner, pepItems(kDeviceListNode));
        // The device id shows that dave received erin's list itself and not just an empty reply
        // without an error.
        QCOMPARE(parseDeviceListXml(deviceListIn(fetched)).devices.first().rid, 5005);
    }
};

// Runs the slots under a QCoreApplication, so an event loop is available for the network without a
// display. The moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eServer)
#include "test_e2e_server.moc"

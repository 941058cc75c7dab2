// The drain of the inbound ciphertext queue against a real store and two real encryption
// workers: Alice's worker encrypts for Bob's device, Bob's store queues the stanzas and Bob's
// worker decrypts them. Messages and control envelopes committed with their sessions, the
// placeholders, failures counted up to giving up, the envelope check, the pass size, rows that
// keep failing without holding newer ones back, rows decrypted in the order they were sent
// however they arrived, the drain going away mid-pass, and a row decrypted once however its
// step, its commit or its run failed after that.

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_inbox_drain.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/store/chat_database.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/async/completion.h"
#include "sorvo/xml/xml_parser.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <stdexcept>

using namespace varnel;
using namespace varnel::e2e;
using namespace varnel::test;

namespace {

const QString kAlice = QStringLiteral("alice@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kCarol = QStringLiteral("carol@example.org");
constexpr qint64 kAliceDevice = 101;
constexpr qint64 kBobDevice = 202;
constexpr qint64 kOtherBobDevice = 203;
const QString kBobPickleKey = QStringLiteral("bob pickle key");

const QString kUnverified = QStringLiteral("sender device not MSK-verified");

// A ciphertext as it travels in a payload element.
struct Sealed {
    QString message;
    int type = 0;
    QString sessionId;
};

QString payloadXml(qint64 rid, const QString &text, int type)
{
    return QStringLiteral("<payload rid=\"%1\" t=\"%2\">%3</payload>").arg(rid).arg(type).arg(text);
}

QString encryptedXml(const QString &payloads)
{
    return QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"%1\">%2</encrypted>")
        .arg(kAliceDevice)
        .arg(payloads);
}

} // namespace

Q_DECLARE_METATYPE(varnel::e2e::E2eKind)

class TestE2eInboxDrain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dedupeKeys_data();
    void dedupeKeys();
    void payloadForDevice_data();
    void payloadForDevice();
    void payloadForDeviceAsWritten_data();
    void payloadForDeviceAsWritten();

    void messageCommittedOnceWithItsSession_data();
    void messageCommittedOnceWithItsSession();
    void aSendBeforeTheCommitKeepsItsNewerSession();
    void aSendSavesItsSessionAfterTheRowsDecryptedBeforeIt();
    void controlEnvelopesCommitTheSessionOnly_data();
    void controlEnvelopesCommitTheSessionOnly();
    void controlsSeeTheMessagesBeforeThem_data();
    void controlsSeeTheMessagesBeforeThem();
    void nothingForThisDevice_data();
    void nothingForThisDevice();
    void failuresGiveUpOnTheThirdPass_data();
    void failuresGiveUpOnTheThirdPass();
    void envelopeCheck_data();
    void envelopeCheck();
    void drainErrors_data();
    void drainErrors();

    void passTakesFortyRows();
    void eachPageIsAnnouncedBeforeItsRowsAreBuilt();
    void fullPassSaysWhetherMoreMayWait_data();
    void fullPassSaysWhetherMoreMayWait();
    void stuckRowsDoNotHoldNewerRowsBack_data();
    void stuckRowsDoNotHoldNewerRowsBack();
    void rowsDecryptInTheOrderSent_data();
    void rowsDecryptInTheOrderSent();
    void rowsOfADeviceVerifiedLateGoFirst();
    void drainGoneMidPass_data();
    void drainGoneMidPass();

    void passesRunBackToBack();
    void aSendDuringARunWaitsOnlyForTheRowsDecryptedBeforeIt();
    void aRestartMidRunDecryptsEveryRowOnce_data();
    void aRestartMidRunDecryptsEveryRowOnce();
    void aRowThatFailedAfterItsDecryptionReadsNextTime_data();
    void aRowThatFailedAfterItsDecryptionReadsNextTime();
    void aRunThatFailsKeepsWhatItDecryptedAhead();

private:
    // What the callbacks saw, and how they should fail.
    struct Calls {
        QStringList built;       // message ids of buildMessage
        QStringList placeholder; // states of buildPlaceholder
        QList<E2eKind> control;
        QList<E2eKind> signal;
        QList<qint64> wedgedAttempts;       // the row's stored attempts when onWedged ran
        QHash<QString, QString> buildFails; // message id -> what buildMessage throws for it
        QString buildFailsOnce;             // message id: buildMessage throws for it the first time
        bool callbackThrowsAtOnce = false;
        bool callbackFailsLater = false;
        QList<qsizetype> storedWhenCalled; // messages from Alice in the store when a control or signal ran
        QString replyWhileBuilding;        // message id: Bob sends Alice a reply and saves its session meanwhile
        Sealed reply;
        QString sendWhileBuilding;          // message id: Bob starts a send as the sending road does, not awaited
        bool sendWaited = false;            // the drain asked that send to wait for its commits
        qsizetype storedWhenSendSaved = -1; // messages from Alice in the store when that send saved
        int reportedWhenSendSaved = -1;     // passes a run had reported by then
        bool goneAfterSendSaved = false;    // Bob's application ends right after that save
        QString heldForTheSend;             // message id: its build waits until that send has saved
        std::shared_ptr<sorvo::Completion<bool>> sendSaved = std::make_shared<sorvo::Completion<bool>>();
        QString goneWhileBuilding;           // message id: Bob's application ends while it is built
        bool workerStops = false;            // ending so stops the worker, else it destroys the drain
        QList<E2eDrainPass> reported;        // by a run, in order
        QList<qsizetype> storedWhenReported; // messages from Alice in the store as each was reported
    };

    // Alice seals an envelope for Bob's device.
    Sealed seal(E2eKind kind, const QString &id, const QString &content = QStringLiteral("<body>hi</body>"),
                const QString &metaTo = kBob, const QString &metaFrom = kAlice);
    Sealed sealText(const QString &plaintext);
    // Queues a stanza from Alice's device; the row id.
    qint64 enqueue(const QString &originId, const QString &encrypted, bool isControl = false,
                   const QString &toJid = kBob, qint64 senderDevice = kAliceDevice);
    qint64 enqueueSealed(const QString &originId, const Sealed &sealed, bool isControl = false)
    {
        return enqueue(originId, encryptedXml(payloadXml(kBobDevice, sealed.message, sealed.type)), isControl);
    }
    E2eDrainCallbacks callbacks();
    int pass() { return await(drain_->drain(callbacks(), kBob, kBobDevice)).handled; }
    // A run of passes for as long as they get anywhere, each report noted.
    E2eDrainRun noted();
    // The messages of `count` ids sealed by Alice and queued in order; their ids.
    QStringList enqueueMessages(int count);
    // Bob starts again with his sessions as stored, and drains until nothing is left.
    void restartAndDrainTheRest();
    // Every message from Alice stored once, decrypted, and nothing left or wedged.
    void verifyEachStoredOnce(const QStringList &ids);
    std::optional<InboundCiphertext> pendingRow(qint64 id);
    QList<ChatMessage> messagesFromAlice() { return await(db_->getMessages(kAlice, 1000)); }
    QList<OlmSession> sessions() { return await(db_->getAllOlmSessions()); }
    // Alice's session past its pre-key messages: Bob decrypts her first message and answers it.
    void establishSession();
    // Bob's application starts again: a new worker with the account as stored after set-up, and
    // a new drain on it.
    void restartBob();
    // Runs SQL on the store's file beside the open store, as another program would (a trigger
    // that refuses a write, and its removal).
    void onStoreFile(const char *sql);

    QCoro::Task<ChatMessage> buildMessage(E2eEnvelope envelope, InboundCiphertext row);
    // What the sending road does once it has encrypted: wait for the drain's decryptions to be
    // committed, then store the session.
    QCoro::Task<> saveWhenCommitted(E2eWorkerEncrypted sent);
    std::optional<QCoro::Task<>> sending_;
    QCoro::Task<> noteControl(E2eEnvelope envelope);
    QCoro::Task<> noteSignal(E2eEnvelope envelope);
    QCoro::Task<> noteWedged(InboundCiphertext row);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<ChatDatabase> db_;
    std::unique_ptr<E2eWorker> alice_;
    std::unique_ptr<E2eWorker> bob_;
    std::unique_ptr<E2eInboxDrain> drain_;
    QString aliceCurve_;
    QString aliceEd_;
    QString bobCurve_;
    QString bobOtk_;
    QString bobAccountPickle_;
    qint64 serverOrder_ = 0;
    Calls calls_;
};

void TestE2eInboxDrain::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    clock_ = std::make_unique<ManualClock>();
    ChatDatabase::Options options;
    options.clock = clock_.get();
    db_ = await(ChatDatabase::open(dir_->path(), QStringLiteral("bob"), options));
    alice_ = await(E2eWorker::spawn(QStringLiteral("alice pickle key")));
    bob_ = await(E2eWorker::spawn(kBobPickleKey));
    std::tie(aliceCurve_, aliceEd_) = await(alice_->createAccount());
    bobCurve_ = await(bob_->createAccount()).first;
    bobOtk_ = await(bob_->publishKeys()).oneTimeKeys.first().toMap().value(QStringLiteral("key")).toString();
    bobAccountPickle_ = await(bob_->persistAccount());
    // Alice's device as a list signed by her master key put it in the store.
    PeerDevice device;
    device.bareJid = kAlice;
    device.deviceId = kAliceDevice;
    device.curve25519 = aliceCurve_;
    device.ed25519 = aliceEd_;
    await(db_->savePeerDevices(kAlice, {device}));
    drain_ = std::make_unique<E2eInboxDrain>(*db_, *bob_, *clock_);
    serverOrder_ = 0;
    calls_ = Calls();
}

void TestE2eInboxDrain::cleanup()
{
    sending_.reset();
    drain_.reset();
    bob_.reset();
    alice_.reset();
    if (db_)
        await(db_->close());
    db_.reset();
    clock_.reset();
    dir_.reset();
}

void TestE2eInboxDrain::establishSession()
{
    enqueueSealed(QStringLiteral("hello"), seal(E2eKind::msg, QStringLiteral("hello")));
    QCOMPARE(pass(), 1);
    const E2eWorkerEncrypted reply =
        await(bob_->encryptToDevice(kAlice, kAliceDevice, aliceCurve_, std::nullopt,
                                    buildEnvelope(QStringLiteral("<body>hi</body>"), kBob, QStringLiteral("hi"),
                                                  E2eKind::msg, kAlice, clock_->nowMs())));
    QVERIFY(await(alice_->decryptInbound(kBob, kBobDevice, bobCurve_, reply.type, reply.message)));
    calls_ = Calls();
}

void TestE2eInboxDrain::restartBob()
{
    drain_.reset();
    bob_ = await(E2eWorker::spawn(kBobPickleKey));
    await(bob_->restoreAccount(bobAccountPickle_));
    drain_ = std::make_unique<E2eInboxDrain>(*db_, *bob_, *clock_);
}

void TestE2eInboxDrain::onStoreFile(const char *sql)
{
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(db_->databasePath().toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    char *error = nullptr;
    const int result = sqlite3_exec(raw, sql, nullptr, nullptr, &error);
    const QString text = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
    QVERIFY2(result == SQLITE_OK, qPrintable(text));
}

Sealed TestE2eInboxDrain::seal(E2eKind kind, const QString &id, const QString &content, const QString &metaTo,
                               const QString &metaFrom)
{
    return sealText(buildEnvelope(content, metaFrom, id, kind, metaTo, clock_->nowMs()));
}

Sealed TestE2eInboxDrain::sealText(const QString &plaintext)
{
    const E2eWorkerEncrypted sent = await(alice_->encryptToDevice(kBob, kBobDevice, bobCurve_, bobOtk_, plaintext));
    return {sent.message, sent.type, sent.sessionId};
}

qint64 TestE2eInboxDrain::enqueue(const QString &originId, const QString &encrypted, bool isControl,
                                  const QString &toJid, qint64 senderDevice)
{
    InboundCiphertext row;
    row.dedupeKey = e2eDedupeKey(kAlice, originId);
    row.fromJid = kAlice;
    row.senderDeviceId = senderDevice;
    row.toJid = toJid;
    row.encryptedXml = encrypted;
    row.serverOrder = ++serverOrder_;
    row.isControl = isControl;
    if (!await(db_->enqueueInboundCiphertext(row)))
        return 0;
    for (const InboundCiphertext &pending : await(db_->getPendingInbound())) {
        if (pending.dedupeKey == row.dedupeKey)
            return pending.id;
    }
    return -1; // queued behind a full page: the caller does not look for it
}

std::optional<InboundCiphertext> TestE2eInboxDrain::pendingRow(qint64 id)
{
    for (const InboundCiphertext &row : await(db_->getPendingInbound())) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

E2eDrainCallbacks TestE2eInboxDrain::callbacks()
{
    E2eDrainCallbacks c;
    c.buildMessage = [this](E2eEnvelope envelope, InboundCiphertext row) {
        return buildMessage(std::move(envelope), std::move(row));
    };
    c.buildPlaceholder = [this](const InboundCiphertext &row, const QString &state) {
        calls_.placeholder.append(state);
        ChatMessage m;
        m.chatJid = row.fromJid;
        m.fromJid = row.fromJid;
        m.toJid = kBob;
        m.localId = originIdOfDedupeKey(row.dedupeKey);
        m.timestamp = row.serverOrder;
        m.senderDeviceId = row.senderDeviceId;
        m.decryptState = state;
        return m;
    };
    c.onControl = [this](E2eEnvelope envelope, InboundCiphertext) -> QCoro::Task<> {
        if (calls_.callbackThrowsAtOnce) {
            calls_.control.append(envelope.meta.kind);
            throw E2eError(QStringLiteral("control refused at once"));
        }
        return noteControl(std::move(envelope));
    };
    c.onSignal = [this](E2eEnvelope envelope, InboundCiphertext) -> QCoro::Task<> {
        if (calls_.callbackThrowsAtOnce) {
            calls_.signal.append(envelope.meta.kind);
            throw E2eError(QStringLiteral("signal refused at once"));
        }
        return noteSignal(std::move(envelope));
    };
    c.onWedged = [this](InboundCiphertext row) -> QCoro::Task<> {
        if (calls_.callbackThrowsAtOnce) {
            calls_.wedgedAttempts.append(pendingRow(row.id) ? pendingRow(row.id)->attempts : -1);
            throw E2eError(QStringLiteral("recovery refused at once"));
        }
        return noteWedged(std::move(row));
    };
    return c;
}

QCoro::Task<ChatMessage> TestE2eInboxDrain::buildMessage(E2eEnvelope envelope, InboundCiphertext row)
{
    calls_.built.append(envelope.meta.id);
    if (envelope.meta.id == calls_.goneWhileBuilding) {
        // Once the drain waits on this step, as a crash would find it.
        auto turn = std::make_shared<sorvo::Completion<bool>>();
        turn->complete(true);
        co_await *turn;
        if (calls_.workerStops)
            bob_->stop();
        else
            drain_.reset();
    }
    if (envelope.meta.id == calls_.heldForTheSend) {
        const std::shared_ptr<sorvo::Completion<bool>> saved = calls_.sendSaved;
        co_await *saved;
    }
    if (envelope.meta.id == calls_.sendWhileBuilding) {
        // Bob answers: the worker has decrypted the page ahead, so the session that encrypts is
        // past every row of it, and none of them is committed yet.
        auto encrypting =
            bob_->encryptToDevice(kAlice, kAliceDevice, aliceCurve_, std::nullopt, QStringLiteral("reply"), true);
        const E2eWorkerEncrypted sent = co_await encrypting;
        calls_.reply.message = sent.message;
        calls_.reply.type = sent.type;
        calls_.reply.sessionId = sent.sessionId;
        sending_.emplace(saveWhenCommitted(sent));
    }
    if (calls_.buildFails.contains(envelope.meta.id))
        throw E2eFormatError(calls_.buildFails.value(envelope.meta.id));
    if (!calls_.buildFailsOnce.isEmpty() && envelope.meta.id == calls_.buildFailsOnce) {
        calls_.buildFailsOnce.clear();
        throw std::runtime_error("the store was busy");
    }
    if (envelope.meta.id == calls_.replyWhileBuilding) {
        // As the sending road does: the session after the encryption is stored at once.
        auto encrypting =
            bob_->encryptToDevice(kAlice, kAliceDevice, aliceCurve_, std::nullopt, QStringLiteral("reply"), true);
        const E2eWorkerEncrypted sent = co_await encrypting;
        calls_.reply.message = sent.message;
        calls_.reply.type = sent.type;
        calls_.reply.sessionId = sent.sessionId;
        OlmSession session;
        session.bareJid = kAlice;
        session.deviceId = kAliceDevice;
        session.sessionId = sent.sessionId;
        session.sessionPickleEnc = sent.session.pickle;
        session.version = sent.session.version;
        auto saving = db_->saveOlmSession(session);
        co_await saving;
    }
    ChatMessage m;
    m.chatJid = row.fromJid;
    m.fromJid = envelope.meta.from;
    m.toJid = envelope.meta.to;
    m.localId = envelope.meta.id;
    m.body = envelope.content;
    m.timestamp = clock_->nowMs() + row.serverOrder;
    m.senderDeviceId = row.senderDeviceId;
    co_return m;
}

QCoro::Task<> TestE2eInboxDrain::saveWhenCommitted(E2eWorkerEncrypted sent)
{
    const std::shared_ptr<sorvo::Completion<bool>> committed = drain_->decryptionsCommitted();
    calls_.sendWaited = bool(committed);
    if (committed)
        co_await *committed;
    calls_.storedWhenSendSaved = messagesFromAlice().size();
    calls_.reportedWhenSendSaved = int(calls_.reported.size());
    OlmSession session;
    session.bareJid = kAlice;
    session.deviceId = kAliceDevice;
    session.sessionId = sent.sessionId;
    session.sessionPickleEnc = sent.session.pickle;
    session.version = sent.session.version;
    auto saving = db_->saveOlmSession(session);
    co_await saving;
    if (calls_.goneAfterSendSaved)
        drain_.reset();
    calls_.sendSaved->complete(true);
}

E2eDrainRun TestE2eInboxDrain::noted()
{
    E2eDrainRun run;
    run.goOn = [] { return true; };
    run.passCommitted = [this](const E2eDrainPass &pass) {
        calls_.reported.append(pass);
        calls_.storedWhenReported.append(messagesFromAlice().size());
    };
    return run;
}

QStringList TestE2eInboxDrain::enqueueMessages(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids.append(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')));
        enqueueSealed(ids.last(), seal(E2eKind::msg, ids.last()));
    }
    return ids;
}

void TestE2eInboxDrain::restartAndDrainTheRest()
{
    // Whatever the store's writer still held is written; nothing else runs on.
    QVERIFY(settle([this] { return db_->activeWriteTxns() == 0; }));
    restartBob();
    for (const OlmSession &stored : sessions()) {
        await(bob_->restoreSession(stored.bareJid, stored.deviceId, stored.sessionPickleEnc, std::nullopt, std::nullopt,
                                   stored.version));
    }
    calls_.goneWhileBuilding.clear();
    calls_.sendWhileBuilding.clear();
    calls_.goneAfterSendSaved = false;
    calls_.heldForTheSend.clear();
    await(drain_->drainPasses(callbacks(), kBob, kBobDevice, noted()));
}

void TestE2eInboxDrain::verifyEachStoredOnce(const QStringList &ids)
{
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    QVERIFY(calls_.placeholder.isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
    QStringList stored;
    for (const ChatMessage &message : messagesFromAlice()) {
        QCOMPARE(message.decryptState, QStringLiteral("ok"));
        stored.append(message.localId);
    }
    QCOMPARE(stored.size(), ids.size() + 1); // and the first message, which set the session up
    for (const QString &id : ids)
        QCOMPARE(stored.count(id), 1);
}

QCoro::Task<> TestE2eInboxDrain::noteControl(E2eEnvelope envelope)
{
    calls_.control.append(envelope.meta.kind);
    calls_.storedWhenCalled.append(messagesFromAlice().size());
    if (calls_.callbackFailsLater)
        throw E2eError(QStringLiteral("control failed later"));
    co_return;
}

QCoro::Task<> TestE2eInboxDrain::noteSignal(E2eEnvelope envelope)
{
    calls_.signal.append(envelope.meta.kind);
    calls_.storedWhenCalled.append(messagesFromAlice().size());
    if (calls_.callbackFailsLater)
        throw E2eError(QStringLiteral("signal failed later"));
    co_return;
}

QCoro::Task<> TestE2eInboxDrain::noteWedged(InboundCiphertext row)
{
    // By now the failure is on the row, or the row is settled.
    const std::optional<InboundCiphertext> stored = pendingRow(row.id);
    calls_.wedgedAttempts.append(stored ? stored->attempts : -1);
    if (calls_.callbackFailsLater)
        throw E2eError(QStringLiteral("recovery failed later"));
    co_return;
}

// ---- pure parts ---------------------------------------------------------------------------------

void TestE2eInboxDrain::dedupeKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("originId");
    QTest::newRow("sender and id") << e2eDedupeKey(kAlice, QStringLiteral("m1")) << "m1";
    QTest::newRow("an id holding a bar: after the last one") << e2eDedupeKey(kAlice, QStringLiteral("a|b")) << "b";
    QTest::newRow("no bar: the whole key") << "m2"
                                           << "m2";
    QTest::newRow("empty id") << e2eDedupeKey(kAlice, QString()) << "";
}

void TestE2eInboxDrain::dedupeKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, originId);
    QCOMPARE(originIdOfDedupeKey(key), originId);
    QCOMPARE(e2eDedupeKey(kAlice, QStringLiteral("m1")), kAlice + QStringLiteral("|m1"));
}

void TestE2eInboxDrain::payloadForDevice_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    const QString open = QStringLiteral("<encrypted xmlns='urn:varnel:e2e:0' sid='1'>");
    const QString close = QStringLiteral("</encrypted>");
    QTest::newRow("this device's payload among others")
        << open + "<payload rid='7' t='1'>AAA</payload><payload rid='202' t='1'>BBB</payload>" + close << true << "BBB"
        << 1;
    QTest::newRow("white space only, then the real one")
        << open + "<payload rid='202' t='1'> \n </payload><payload rid='202' t='0'> CCC\n</payload>" + close << true
        << "CCC" << 0;
    QTest::newRow("text and CDATA joined")
        << open + "<payload rid='202'>A<![CDATA[B]]>C</payload>" + close << true << "ABC" << 0;
    QTest::newRow("type absent or not a number: 0")
        << open + "<payload rid='202' t='x1'>D</payload>" + close << true << "D" << 0;
    QTest::newRow("rid not a number, absent, or another device")
        << open + "<payload rid='202x'>E</payload><payload>F</payload><payload rid='2020'>G</payload>" + close << false
        << "" << 0;
    QTest::newRow("only direct children count")
        << open + "<x><payload rid='202'>H</payload></x><other rid='202'>I</other>" + close << false << "" << 0;
    QTest::newRow("malformed XML") << open + "<payload rid='202'>J</payload>" << false << "" << 0;
    QTest::newRow("only white space") << open + "<payload rid='202'>  </payload>" + close << false << "" << 0;
}

void TestE2eInboxDrain::payloadForDevice()
{
    QFETCH(QString, xml);
    QFETCH(bool, found);
    QFETCH(QString, text);
    QFETCH(int, type);
    const std::optional<E2eRidPayload> payload = extractPayloadForRid(xml, kBobDevice);
    QCOMPARE(payload.has_value(), found);
    if (found)
        QCOMPARE(*payload, (E2eRidPayload{text, type}));
}

void TestE2eInboxDrain::payloadForDeviceAsWritten_data()
{
    // The queue's text in the writer's form (double quotes, escapes), which is read without a
    // parser when it can be, alongside forms that only a parser reads right.
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    const QString open = QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"1\">");
    const QString close = QStringLiteral("</encrypted>");
    QTest::newRow("as written")
        << open + "<payload rid=\"7\" t=\"1\">AAA</payload><payload rid=\"202\" t=\"1\">B+/=</payload>" + close << true
        << "B+/=" << 1;
    QTest::newRow("empty payloads first")
        << open + "<payload rid=\"202\"/><payload rid=\"202\" t=\"0\">\n C \n</payload>" + close << true << "C" << 0;
    QTest::newRow("no payloads") << QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"1\"/>") << false << ""
                                 << 0;
    QTest::newRow("a type that is no number")
        << open + "<payload t=\"1>\" rid=\"202\">D</payload>" + close << true << "D" << 0;
    QTest::newRow("escaped text") << open + "<payload rid=\"202\">E&amp;F&gt;&#13;G</payload>" + close << true
                                  << "E&F>\rG" << 0;
    QTest::newRow("a rid given by a reference")
        << open + "<payload rid=\"&#50;02\">H</payload>" + close << true << "H" << 0;
    QTest::newRow("CDATA") << open + "<payload rid=\"202\"><![CDATA[I]]></payload>" + close << true << "I" << 0;
    QTest::newRow("prefixed payload") << open + "<e:payload xmlns:e=\"x\" rid=\"202\">J</e:payload>" + close << true
                                      << "J" << 0;
    QTest::newRow("white space between payloads")
        << open + "<payload rid=\"7\">K</payload>\n<payload rid=\"202\">L</payload>" + close << true << "L" << 0;
    QTest::newRow("a carriage return in text")
        << open + "<payload rid=\"202\">M\r\nN</payload>" + close << true << "M\nN" << 0;
    QTest::newRow("duplicate attribute") << open + "<payload rid=\"202\" rid=\"7\">O</payload>" + close << false << ""
                                         << 0;
    QTest::newRow("a second root") << open + "<payload rid=\"202\">P</payload>" + close + "<x/>" << false << "" << 0;
    QTest::newRow("another root element")
        << "<encryptedx rid=\"1\"><payload rid=\"202\">Q</payload></encryptedx>" << true << "Q" << 0;
    QTest::newRow("a payload never closed") << open + "<payload rid=\"202\">R" + close << false << "" << 0;
    QTest::newRow("a control character") << open + "<payload rid=\"202\">S\x01</payload>" + close << false << "" << 0;
}

void TestE2eInboxDrain::payloadForDeviceAsWritten()
{
    payloadForDevice();
}

// ---- rows carried to the end --------------------------------------------------------------------

void TestE2eInboxDrain::messageCommittedOnceWithItsSession_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("the only payload") << ""
                                      << "";
    QTest::newRow("white space for this device first")
        << payloadXml(kBobDevice, QStringLiteral("  \n "), 0) + payloadXml(kOtherBobDevice, QStringLiteral("AAAA"), 1)
        << payloadXml(kBobDevice, QStringLiteral("AAAA"), 1);
}

void TestE2eInboxDrain::messageCommittedOnceWithItsSession()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    const Sealed sealed = seal(E2eKind::msg, QStringLiteral("m1"), QStringLiteral("<body>hello</body>"));
    const qint64 id = enqueue(QStringLiteral("m1"),
                              encryptedXml(before + payloadXml(kBobDevice, sealed.message, sealed.type) + after));
    clock_->advance(5000);

    QCOMPARE(pass(), 1);
    QCOMPARE(calls_.built, QStringList{QStringLiteral("m1")});
    QVERIFY(!pendingRow(id));
    const QList<ChatMessage> stored = messagesFromAlice();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().localId, QStringLiteral("m1"));
    QCOMPARE(stored.first().body, QStringLiteral("<body>hello</body>"));
    QCOMPARE(stored.first().decryptState, QStringLiteral("ok"));
    // The session went into the store with the message, stamped now, and restores as the one
    // that decrypted it.
    const QList<OlmSession> kept = sessions();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().bareJid, kAlice);
    QCOMPARE(kept.first().deviceId, kAliceDevice);
    QCOMPARE(kept.first().sessionId, sealed.sessionId);
    QCOMPARE(kept.first().lastUsed, QDateTime::fromMSecsSinceEpoch(clock_->nowMs()));
    QCOMPARE(kept.first().lastDecryptedAt, kept.first().lastUsed);
    auto restorer = await(E2eWorker::spawn(kBobPickleKey));
    QCOMPARE(
        await(restorer->restoreSession(kAlice, kAliceDevice, kept.first().sessionPickleEnc, std::nullopt, std::nullopt))
            .sessionId,
        sealed.sessionId);

    // Nothing is left: a second pass neither builds nor stores anything.
    QCOMPARE(pass(), 0);
    QCOMPARE(calls_.built.size(), 1);
    QCOMPARE(messagesFromAlice().size(), 1);
}

// Bob replies on the session that has just decrypted Alice's message, and stores the session after
// the reply before the message commits with the state it was decrypted in. The store must keep
// the newer state: Alice's next message follows Bob's reply's ratchet, which the older state
// cannot read.
void TestE2eInboxDrain::aSendBeforeTheCommitKeepsItsNewerSession()
{
    const Sealed first = seal(E2eKind::msg, QStringLiteral("m1"));
    enqueueSealed(QStringLiteral("m1"), first);
    calls_.replyWhileBuilding = QStringLiteral("m1");
    QCOMPARE(pass(), 1);
    QVERIFY(!calls_.reply.message.isEmpty());
    QCOMPARE(calls_.reply.sessionId, first.sessionId);
    QCOMPARE(sessions().size(), 1);

    const auto replied =
        await(alice_->decryptInbound(kBob, kBobDevice, bobCurve_, calls_.reply.type, calls_.reply.message));
    QVERIFY(replied);
    QCOMPARE(replied->plaintext, QStringLiteral("reply"));
    const Sealed next = seal(E2eKind::msg, QStringLiteral("m2"), QStringLiteral("<body>after the reply</body>"));
    QCOMPARE(next.type, 1);
    enqueueSealed(QStringLiteral("m2"), next);

    // Bob starts again with the sessions as stored.
    restartBob();
    for (const OlmSession &stored : sessions()) {
        await(bob_->restoreSession(stored.bareJid, stored.deviceId, stored.sessionPickleEnc, std::nullopt, std::nullopt,
                                   stored.version));
    }
    QCOMPARE(pass(), 1);
    const QList<ChatMessage> stored = messagesFromAlice();
    QCOMPARE(stored.size(), 2);
    const auto second = std::find_if(stored.cbegin(), stored.cend(),
                                     [](const ChatMessage &m) { return m.localId == QStringLiteral("m2"); });
    QVERIFY(second != stored.cend());
    QCOMPARE(second->decryptState, QStringLiteral("ok"));
    QCOMPARE(second->body, QStringLiteral("<body>after the reply</body>"));
}

void TestE2eInboxDrain::aSendSavesItsSessionAfterTheRowsDecryptedBeforeIt()
{
    establishSession();
    QVERIFY(!drain_->decryptionsCommitted());
    QStringList ids;
    for (int i = 1; i <= 5; ++i) {
        ids.append(QStringLiteral("m%1").arg(i));
        enqueueSealed(ids.last(), seal(E2eKind::msg, ids.last()));
    }
    calls_.sendWhileBuilding = ids.first();
    QCOMPARE(pass(), 5);
    QVERIFY(sending_);
    await(std::move(*sending_));
    QVERIFY(calls_.sendWaited);
    // Saved earlier, a crash right after the save would have left the rows still pending with a
    // session that can no longer open them.
    QCOMPARE(calls_.storedWhenSendSaved, qsizetype(1 + 5));
    QVERIFY(!drain_->decryptionsCommitted());

    // The stored session is the one after the reply: Alice reads it and Bob reads her answer
    // after starting again.
    QVERIFY(await(alice_->decryptInbound(kBob, kBobDevice, bobCurve_, calls_.reply.type, calls_.reply.message)));
    enqueueSealed(QStringLiteral("m6"), seal(E2eKind::msg, QStringLiteral("m6")));
    restartBob();
    for (const OlmSession &stored : sessions()) {
        await(bob_->restoreSession(stored.bareJid, stored.deviceId, stored.sessionPickleEnc, std::nullopt, std::nullopt,
                                   stored.version));
    }
    QCOMPARE(pass(), 1);
    for (const ChatMessage &message : messagesFromAlice())
        QCOMPARE(message.decryptState, QStringLiteral("ok"));
    QCOMPARE(messagesFromAlice().size(), 1 + 6);
}

void TestE2eInboxDrain::controlEnvelopesCommitTheSessionOnly_data()
{
    QTest::addColumn<E2eKind>("kind");
    QTest::addColumn<QString>("callback"); // which callback takes it
    QTest::addColumn<bool>("throwsAtOnce");
    QTest::addColumn<bool>("failsLater");
    QTest::newRow("edit") << E2eKind::edit << "control" << false << false;
    QTest::newRow("receipt") << E2eKind::receipt << "control" << false << false;
    QTest::newRow("displayed") << E2eKind::displayed << "control" << false << false;
    QTest::newRow("reaction") << E2eKind::reaction << "control" << false << false;
    QTest::newRow("call") << E2eKind::call << "signal" << false << false;
    QTest::newRow("session: no callback") << E2eKind::session << "" << false << false;
    QTest::newRow("control callback throws at once") << E2eKind::receipt << "control" << true << false;
    QTest::newRow("control callback fails later") << E2eKind::reaction << "control" << false << true;
    QTest::newRow("signal callback throws at once") << E2eKind::call << "signal" << true << false;
    QTest::newRow("signal callback fails later") << E2eKind::call << "signal" << false << true;
}

void TestE2eInboxDrain::controlEnvelopesCommitTheSessionOnly()
{
    QFETCH(E2eKind, kind);
    QFETCH(QString, callback);
    QFETCH(bool, throwsAtOnce);
    QFETCH(bool, failsLater);
    calls_.callbackThrowsAtOnce = throwsAtOnce;
    calls_.callbackFailsLater = failsLater;
    const Sealed sealed = seal(kind, QStringLiteral("c1"), QStringLiteral("<received id='m0'/>"));
    const qint64 id = enqueueSealed(QStringLiteral("c1"), sealed, kind != E2eKind::call);

    QCOMPARE(pass(), 1);
    QCOMPARE(calls_.control, callback == QLatin1String("control") ? QList<E2eKind>{kind} : QList<E2eKind>{});
    QCOMPARE(calls_.signal, callback == QLatin1String("signal") ? QList<E2eKind>{kind} : QList<E2eKind>{});
    QVERIFY(calls_.built.isEmpty());
    QVERIFY(messagesFromAlice().isEmpty());
    QVERIFY(!pendingRow(id));
    const QList<OlmSession> kept = sessions();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().sessionId, sealed.sessionId);
    QVERIFY(!kept.first().sessionPickleEnc.isEmpty());
}

void TestE2eInboxDrain::controlsSeeTheMessagesBeforeThem_data()
{
    QTest::addColumn<E2eKind>("kind");
    QTest::newRow("edit") << E2eKind::edit;
    QTest::newRow("reaction") << E2eKind::reaction;
    QTest::newRow("receipt") << E2eKind::receipt;
    QTest::newRow("call") << E2eKind::call;
}

void TestE2eInboxDrain::controlsSeeTheMessagesBeforeThem()
{
    // An edit or a reaction right behind its message, in the same pass, finds the message stored.
    QFETCH(E2eKind, kind);
    const Sealed first = seal(E2eKind::msg, QStringLiteral("m1"), QStringLiteral("<body>hello</body>"));
    enqueueSealed(QStringLiteral("m1"), first);
    const Sealed second = seal(E2eKind::msg, QStringLiteral("m2"), QStringLiteral("<body>again</body>"));
    enqueueSealed(QStringLiteral("m2"), second);
    const Sealed control = seal(kind, QStringLiteral("c1"), QStringLiteral("<received id='m2'/>"));
    enqueueSealed(QStringLiteral("c1"), control, kind != E2eKind::call);

    QCOMPARE(pass(), 3);
    QCOMPARE(calls_.storedWhenCalled, QList<qsizetype>{2});
    QCOMPARE(messagesFromAlice().size(), 2);
}

void TestE2eInboxDrain::nothingForThisDevice_data()
{
    QTest::addColumn<bool>("isControl");
    QTest::newRow("a message for other devices: a placeholder") << false;
    QTest::newRow("a receipt for other devices: no trace") << true;
}

void TestE2eInboxDrain::nothingForThisDevice()
{
    QFETCH(bool, isControl);
    const qint64 id = enqueue(QStringLiteral("m1"),
                              encryptedXml(payloadXml(kOtherBobDevice, QStringLiteral("AAAA"), 1) +
                                           payloadXml(kBobDevice, QStringLiteral(" "), 1)),
                              isControl);

    QCOMPARE(pass(), isControl ? 0 : 1);
    QVERIFY(!pendingRow(id));
    const QList<ChatMessage> stored = messagesFromAlice();
    if (isControl) {
        QVERIFY(calls_.placeholder.isEmpty());
        QVERIFY(stored.isEmpty());
    } else {
        QCOMPARE(calls_.placeholder, QStringList{QStringLiteral("notForThisDevice")});
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().localId, QStringLiteral("m1"));
        QCOMPARE(stored.first().decryptState, QStringLiteral("notForThisDevice"));
    }
    QVERIFY(sessions().isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
}

// ---- rows that fail ---------------------------------------------------------------------------------

void TestE2eInboxDrain::failuresGiveUpOnTheThirdPass_data()
{
    QTest::addColumn<bool>("undecryptable"); // else it decrypts to a malformed envelope
    QTest::addColumn<bool>("isControl");
    QTest::addColumn<bool>("recoveryThrowsAtOnce");
    QTest::addColumn<bool>("recoveryFailsLater");
    QTest::newRow("no session decrypts") << true << false << false << false;
    QTest::newRow("no session decrypts a control row") << true << true << false << false;
    QTest::newRow("no session decrypts, the recovery throws at once") << true << false << true << false;
    QTest::newRow("no session decrypts, the recovery fails later") << true << false << false << true;
    QTest::newRow("a malformed envelope, decrypted afresh after each restart") << false << false << false << false;
    QTest::newRow("a malformed control envelope, decrypted afresh after each restart")
        << false << true << false << false;
}

void TestE2eInboxDrain::failuresGiveUpOnTheThirdPass()
{
    QFETCH(bool, undecryptable);
    QFETCH(bool, isControl);
    QFETCH(bool, recoveryThrowsAtOnce);
    QFETCH(bool, recoveryFailsLater);
    calls_.callbackThrowsAtOnce = recoveryThrowsAtOnce;
    calls_.callbackFailsLater = recoveryFailsLater;
    const QString malformed = QStringLiteral("<envelope><meta");
    QString reason = QStringLiteral("no session could decrypt (wedged)");
    qint64 id = 0;
    if (undecryptable) {
        // Well-formed ciphertext that no session of Alice's device opens.
        id = enqueue(QStringLiteral("m1"), encryptedXml(payloadXml(kBobDevice, QStringLiteral("AAAA"), 1)), isControl);
    } else {
        try {
            parseEnvelope(malformed);
            QFAIL("the envelope must not parse");
        } catch (const E2eFormatError &e) {
            reason = QStringLiteral("drain error: ") + e.message();
        }
        id = enqueueSealed(QStringLiteral("m1"), sealText(malformed), isControl);
    }

    for (qint64 attempt = 1; attempt <= 3; ++attempt) {
        // A pre-key message decrypts once per run of the worker: Bob restarts between passes.
        if (!undecryptable && attempt > 1)
            restartBob();
        QCOMPARE(pass(), 0);
        if (attempt == 3)
            break;
        const std::optional<InboundCiphertext> row = pendingRow(id);
        QVERIFY(row);
        QCOMPARE(row->attempts, attempt);
        QCOMPARE(row->failedReason, std::optional<QString>(reason));
        QVERIFY(messagesFromAlice().isEmpty());
    }

    // The third failure gives up: a placeholder, or nothing at all for a control row.
    QVERIFY(!pendingRow(id));
    const QList<ChatMessage> stored = messagesFromAlice();
    if (isControl) {
        QVERIFY(stored.isEmpty());
        QVERIFY(calls_.placeholder.isEmpty());
    } else {
        QCOMPARE(calls_.placeholder, QStringList{QStringLiteral("failed")});
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().decryptState, QStringLiteral("failed"));
        QCOMPARE(stored.first().localId, QStringLiteral("m1"));
    }
    QVERIFY(sessions().isEmpty());
    // Every failed decryption starts the recovery once its outcome is written (the third one
    // after the row was given up); other failures do not.
    QVERIFY(settle());
    QCOMPARE(calls_.wedgedAttempts, undecryptable ? QList<qint64>({1, 2, -1}) : QList<qint64>());
}

void TestE2eInboxDrain::envelopeCheck_data()
{
    QTest::addColumn<QString>("metaId");
    QTest::addColumn<QString>("metaFrom");
    QTest::addColumn<QString>("metaTo");
    QTest::addColumn<QString>("rowTo");
    QTest::addColumn<QString>("reason"); // "" when the check passes
    QTest::newRow("meta id is not the origin id") << "m2" << kAlice << kBob << kBob << "meta/@id != outer origin-id";
    QTest::newRow("meta from is somebody else") << "m1" << kCarol << kBob << kBob << "meta/@from mismatch";
    QTest::newRow("meta to is somebody else") << "m1" << kAlice << kCarol << kBob << "meta/@to mismatch";
    QTest::newRow("empty to: checked against the own bare JID") << "m1" << kAlice << kBob << ""
                                                                << "";
    QTest::newRow("empty to, meta to somebody else") << "m1" << kAlice << kCarol << ""
                                                     << "meta/@to mismatch";
}

void TestE2eInboxDrain::envelopeCheck()
{
    QFETCH(QString, metaId);
    QFETCH(QString, metaFrom);
    QFETCH(QString, metaTo);
    QFETCH(QString, rowTo);
    QFETCH(QString, reason);
    const Sealed sealed = seal(E2eKind::msg, metaId, QStringLiteral("<body>x</body>"), metaTo, metaFrom);
    const qint64 id =
        enqueue(QStringLiteral("m1"), encryptedXml(payloadXml(kBobDevice, sealed.message, sealed.type)), false, rowTo);

    QCOMPARE(pass(), reason.isEmpty() ? 1 : 0);
    if (reason.isEmpty()) {
        QCOMPARE(messagesFromAlice().size(), 1);
        QVERIFY(!pendingRow(id));
        return;
    }
    const std::optional<InboundCiphertext> row = pendingRow(id);
    QVERIFY(row);
    QCOMPARE(row->attempts, 1);
    QCOMPARE(row->failedReason, std::optional<QString>(QStringLiteral("envelope check failed: ") + reason));
    QVERIFY(calls_.built.isEmpty());
    QVERIFY(messagesFromAlice().isEmpty());
    QVERIFY(sessions().isEmpty());
}

void TestE2eInboxDrain::drainErrors_data()
{
    QTest::addColumn<QString>("plaintext");
    QTest::addColumn<QString>("buildFails");
    QTest::newRow("malformed envelope") << "<envelope><meta"
                                        << "";
    QTest::newRow("not an envelope") << "<message/>"
                                     << "";
    QTest::newRow("unsupported version") << "<envelope v='2'><meta id='m1'/></envelope>"
                                         << "";
    QTest::newRow("the message cannot be built")
        << buildEnvelope(QStringLiteral("<body/>"), kAlice, QStringLiteral("m1"), E2eKind::msg, kBob, 1)
        << "E2E: inner content did not parse";
}

void TestE2eInboxDrain::drainErrors()
{
    QFETCH(QString, plaintext);
    QFETCH(QString, buildFails);
    if (!buildFails.isEmpty())
        calls_.buildFails.insert(QStringLiteral("m1"), buildFails);
    QString expected = buildFails;
    if (expected.isEmpty()) {
        try {
            parseEnvelope(plaintext);
            QFAIL("the envelope must not parse");
        } catch (const E2eFormatError &e) {
            expected = e.message();
        }
    }
    const qint64 id = enqueueSealed(QStringLiteral("m1"), sealText(plaintext));
    const qint64 next = enqueueSealed(QStringLiteral("m2"), seal(E2eKind::msg, QStringLiteral("m2")));

    // The failure is recorded on its row, and the next row is handled all the same.
    QCOMPARE(pass(), 1);
    const std::optional<InboundCiphertext> row = pendingRow(id);
    QVERIFY(row);
    QCOMPARE(row->attempts, 1);
    QCOMPARE(row->failedReason, std::optional<QString>(QStringLiteral("drain error: ") + expected));
    QVERIFY(!pendingRow(next));
    QVERIFY(calls_.wedgedAttempts.isEmpty());
}

// ---- passes -------------------------------------------------------------------------------------

void TestE2eInboxDrain::passTakesFortyRows()
{
    for (int i = 0; i < 45; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(enqueueSealed(id, seal(E2eKind::msg, id)) != 0);
    }
    QCOMPARE(pass(), 40);
    QList<ChatMessage> stored = messagesFromAlice();
    QCOMPARE(stored.size(), 40);
    // The oldest went first.
    QCOMPARE(stored.last().localId, QStringLiteral("m00"));
    QCOMPARE(stored.first().localId, QStringLiteral("m39"));
    QCOMPARE(await(db_->getPendingInbound()).size(), 5);
    QCOMPARE(pass(), 5);
    QCOMPARE(messagesFromAlice().size(), 45);
    QCOMPARE(pass(), 0);
}

// The caller reads what it needs of a page's rows at once: each page is handed over once, its
// rows the pass has not met in the store's order, before any of them is decrypted and built.
void TestE2eInboxDrain::eachPageIsAnnouncedBeforeItsRowsAreBuilt()
{
    for (int i = 0; i < 45; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(enqueueSealed(id, seal(E2eKind::msg, id)) != 0);
    }
    QList<QStringList> pages;
    QList<int> builtBefore;
    E2eDrainCallbacks withPages = callbacks();
    withPages.pageRead = [&](QList<InboundCiphertext> rows) -> QCoro::Task<> {
        QStringList ids;
        for (const InboundCiphertext &row : rows)
            ids.append(originIdOfDedupeKey(row.dedupeKey));
        pages.append(ids);
        builtBefore.append(int(calls_.built.size()));
        co_return;
    };
    QCOMPARE(await(drain_->drain(withPages, kBob, kBobDevice)).handled, 40);
    QCOMPARE(await(drain_->drain(withPages, kBob, kBobDevice)).handled, 5);
    QCOMPARE(pages.size(), 2);
    QStringList first;
    for (int i = 0; i < 40; ++i)
        first.append(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(pages.at(0), first);
    QCOMPARE(pages.at(1), (QStringList{"m40", "m41", "m42", "m43", "m44"}));
    QCOMPARE(builtBefore, (QList<int>{0, 40}));
    QCOMPARE(calls_.built.size(), 45);
}

void TestE2eInboxDrain::fullPassSaysWhetherMoreMayWait_data()
{
    QTest::addColumn<bool>("dropped"); // else no session decrypts them
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("more");
    QTest::newRow("a full pass of receipts for other devices") << true << 41 << true;
    QTest::newRow("receipts for other devices, all in one pass") << true << 39 << false;
    // Rows that fail wait for the next arrival instead of being retried at once.
    QTest::newRow("a full pass of rows that fail") << false << 41 << false;
}

void TestE2eInboxDrain::fullPassSaysWhetherMoreMayWait()
{
    QFETCH(bool, dropped);
    QFETCH(int, rows);
    QFETCH(bool, more);
    const qint64 rid = dropped ? kOtherBobDevice : kBobDevice;
    for (int i = 0; i < rows; ++i)
        enqueue(QStringLiteral("r%1").arg(i), encryptedXml(payloadXml(rid, QStringLiteral("AAAA"), 1)), dropped);

    const E2eDrainPass first = await(drain_->drain(callbacks(), kBob, kBobDevice));
    QCOMPARE(first.handled, 0);
    QCOMPARE(first.more, more);
    // A page of the queue holds at most 40 rows.
    const int left = dropped ? std::max(rows - 40, 0) : rows;
    QCOMPARE(await(db_->getPendingInbound()).size(), std::min(left, 40));
}

void TestE2eInboxDrain::stuckRowsDoNotHoldNewerRowsBack_data()
{
    QTest::addColumn<bool>("unverified"); // else the envelope check fails
    QTest::addColumn<bool>("triedBefore");
    QTest::newRow("unverified sender device, first pass") << true << false;
    QTest::newRow("unverified sender device, tried in an earlier pass") << true << true;
    QTest::newRow("envelope check fails, first pass") << false << false;
    QTest::newRow("envelope check fails, tried in an earlier pass") << false << true;
}

void TestE2eInboxDrain::stuckRowsDoNotHoldNewerRowsBack()
{
    QFETCH(bool, unverified);
    QFETCH(bool, triedBefore);
    QList<qint64> stuck;
    for (int i = 0; i < 40; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        if (unverified) {
            stuck.append(
                enqueue(id, encryptedXml(payloadXml(kBobDevice, QStringLiteral("AAAA"), 1)), false, kBob, 555));
        } else {
            const Sealed sealed = seal(E2eKind::msg, QStringLiteral("other"));
            stuck.append(enqueueSealed(id, sealed));
        }
    }
    if (triedBefore)
        QCOMPARE(pass(), 0);
    const qint64 good = enqueueSealed(QStringLiteral("good"), seal(E2eKind::msg, QStringLiteral("good")));
    QVERIFY(good != 0);

    QCOMPARE(pass(), 1);
    QVERIFY(!pendingRow(good));
    QCOMPARE(calls_.built.last(), QStringLiteral("good"));
    QCOMPARE(messagesFromAlice().size(), 1);
    if (unverified) {
        for (qint64 id : stuck) {
            const std::optional<InboundCiphertext> row = pendingRow(id);
            QVERIFY(row);
            QCOMPARE(row->failedReason, std::optional<QString>(kUnverified));
            QCOMPARE(row->attempts, triedBefore ? 2 : 1);
        }
    }
}

void TestE2eInboxDrain::rowsDecryptInTheOrderSent_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("cameLive"); // the newest ones, delivered live before the catch-up's pages
    // A session keeps the keys of at most 40 skipped messages: the newest of a page of 50 taken
    // first would lose the oldest ones for good.
    QTest::newRow("archive pages served newest first") << 50 << 0;
    QTest::newRow("the newest came live before the archive's pages") << 60 << 15;
    QTest::newRow("an offline store delivered them all before the archive's pages") << 60 << 60;
}

void TestE2eInboxDrain::rowsDecryptInTheOrderSent()
{
    QFETCH(int, sent);
    QFETCH(int, cameLive);
    establishSession();
    QVector<Sealed> sealed;
    QStringList ids;
    for (int i = 0; i < sent; ++i) {
        ids.append(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
        sealed.append(seal(E2eKind::msg, ids.last()));
        QCOMPARE(sealed.last().type, 1);
    }
    // All within one second of the server's clock, as a burst is.
    const qint64 second = 1'700'000'000'000;
    const auto row = [&](int i, qint64 serverOrder, qint64 arrivalSeq) {
        InboundCiphertext r;
        r.dedupeKey = e2eDedupeKey(kAlice, ids[i]);
        r.fromJid = kAlice;
        r.senderDeviceId = kAliceDevice;
        r.toJid = kBob;
        r.encryptedXml = encryptedXml(payloadXml(kBobDevice, sealed[i].message, sealed[i].type));
        r.serverOrder = serverOrder;
        r.arrivalSeq = arrivalSeq;
        return r;
    };
    ArrivalCounter &arrivals = db_->arrivals();
    // Live copies come in the order sent, stamped by this machine's clock.
    for (int i = sent - cameLive; i < sent; ++i)
        QVERIFY(await(db_->enqueueInboundCiphertext(row(i, second + 300 + i, arrivals.next()))));
    // A forward walk's pages, each served newest first and numbered from its end.
    constexpr int kPage = 50;
    for (int first = 0; first < sent; first += kPage) {
        const qint64 base = arrivals.reserve(kPage);
        const int last = std::min(first + kPage, sent) - 1;
        for (int i = last, taken = 0; i >= first; --i, ++taken)
            await(db_->enqueueInboundCiphertext(row(i, second, base + kPage - 1 - taken), true));
    }

    for (int passes = 0; passes < 10 && pass() > 0; ++passes) {
    }
    QCOMPARE(calls_.built, ids);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    QVERIFY(calls_.placeholder.isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
    const QList<ChatMessage> stored = messagesFromAlice();
    QCOMPARE(stored.size(), sent + 1);
    for (const ChatMessage &message : stored)
        QCOMPARE(message.decryptState, QStringLiteral("ok"));
}

void TestE2eInboxDrain::rowsOfADeviceVerifiedLateGoFirst()
{
    establishSession();
    const QList<PeerDevice> verified = await(db_->getActivePeerDevices(kAlice));
    QCOMPARE(verified.size(), 1);
    // Alice's device list is not verified while 45 of her messages come in.
    PeerDevice unverified = verified.first();
    unverified.active = false;
    await(db_->savePeerDevices(kAlice, {unverified}));
    QStringList ids;
    for (int i = 0; i < 45; ++i) {
        ids.append(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(enqueueSealed(ids.last(), seal(E2eKind::msg, ids.last())) != 0);
    }
    QCOMPARE(pass(), 0);
    QCOMPARE(pendingRow(await(db_->getPendingInbound()).first().id)->failedReason, std::optional<QString>(kUnverified));

    // Her list checks out, and she writes on.
    await(db_->savePeerDevices(kAlice, verified));
    ids.append(QStringLiteral("m45"));
    enqueueSealed(ids.last(), seal(E2eKind::msg, ids.last()));
    for (int passes = 0; passes < 10 && pass() > 0; ++passes) {
    }
    QCOMPARE(calls_.built, ids);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
}

void TestE2eInboxDrain::drainGoneMidPass_data()
{
    QTest::addColumn<bool>("firstUnverified"); // the first row waits on the store, else on the worker
    QTest::addColumn<bool>("stopWorker");      // else the drain is destroyed
    QTest::newRow("destroyed while the worker decrypts") << false << false;
    QTest::newRow("destroyed while the store writes") << true << false;
    QTest::newRow("worker stopped while it decrypts") << false << true;
}

void TestE2eInboxDrain::drainGoneMidPass()
{
    QFETCH(bool, firstUnverified);
    QFETCH(bool, stopWorker);
    const qint64 first =
        firstUnverified ? enqueue(QStringLiteral("m0"), encryptedXml(payloadXml(kBobDevice, QStringLiteral("AAAA"), 1)),
                                  false, kBob, 555)
                        : enqueueSealed(QStringLiteral("m0"), seal(E2eKind::msg, QStringLiteral("m0")));
    const qint64 second = enqueueSealed(QStringLiteral("m1"), seal(E2eKind::msg, QStringLiteral("m1")));

    // The pass runs until its first real wait, and the drain goes away there.
    QCoro::Task<E2eDrainPass> running = drain_->drain(callbacks(), kBob, kBobDevice);
    QVERIFY(!running.isReady());
    // A send waiting for the page's commits is let go however the pass ends.
    const std::shared_ptr<sorvo::Completion<bool>> committed = drain_->decryptionsCommitted();
    QVERIFY(committed);
    if (stopWorker)
        bob_->stop();
    else
        drain_.reset();
    QCOMPARE(await(running).handled, 0);
    QVERIFY(settle([this] { return db_->activeWriteTxns() == 0; }));
    QVERIFY(committed->isDone());

    // Nothing ran after that: no callback, no decryption committed, the second row untouched.
    QVERIFY(calls_.built.isEmpty());
    QVERIFY(calls_.placeholder.isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
    QVERIFY(messagesFromAlice().isEmpty());
    QVERIFY(sessions().isEmpty());
    QCOMPARE(pendingRow(first)->attempts, firstUnverified ? 1 : 0);
    QCOMPARE(pendingRow(second)->attempts, 0);
}

// ---- runs of passes -----------------------------------------------------------------------------

void TestE2eInboxDrain::passesRunBackToBack()
{
    establishSession();
    const QStringList ids = enqueueMessages(100);
    await(drain_->drainPasses(callbacks(), kBob, kBobDevice, noted()));

    // Three passes as drain() would take them, each reported once its rows are stored, and a
    // fourth that finds nothing and ends the run.
    QCOMPARE(calls_.reported.size(), 4);
    const QList<int> handled = {40, 40, 20, 0};
    const QList<bool> more = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(calls_.reported.at(i).handled, handled.at(i));
        QCOMPARE(calls_.reported.at(i).more, more.at(i));
    }
    QVERIFY(calls_.storedWhenReported.at(0) >= 1 + 40);
    QVERIFY(calls_.storedWhenReported.at(1) >= 1 + 80);
    QCOMPARE(calls_.storedWhenReported.at(2), qsizetype(1 + 100));
    QCOMPARE(calls_.built, ids);
    verifyEachStoredOnce(ids);
    QVERIFY(!drain_->decryptionsCommitted());
}

// A run goes on from pass to pass without waiting for the commits in between: a send that waited
// for all of its decryptions would wait for the whole run. It waits for the rows decrypted before
// it, and a restart right after its save still decrypts every row once.
void TestE2eInboxDrain::aSendDuringARunWaitsOnlyForTheRowsDecryptedBeforeIt()
{
    establishSession();
    const QStringList ids = enqueueMessages(200);
    calls_.sendWhileBuilding = ids.at(5);
    // By the time the first pass's rows are committed the second pass has its decryptions asked;
    // it builds nothing until the send has saved. A send that waited for those rows too, or for
    // anything the run commits after them, would never save.
    calls_.heldForTheSend = ids.at(40);
    calls_.goneAfterSendSaved = true;
    QCoro::Task<> running = drain_->drainPasses(callbacks(), kBob, kBobDevice, noted());
    const bool saved = waitUntil([this] { return sending_ && sending_->isReady(); });
    // Let a run that waits in vain go on, so that it ends.
    calls_.sendSaved->complete(true);
    await(running);
    QVERIFY(saved);
    QVERIFY(calls_.sendWaited);
    // The first pass's 40 rows were asked for before the send's encryption, the rest after it.
    QCOMPARE(calls_.storedWhenSendSaved, qsizetype(1 + 40));
    QVERIFY(calls_.reportedWhenSendSaved <= 1);
    QVERIFY(!drain_);

    // Alice reads the reply, and answers it after the rest of her messages.
    QVERIFY(await(alice_->decryptInbound(kBob, kBobDevice, bobCurve_, calls_.reply.type, calls_.reply.message)));
    QStringList all = ids;
    all.append(QStringLiteral("after"));
    enqueueSealed(all.last(), seal(E2eKind::msg, all.last()));
    restartAndDrainTheRest();
    verifyEachStoredOnce(all);
}

void TestE2eInboxDrain::aRestartMidRunDecryptsEveryRowOnce_data()
{
    QTest::addColumn<int>("goneAt"); // the message being built then
    QTest::addColumn<bool>("workerStops");
    QTest::newRow("gone while the second pass builds, the first one's commits on their way") << 41 << false;
    QTest::newRow("the worker stopped while the second pass decrypts") << 41 << true;
    QTest::newRow("gone at the last row of the first pass") << 39 << false;
    QTest::newRow("gone in the third pass") << 95 << false;
}

void TestE2eInboxDrain::aRestartMidRunDecryptsEveryRowOnce()
{
    QFETCH(int, goneAt);
    QFETCH(bool, workerStops);
    establishSession();
    const QStringList ids = enqueueMessages(120);
    calls_.goneWhileBuilding = ids.at(goneAt);
    calls_.workerStops = workerStops;
    QCoro::Task<> running = drain_->drainPasses(callbacks(), kBob, kBobDevice, noted());
    await(running);
    QVERIFY(calls_.built.contains(ids.at(goneAt)));
    QVERIFY(messagesFromAlice().size() < 1 + ids.size());

    restartAndDrainTheRest();
    verifyEachStoredOnce(ids);
}

void TestE2eInboxDrain::aRowThatFailedAfterItsDecryptionReadsNextTime_data()
{
    QTest::addColumn<E2eKind>("kind");
    QTest::addColumn<bool>("buildFails");
    QTest::addColumn<QString>("refusal"); // a trigger on the store that refuses the row's commit
    const QString messageRefused = "CREATE TRIGGER refuse BEFORE INSERT ON ChatMessage WHEN NEW.localId = 'x1' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    const QString markRefused = "CREATE TRIGGER refuse BEFORE UPDATE ON InboundCiphertext WHEN NEW.processed = 1 "
                                "AND NEW.dedupeKey LIKE '%|x1' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    QTest::newRow("the message could not be built") << E2eKind::msg << true << QString();
    QTest::newRow("the message's commit failed") << E2eKind::msg << false << messageRefused;
    QTest::newRow("a reaction's session commit failed") << E2eKind::reaction << false << markRefused;
    QTest::newRow("a session message's commit failed") << E2eKind::session << false << markRefused;
}

// A row's step fails once it has been decrypted (a store write or a read that the message needs
// fails for a moment). The worker's session is past the row's message by then: the next pass
// reads it from the decryption it kept, where asking the worker again would find the session
// unable to open it, call the row wedged and in the end give it up.
void TestE2eInboxDrain::aRowThatFailedAfterItsDecryptionReadsNextTime()
{
    QFETCH(E2eKind, kind);
    QFETCH(bool, buildFails);
    QFETCH(QString, refusal);
    establishSession();
    const bool control = kind != E2eKind::msg;
    const qint64 id = enqueueSealed(QStringLiteral("x1"), seal(kind, QStringLiteral("x1")), control);
    enqueueSealed(QStringLiteral("x2"), seal(E2eKind::msg, QStringLiteral("x2")));
    if (buildFails)
        calls_.buildFailsOnce = QStringLiteral("x1");
    if (!refusal.isEmpty())
        onStoreFile(refusal.toUtf8().constData());

    pass();
    const std::optional<InboundCiphertext> failed = pendingRow(id);
    QVERIFY(failed);
    QCOMPARE(failed->attempts, 1);
    QVERIFY(failed->failedReason.value_or(QString()).startsWith(QStringLiteral("drain error: ")));
    if (!refusal.isEmpty())
        onStoreFile("DROP TRIGGER refuse;");

    QCOMPARE(pass(), 1);
    QVERIFY(await(db_->getPendingInbound()).isEmpty());
    QVERIFY(calls_.wedgedAttempts.isEmpty());
    QVERIFY(calls_.placeholder.isEmpty());
    QStringList stored;
    for (const ChatMessage &message : messagesFromAlice()) {
        QCOMPARE(message.decryptState, QStringLiteral("ok"));
        stored.prepend(message.localId + QLatin1Char(':') + message.body);
    }
    QStringList expected{QStringLiteral("hello:<body>hi</body>"), QStringLiteral("x2:<body>hi</body>")};
    if (!control)
        expected.append(QStringLiteral("x1:<body>hi</body>"));
    stored.sort();
    expected.sort();
    QCOMPARE(stored, expected);
    if (kind == E2eKind::reaction)
        QCOMPARE(calls_.control, (QList<E2eKind>{E2eKind::reaction, E2eKind::reaction}));
}

// A run ends in an error while the decryptions of its next pass are asked (the report of the
// pass before fails): the worker decrypts those rows all the same, and the next run reads them
// from what it kept.
void TestE2eInboxDrain::aRunThatFailsKeepsWhatItDecryptedAhead()
{
    establishSession();
    // Three passes: the third one's five rows are asked as the first one's report comes.
    const QStringList ids = enqueueMessages(85);
    E2eDrainRun failing = noted();
    failing.passCommitted = [](const E2eDrainPass &) { throw std::runtime_error("the report failed"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(drain_->drainPasses(callbacks(), kBob, kBobDevice, failing)));
    QCOMPARE(await(db_->getPendingInbound()).size(), 5);

    await(drain_->drainPasses(callbacks(), kBob, kBobDevice, noted()));
    verifyEachStoredOnce(ids);
}

QTEST_GUILESS_MAIN(TestE2eInboxDrain)
#include "test_e2e_inbox_drain.moc"

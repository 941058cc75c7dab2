// Conversation deletion sync on a real store with scripted raw IQ replies.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"

#include "varnel/service/archive/deletion_sync.h"

#include "sorvo/xml/xml_parser.h"
#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kMe = QStringLiteral("me@home.example");
const QString kAnna = QStringLiteral("anna@home.example");
const QString kBob = QStringLiteral("bob@home.example");
const QString kInbox = QStringLiteral("feedback@home.example");
const QString kNs = QStringLiteral("urn:yourapp:conversation-delete:1");

// Each test drives DeletionSync against a real store in its own temporary directory, with no
// server. The Link callbacks stand in for the connection: they record requests in sent_ and wipes
// in wiped_, and answer from reply_. They read reply_ and sessionReady_ when called, so a test
// sets both before it starts an operation.
class DeletionSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Nothing in these tests advances the clock, so a mark's time can be compared exactly with
    // nowMs(). The store gets a pointer to it, so it is declared before db_ and is destroyed after
    // it.
    ManualClock clock_{1700000000000};
    std::unique_ptr<ChatDatabase> db_;
    std::unique_ptr<DeletionSync> sync_;
    bool sessionReady_ = true;
    QStringList sent_;
    std::optional<QString> reply_; // %1 is the request's id
    QStringList wiped_;

    void build()
    {
        DeletionSync::Link link;
        link.sessionReady = [this] { return sessionReady_; };
        // This is a coroutine, so xml and id are taken by value and live in its frame across a
        // suspension. The request is recorded before reply_ is looked at: one that gets no answer
        // still counts as sent.
        link.rawIq = [this](QString xml, QString id) -> QCoro::Task<std::optional<sorvo::XmlElement>> {
            sent_.append(xml);
            if (!reply_)
                co_return std::nullopt;
            // Filling %1 with the id passed in makes the canned reply answer this very request,
            // whatever id was generated for it.
            co_return sorvo::parseXmlDocument(reply_->arg(id));
        };
        link.conversationWiped = [this](const QString &peer) { wiped_.append(peer); };
        sync_ = std::make_unique<DeletionSync>(*db_, clock_, kMe, std::move(link));
    }

    void storeMessage(const QString &peer)
    {
        // The id is built from the peer, so storing one message for Anna and one for Bob gives two
        // different ids.
        await(db_->upsertMessage(received(peer, peer + QStringLiteral("-m"), QStringLiteral("hi"), 100)));
    }

private slots:
    void init()
    {
        // QTest runs init() before each test function and again before each data row, all on one
        // test object. Whatever a row changed in the members has to be put back here.
        dir_ = std::make_unique<QTemporaryDir>();
        ChatDatabase::Options options;
        options.clock = &clock_;
        db_ = await(ChatDatabase::open(dir_->path(), QStringLiteral("acct"), options));
        sessionReady_ = true;
        sent_.clear();
        reply_.reset();
        wiped_.clear();
        build();
    }

    void cleanup()
    {
        // Teardown goes against the order of construction: the sync was built on *db_, so it goes
        // first, and the store is closed before the directory holding its files is removed.
        sync_.reset();
        await(db_->close());
        db_.reset();
        dir_.reset();
    }

    // An id may be a pair joined by "|" or a single JID. In a pair, the half that is not the own
    // account is the peer, on whichever side it stands. The fallback decides only when the id is
    // the own JID alone, as in the last row, where Bob comes from the fallback.
    void peerOfAConversationId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("peer");
        QTest::newRow("own JID first, peer second") << kMe + "|" + kAnna << kMe << kAnna;
        QTest::newRow("peer first, own JID second") << kAnna + "|" + kMe << kMe << kAnna;
        QTest::newRow("own JID twice gives the own JID") << kMe + "|" + kMe << kMe << kMe;
        QTest::newRow("a bare JID is normalised") << QStringLiteral("Anna@home.example/phone") << kMe << kAnna;
        QTest::newRow("the own JID falls back to the notification's peer") << kMe << kBob << kBob;
    }

    void peerOfAConversationId()
    {
        QFETCH(QString, id);
        QFETCH(QString, fallback);
        QFETCH(QString, peer);
        QCOMPARE(sync_->conversationPeerFromDeleted(id, fallback), peer);
    }

    // The whole path of a successful delete: the request goes to the own account, the messages go
    // from the store, the mark gets the local time and the server's revision, and the wipe is
    // reported once.
    void deleteWipesLocallyAndKeepsTheServerRevision()
    {
        storeMessage(kAnna);
        // The namespace goes in with replace() because arg() fills the lowest-numbered marker
        // first. It would put the namespace into %1, which has to stay free for the request's id.
        reply_ = QStringLiteral("<iq type='result' id='%1'><conversation-deleted xmlns='%2' revision='7'/></iq>")
                     .replace(QStringLiteral("%2"), kNs);
        await(sync_->deleteConversation(QStringLiteral("anna")));
        QCOMPARE(sent_.size(), 1);
        const sorvo::XmlElement iq = sorvo::parseXmlDocument(sent_.first());
        QCOMPARE(iq.attributeValue(u"type"), QStringLiteral("set"));
        QCOMPARE(iq.attributeValue(u"to"), kMe);
        QCOMPARE(iq.childElements().value(0)->attributeValue(u"conversation-id"), kAnna);
        QCOMPARE(iq.childElements().value(0)->attributeValue(u"scope"), QStringLiteral("both"));
        QVERIFY(await(db_->getMessages(kAnna, 10)).isEmpty());
        const auto mark = await(db_->getConversationDeleted(kAnna));
        QVERIFY(mark);
        QCOMPARE(mark->at, clock_.nowMs());
        QCOMPARE(mark->rev, std::optional<qint64>(7));
        QCOMPARE(wiped_, QStringList{kAnna});
    }

    // The local wipe must not depend on the server: with silence, an error or no session, the
    // messages still go and the mark is still set.
    void deleteWithoutUsableReplyKeepsTheLocalWipe_data()
    {
        QTest::addColumn<std::optional<QString>>("reply");
        QTest::addColumn<bool>("session");
        QTest::newRow("no reply") << std::optional<QString>() << true;
        QTest::newRow("error reply") << std::optional<QString>(
                                            QStringLiteral("<iq type='error' id='%1'><error type='cancel'/></iq>"))
                                     << true;
        QTest::newRow("no session: nothing sent") << std::optional<QString>() << false;
    }

    void deleteWithoutUsableReplyKeepsTheLocalWipe()
    {
        QFETCH(std::optional<QString>, reply);
        QFETCH(bool, session);
        storeMessage(kAnna);
        reply_ = reply;
        sessionReady_ = session;
        await(sync_->deleteConversation(kAnna));
        QCOMPARE(sent_.size(), session ? 1 : 0);
        QVERIFY(await(db_->getMessages(kAnna, 10)).isEmpty());
        const auto mark = await(db_->getConversationDeleted(kAnna));
        QVERIFY(mark);
        // The revision stays empty, not 0, because only a server reply supplies one. A sync entry
        // without a revision is a different case and gives 0.
        QCOMPARE(mark->rev, std::optional<qint64>());
    }

    // The session is ready here, so the missing request comes from the conversation being the own
    // one. The local mark is set all the same.
    void deletingTheOwnConversationSendsNothing()
    {
        await(sync_->deleteConversation(kMe));
        QVERIFY(sent_.isEmpty());
        QVERIFY(await(db_->isConversationDeleted(kMe)));
    }

    void syncAppliesTheServerList()
    {
        storeMessage(kAnna);
        storeMessage(kBob);
        // Bob's local mark is newer than what the server reports, and a stale local mark of a
        // conversation the server no longer lists goes away.
        await(db_->markConversationDeleted(kBob, 50, 9));
        // Carl has a mark but no entry in the reply below, so the sync has to remove it.
        await(db_->markConversationDeleted(QStringLiteral("carl@home.example"), 10, 1));
        // The entries cover one case each: an empty id, which must be skipped; a pair id without
        // time or revision, which must resolve to Anna; and Bob, whose server time 60 is later
        // than his local 50 while revision 4 is below his local 9. The revision decides, so Bob's
        // mark stays.
        reply_ =
            QStringLiteral("<iq type='result' id='%1'><deleted-conversations-sync xmlns='NS'>"
                           "<deleted-conversation conversation-id='' revision='3' deleted-at='5'/>"
                           "<deleted-conversation conversation-id='me@home.example|anna@home.example'/>"
                           "<deleted-conversation conversation-id='bob@home.example' revision='4' deleted-at='60'/>"
                           "</deleted-conversations-sync></iq>")
                .replace(QStringLiteral("NS"), kNs);
        await(sync_->syncDeletedConversationsFromServer());
        QVERIFY(sync_->serverDeletedKnown());
        // The set holds what the server listed, not what was changed locally. Bob is in it
        // although his mark was left alone, and the entry with the empty id adds nothing.
        QCOMPARE(sync_->serverDeletedConversations(), (QSet<QString>{kAnna, kBob}));
        // Anna: no time, so now; no revision, so 0.
        const auto anna = await(db_->getConversationDeleted(kAnna));
        QVERIFY(anna);
        QCOMPARE(anna->at, clock_.nowMs());
        QCOMPARE(anna->rev, std::optional<qint64>(0));
        QVERIFY(await(db_->getMessages(kAnna, 10)).isEmpty());
        // Bob: the local revision 9 is higher than the server's 4: not wiped again.
        QCOMPARE(await(db_->getConversationDeleted(kBob))->rev, std::optional<qint64>(9));
        QCOMPARE(wiped_, QStringList{kAnna});
        QVERIFY(!await(db_->isConversationDeleted(QStringLiteral("carl@home.example"))));
    }

    // An error reply must not be taken for an empty list, or every local mark would look unlisted
    // and be cleared.
    void failedSyncChangesNothing()
    {
        await(db_->markConversationDeleted(kAnna, 10, 1));
        reply_ = QStringLiteral("<iq type='error' id='%1'/>");
        await(sync_->syncDeletedConversationsFromServer());
        QVERIFY(!sync_->serverDeletedKnown());
        QVERIFY(await(db_->isConversationDeleted(kAnna)));
        // Reconciling waits for a successful sync.
        await(sync_->reconcileLocalDeletion(kAnna));
        QVERIFY(await(db_->isConversationDeleted(kAnna)));
    }

    void reconcileClearsAMarkTheServerDoesNotList()
    {
        // An empty list is a successful answer: the server's state is known and nothing is deleted
        // there. The replacement is case sensitive, so NS does not touch the "ns" in xmlns.
        reply_ = QStringLiteral("<iq type='result' id='%1'><deleted-conversations-sync xmlns='NS'/></iq>")
                     .replace(QStringLiteral("NS"), kNs);
        await(sync_->syncDeletedConversationsFromServer());
        QVERIFY(sync_->serverDeletedKnown());
        // The mark is set after the sync, so the sync cannot have cleared it; reconciling has to
        // do that from the remembered list. It has no revision, like a delete the server never
        // confirmed.
        await(db_->markConversationDeleted(kAnna, 10, std::nullopt));
        await(sync_->reconcileLocalDeletion(QStringLiteral("anna")));
        QVERIFY(!await(db_->isConversationDeleted(kAnna)));
    }
};

// ReadMarks runs here on a real store with recording callbacks. Markers and receipts leave by one
// of two routes, plain stanzas for the feedback inbox and encrypted signals for other peers, and
// each read also causes a read sync. The tests compare what the callbacks collected.
class ReadMarksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ChatDatabase> db_;
    std::unique_ptr<ReadMarks> marks_;
    bool sessionReady_ = true;
    QStringList plain_;
    QList<QPair<QString, ReadMarks::SignalKind>> encrypted_;
    QList<QPair<QString, qint64>> readSyncs_;
    QStringList cleared_;

    // The chats' stored messages, oldest first in each chat's order: a2 and a3 share a second,
    // where the server's order (arrivalSeq) puts a3 last although it was stored first.
    void storeChats()
    {
        const auto incoming = [this](const QString &chat, const QString &id, qint64 ts, qint64 seq) {
            ChatMessage m = received(chat, id, QStringLiteral("t"), ts);
            m.arrivalSeq = seq;
            // Only a1 gets a server id, so that a test can name the same message either as a1 or
            // as srv-a1.
            if (id == u"a1")
                m.stanzaId = QStringLiteral("srv-a1");
            await(db_->upsertMessage(m));
        };
        incoming(kAnna, QStringLiteral("a1"), 100, 10);
        incoming(kAnna, QStringLiteral("a3"), 200, 30);
        incoming(kAnna, QStringLiteral("a2"), 200, 20);
        incoming(kBob, QStringLiteral("b1"), 100, 11);
        incoming(kBob, QStringLiteral("b2"), 300, 40);
        incoming(kInbox, QStringLiteral("f1"), 100, 12);
        incoming(kInbox, QStringLiteral("f2"), 200, 21);
    }

    // The displayed markers sent so far, as "peer id", encrypted and plain alike in the order
    // they went.
    QStringList displayedSent() const
    {
        // The encrypted list is walked before the plain one, so order is kept within each list but
        // not between them. No row of the table below mixes the inbox with other chats.
        QStringList out;
        for (const auto &[text, kind] : encrypted_) {
            if (kind != ReadMarks::SignalKind::displayed)
                continue;
            const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
            const sorvo::XmlElement marker = sorvo::parseXmlDocument(text.left(space));
            out.append(text.mid(space + 1) + QLatin1Char(' ') + marker.attributeValue(u"id"));
        }
        for (const QString &text : plain_) {
            const sorvo::XmlElement stanza = sorvo::parseXmlDocument(text);
            const sorvo::XmlElement *marker = stanza.childElements().value(0);
            // Receipts travel through the same list, so the child's name is checked, and a stanza
            // without a child gives a null pointer and is passed over.
            if (marker && marker->localName() == u"displayed")
                out.append(stanza.attributeValue(u"to") + QLatin1Char(' ') + marker->attributeValue(u"id"));
        }
        return out;
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        db_ = await(ChatDatabase::open(dir_->path(), QStringLiteral("acct")));
        sessionReady_ = true;
        plain_.clear();
        encrypted_.clear();
        readSyncs_.clear();
        cleared_.clear();
        ReadMarks::Link link;
        link.sessionReady = [this] { return sessionReady_; };
        link.sendPlain = [this](const sorvo::XmlElement &stanza) { plain_.append(stanza.toString()); };
        link.sendEncryptedSignal = [this](const QString &content, ReadMarks::SignalKind kind, const QString &peer) {
            // Content and peer are joined by one space; displayedSent() relies on this to take
            // them apart again.
            encrypted_.append({content + QLatin1Char(' ') + peer, kind});
        };
        link.sendReadSync = [this](const QString &peer, qint64 badge) { readSyncs_.append({peer, badge}); };
        link.clearChatNotifications = [this](const QString &peer) { cleared_.append(peer); };
        marks_ = std::make_unique<ReadMarks>(*db_, kMe, std::move(link));
    }

    void cleanup()
    {
        marks_.reset();
        await(db_->close());
        db_.reset();
        dir_.reset();
    }

    // None of the messages named here is in the store. Receipts and markers go out regardless,
    // since a message that cannot be placed does not hold its marker back.
    void receiptsAndMarkers()
    {
        const QString inbox = QStringLiteral("feedback@home.example");
        marks_->sendReceipt(inbox, QStringLiteral("m1"));
        QCOMPARE(plain_.size(), 1);
        const sorvo::XmlElement receipt = sorvo::parseXmlDocument(plain_[0]);
        // The inbox's receipt carries neither type nor id.
        QVERIFY(!receipt.attribute(u"type") && !receipt.attribute(u"id"));
        QCOMPARE(receipt.attributeValue(u"to"), inbox);
        QCOMPARE(receipt.childElements().value(0)->attributeValue(u"id"), QStringLiteral("m1"));

        marks_->markRead(inbox, QStringLiteral("m2"));
        const sorvo::XmlElement displayed = sorvo::parseXmlDocument(plain_.value(1));
        QCOMPARE(displayed.attributeValue(u"type"), QStringLiteral("chat"));
        QVERIFY(!displayed.attributeValue(u"id").isEmpty());
        QCOMPARE(displayed.childElements().value(0)->localName(), QStringLiteral("displayed"));

        // Everybody else: encrypted, the id escaped.
        marks_->sendReceipt(kAnna, QStringLiteral("a\"'<b"));
        QCOMPARE(encrypted_.size(), 1);
        QCOMPARE(encrypted_[0].second, ReadMarks::SignalKind::receipt);
        // The signal's content is handed over as text, so the quotes and the "<" in the id would
        // break the markup if they appeared there unescaped.
        QVERIFY2(!encrypted_[0].first.contains(QStringLiteral("a\"'<b")), qPrintable(encrypted_[0].first));
        marks_->markRead(kAnna, QStringLiteral("m3"));
        QCOMPARE(encrypted_.size(), 2);
        QCOMPARE(encrypted_[1].second, ReadMarks::SignalKind::displayed);
        // Two reads were marked, m2 in the inbox and m3 from Anna, and receipts cause no read
        // sync, so two are expected with Anna's second. They may arrive only once the event loop
        // runs, hence the waiting check.
        QTRY_COMPARE(readSyncs_.size(), 2);
        QCOMPARE(readSyncs_[1].first, kAnna);

        // Without a session nothing is sent or queued.
        sessionReady_ = false;
        marks_->sendReceipt(kAnna, QStringLiteral("x"));
        marks_->markRead(inbox, QStringLiteral("y"));
        QCOMPARE(plain_.size(), 2);
        QCOMPARE(encrypted_.size(), 2);
    }

    // Each entry is "peer id": the reads in the order they happen, then the markers expected to go
    // out. Places come from storeChats(): the timestamp first, then arrivalSeq within one second.
    void displayedMarkerNeverStepsBack_data()
    {
        QTest::addColumn<QStringList>("reads");
        QTest::addColumn<QStringList>("sent");
        const QString anna = kAnna + QLatin1Char(' ');
        const QString bob = kBob + QLatin1Char(' ');
        const QString inbox = kInbox + QLatin1Char(' ');
        QTest::newRow("newer, then older") << QStringList{anna + "a2", anna + "a1"} << QStringList{anna + "a2"};
        QTest::newRow("older, then newer")
            << QStringList{anna + "a1", anna + "a2"} << QStringList{anna + "a1", anna + "a2"};
        QTest::newRow("the same twice") << QStringList{anna + "a2", anna + "a2"} << QStringList{anna + "a2"};
        // a3 and a2 both have time 200, but a3 has sequence 30 against 20, so it is the newer one
        // although it was stored first. After a3, neither a2 nor a1 at time 100 may go.
        QTest::newRow("one second: the server's order, not the storing order")
            << QStringList{anna + "a3", anna + "a2", anna + "a1"} << QStringList{anna + "a3"};
        QTest::newRow("one second, in the server's order")
            << QStringList{anna + "a2", anna + "a3"} << QStringList{anna + "a2", anna + "a3"};
        // The newest marked place is kept per chat. Anna's a1 is dropped after a2 and Bob's b1
        // after b2, while b1 and a3 pass when they are first read, so six reads give four markers.
        QTest::newRow("two chats interleaved")
            << QStringList{anna + "a2", bob + "b1", anna + "a1", bob + "b2", bob + "b1", anna + "a3"}
            << QStringList{anna + "a2", bob + "b1", bob + "b2", anna + "a3"};
        QTest::newRow("older one named by the server's id")
            << QStringList{anna + "a2", anna + "srv-a1"} << QStringList{anna + "a2"};
        // The marker is addressed to the full JID as given, but the place counts for the bare
        // chat, so a1 read under the bare JID is still seen as older.
        QTest::newRow("the chat named by a full JID")
            << QStringList{kAnna + "/phone a2", anna + "a1"} << QStringList{kAnna + "/phone a2"};
        // A message not stored cannot be placed: its marker goes, and the newest stays marked.
        QTest::newRow("an id the store does not hold")
            << QStringList{anna + "a2", anna + "gone", anna + "a1", anna + "a3"}
            << QStringList{anna + "a2", anna + "gone", anna + "a3"};
        QTest::newRow("feedback inbox, plain markers")
            << QStringList{inbox + "f2", inbox + "f1"} << QStringList{inbox + "f2"};
    }

    // A displayed marker covers every message before its own: one for an older message after
    // a newer one steps back. Whatever order a chat's messages are read in, only markers for
    // newer ones go; the read fan-out (the badges of the other devices) still follows each read.
    void displayedMarkerNeverStepsBack()
    {
        QFETCH(QStringList, reads);
        QFETCH(QStringList, sent);
        storeChats();
        const QList<ChatSession> sessionsBefore = await(db_->getAllSessions());
        for (const QString &read : reads) {
            const QStringList parts = read.split(QLatin1Char(' '));
            marks_->markRead(parts[0], parts[1]);
        }
        // The markers are compared at once, without waiting, so they must have gone out by the
        // time markRead() returns. The read syncs are waited for, one per read, including reads
        // whose marker was held back.
        QCOMPARE(displayedSent(), sent);
        QTRY_COMPARE(readSyncs_.size(), reads.size());
        // Marking sends: what reads here, and the unread counts, are the callers' to change.
        QCOMPARE(await(db_->getAllSessions()), sessionsBefore);
        // storeChats() gives Anna three incoming messages, and all of them still count as unread
        // whatever was marked.
        QCOMPARE(await(db_->unreadIncoming(kAnna)).size(), 3);
    }

    // The marked message's place is read again at each marker: its archive copy can move it
    // back to the server's earlier stamp, and a message the server took after it, stored with
    // a stamp before the old place, is still newer.
    void markedMessageMovedBackStillLetsNewerOnesThrough()
    {
        // The message is marked at 500, its archive copy then moves it to 150, and the next
        // message is stored at 200. Against a remembered 500 the marker for 200 would be dropped;
        // against the place now in the store, 200 is after 150 and it goes.
        await(db_->upsertMessage(received(kAnna, QStringLiteral("live"), QStringLiteral("t"), 500)));
        marks_->markRead(kAnna, QStringLiteral("live"));
        ChatMessage copy = received(kAnna, QStringLiteral("live"), QStringLiteral("t"), 150);
        copy.serverTimestamp = 150;
        UpsertOptions archived;
        archived.archivePlace = true;
        archived.archiveIngest = true;
        await(db_->upsertMessage(copy, archived));
        // Checks that the stored message really moved to 150; without that, the rest of the test
        // would not exercise the case.
        QCOMPARE(await(db_->getByLocalIdInChat(kAnna, QStringLiteral("live")))->timestamp, 150);
        ChatMessage later = received(kAnna, QStringLiteral("later"), QStringLiteral("t"), 200);
        later.serverTimestamp = 200;
        await(db_->upsertMessage(later));

        marks_->markRead(kAnna, QStringLiteral("later"));
        const QString anna = kAnna + QLatin1Char(' ');
        QCOMPARE(displayedSent(), (QStringList{anna + "live", anna + "later"}));
    }

    // A marker that never went (no session) marks nothing: an older message's marker goes
    // once the session is back.
    void markerNotSentIsNotRemembered()
    {
        storeChats();
        sessionReady_ = false;
        marks_->markRead(kAnna, QStringLiteral("a3"));
        sessionReady_ = true;
        marks_->markRead(kAnna, QStringLiteral("a1"));
        // Had a3 been remembered without being sent, a1 at time 100 would count as a step back and
        // this list would be empty.
        QCOMPARE(displayedSent(), QStringList{kAnna + QStringLiteral(" a1")});
    }

    void readMarkFromAnotherDeviceOnlyGrows()
    {
        for (int i = 1; i <= 3; ++i)
            await(db_->upsertMessage(received(kAnna, QStringLiteral("r%1").arg(i), QStringLiteral("t"), i * 100)));
        // Gives the session three unread messages to match r1, r2 and r3 at 100, 200 and 300, so
        // the counts below can be followed down.
        await(db_->bumpSessionActivity(kAnna, 300, 3));
        // Unlike deleteConversation(), this call refuses a name without a domain. It also clears
        // no notifications: cleared_ ends up with entries from the next two calls only.
        QVERIFY(await(marks_->applyOwnRead(QStringLiteral("anna"), 200)) == false);
        QVERIFY(await(marks_->applyOwnRead(kAnna, 200)));
        // An older read returns true as well, so the result does not say that the mark moved. It
        // stays at 200, yet the chat's notifications are cleared again.
        QVERIFY(await(marks_->applyOwnRead(kAnna, 100)));
        QCOMPARE(marks_->ownReadMark(kAnna), std::optional<qint64>(200));
        // With the mark at 200, r1 and r2 are read and only r3 at 300 is left.
        QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 1);
        QCOMPARE(cleared_, (QStringList{kAnna, kAnna}));
        // Up to the newest message when no time is given.
        QVERIFY(await(marks_->applyRemoteRead(kAnna)));
        QCOMPARE(marks_->ownReadMark(kAnna), std::optional<qint64>(300));
        QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The waiting checks and the awaited store calls need an event loop, so the application object
    // has to exist before either suite runs.
    QCoreApplication app(argc, argv);
    DeletionSyncTest deletions;
    ReadMarksTest reads;
    // The single | runs both suites even when one has failures, where || would skip the second.
    // The exit code is 0 only if both return 0.
    return QTest::qExec(&deletions, argc, argv) | QTest::qExec(&reads, argc, argv);
}
#include "test_deletion_sync.moc"

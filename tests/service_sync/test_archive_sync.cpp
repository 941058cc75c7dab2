// The archive paging rules, the syncing bracket and the catch-up cursor, with every archive
// reply scripted by the test and the service timers on the manual clock.

#include "../store/store_test_util.h"
#include "support/manual_clock.h"

#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/inbound/stanza_parser.h"

#include "sorvo/stanza/iq.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/store/chat_database.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kMe = QStringLiteral("me@home.example");
const QString kAnna = QStringLiteral("anna@home.example");
const QString kFirstLate = QStringLiteral("2023-11-14T22:13:25Z");

qint64 stampMs(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch();
}

// One archived item the script "delivers" before the page's reply.
struct Item {
    QString id;
    qint64 ms;
};

struct Page {
    QList<Item> items;
    bool complete = false;
    bool withLast = true;
    bool error = false;
};

QString finXml(const QString &iqId, const Page &page)
{
    if (page.error)
        return QStringLiteral("<iq type='error' id='%1'><error type='cancel'><item-not-found "
                              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
            .arg(iqId);
    QString set = QStringLiteral("<set xmlns='http://jabber.org/protocol/rsm'>");
    if (!page.items.isEmpty()) {
        set += QStringLiteral("<first>%1</first>").arg(page.items.first().id);
        if (page.withLast)
            set += QStringLiteral("<last>%1</last>").arg(page.items.last().id);
    }
    set += QStringLiteral("</set>");
    return QStringLiteral("<iq type='result' id='%1'><fin xmlns='urn:xmpp:mam:2'%2>%3</fin></iq>")
        .arg(iqId, page.complete ? QStringLiteral(" complete='true'") : QString(), set);
}

class ArchiveSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_{1700000000000};
    std::unique_ptr<ChatDatabase> db_;
    OutstandingArchiveQueries queries_;
    std::unique_ptr<ArchiveSync> sync_;

    bool sessionReady_ = true;
    QList<Page> pages_; // served in order
    QStringList sent_;  // the queries as sent
    int asked_ = 0;     // queries handed to the link, also those that failed
    QList<bool> outstandingWhileAsked_;
    bool throwOnSend_ = false;
    // Held replies: the test releases them.
    std::shared_ptr<sorvo::Completion<bool>> gate_;
    bool persistIdle_ = true;
    int flushes_ = 0;
    int busyFlushes_ = 0;
    // The arrival numbers the results took, by archive id, in the order the script sent them.
    QHash<QString, qint64> arrivalSeqs_;

    static QString resultStanza(const QString &queryId, const QString &id)
    {
        return QStringLiteral("<message to='me@home.example/r'><result xmlns='urn:xmpp:mam:2' queryid='%1' id='%2'>"
                              "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
                              "stamp='2023-11-14T22:13:20Z'/><message xmlns='jabber:client' from='anna@home.example/p' "
                              "to='me@home.example' id='%2'><body>x</body></message></forwarded></result></message>")
            .arg(queryId, id);
    }
    qint64 takeArrivalSeq(const QString &stanza)
    {
        return sync_->arrivalSeqFor(sorvo::parseXmlDocument(stanza), InboundContext{kMe, &queries_});
    }
    // Archive ids ordered by the arrival numbers they took.
    QStringList byArrivalSeq() const
    {
        QStringList ids = arrivalSeqs_.keys();
        std::sort(ids.begin(), ids.end(),
                  [this](const QString &a, const QString &b) { return arrivalSeqs_[a] < arrivalSeqs_[b]; });
        return ids;
    }

    std::shared_ptr<sorvo::IQ> serve(const sorvo::IQ &request)
    {
        const QString xml = request.toXML().toString();
        sent_.append(xml);
        outstandingWhileAsked_.append(queries_.isOutstanding(*request.id));
        const Page page = pages_.isEmpty() ? Page{{}, true} : pages_.takeFirst();
        for (const Item &item : page.items) {
            arrivalSeqs_.insert(item.id, takeArrivalSeq(resultStanza(*request.id, item.id)));
            XmppEvent event(XmppEventType::message);
            event.jid = kAnna;
            event.fromArchive = true;
            event.mamId = item.id;
            event.serverTs = item.ms;
            sync_->noteEvent(event);
        }
        return std::make_shared<sorvo::IQ>(sorvo::IQ::fromString(finXml(*request.id, page)));
    }

    void build()
    {
        ArchiveSync::Link link;
        link.sessionReady = [this] { return sessionReady_; };
        link.sendIq = [this](std::shared_ptr<sorvo::IQ> request,
                             std::chrono::milliseconds) -> QCoro::Task<std::shared_ptr<sorvo::IQ>> {
            ++asked_;
            if (gate_) {
                auto gate = gate_;
                co_await *gate;
            }
            if (throwOnSend_)
                throw std::runtime_error("IQ timeout");
            co_return serve(*request);
        };
        ArchiveSync::Queues queues;
        queues.flushPersist = [this]() -> QCoro::Task<> {
            ++flushes_;
            co_return;
        };
        queues.persistIdle = [this] { return persistIdle_ && flushes_ >= busyFlushes_; };
        sync_ = std::make_unique<ArchiveSync>(*db_, clock_, kMe, queries_, std::move(link), std::move(queues));
    }

    static QString attributeOf(const QString &xml, const QString &name)
    {
        const sorvo::XmlElement element = sorvo::parseXmlDocument(xml);
        return element.attributeValue(name);
    }

    static Page page(std::initializer_list<Item> items, bool complete = false)
    {
        Page p;
        p.items = items;
        p.complete = complete;
        return p;
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        ChatDatabase::Options options;
        options.clock = &clock_;
        db_ = await(ChatDatabase::open(dir_->path(), QStringLiteral("acct"), options));
        sessionReady_ = true;
        pages_.clear();
        sent_.clear();
        asked_ = 0;
        outstandingWhileAsked_.clear();
        throwOnSend_ = false;
        gate_.reset();
        arrivalSeqs_.clear();
        persistIdle_ = true;
        flushes_ = 0;
        busyFlushes_ = 0;
        queries_.clear();
        build();
    }

    void cleanup()
    {
        sync_.reset();
        await(db_->close());
        db_.reset();
        dir_.reset();
    }

    void pagingStops_data()
    {
        QTest::addColumn<QList<Page>>("script");
        QTest::addColumn<std::optional<int>>("maxPages");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("queries");
        const QList<Page> five = {page({{"a1", 1}}), page({{"a2", 2}}), page({{"a3", 3}}), page({{"a4", 4}}),
                                  page({{"a5", 5}}, true)};
        QTest::newRow("three pages of five with a limit of three: not complete")
            << five << std::optional<int>(3) << false << 3;
        QTest::newRow("five pages without a limit: complete") << five << std::optional<int>() << true << 5;
        QTest::newRow("complete on the second page: two queries")
            << QList<Page>{page({{"b1", 1}}), page({{"b2", 2}}, true), page({{"b3", 3}})} << std::optional<int>()
            << true << 2;
        Page noLast = page({{"c1", 1}});
        noLast.withLast = false;
        QTest::newRow("a page without a last id ends the query")
            << QList<Page>{noLast, page({{"c2", 2}})} << std::optional<int>() << false << 1;
        Page error;
        error.error = true;
        QTest::newRow("an error reply counts as complete") << QList<Page>{error} << std::optional<int>() << true << 1;
    }

    void pagingStops()
    {
        QFETCH(QList<Page>, script);
        QFETCH(std::optional<int>, maxPages);
        QFETCH(bool, result);
        QFETCH(int, queries);
        pages_ = script;
        QCOMPARE(await(sync_->requestHistory({.maxPages = maxPages})), result);
        QCOMPARE(sent_.size(), queries);
        // Each later page asks after the previous page's last id.
        for (int i = 1; i < sent_.size(); ++i)
            QVERIFY2(sent_[i].contains(QStringLiteral("<after>%1</after>").arg(script[i - 1].items.last().id)),
                     qPrintable(sent_[i]));
        QVERIFY(!sent_.first().contains(QStringLiteral("<after>")));
        QVERIFY(queries_.isEmpty());
    }

    // A chat's query limited in pages and without a lower bound wants the newest pages: it asks
    // for the last page, then for the page before the first id of the one it got. Anything else
    // pages forward after the last id.
    void pagingDirection_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("since");
        QTest::addColumn<bool>("until");
        QTest::addColumn<std::optional<int>>("maxPages");
        QTest::addColumn<bool>("back");
        QTest::newRow("a chat's newest pages") << true << false << false << std::optional<int>(2) << true;
        QTest::newRow("a chat's page before a point") << true << false << true << std::optional<int>(2) << true;
        QTest::newRow("a chat's pages after a point") << true << true << false << std::optional<int>(2) << false;
        QTest::newRow("a hole between two points") << true << true << true << std::optional<int>(2) << false;
        QTest::newRow("a chat's whole archive") << true << false << false << std::optional<int>() << false;
        QTest::newRow("the account's newest pages") << false << false << false << std::optional<int>(2) << false;
    }
    void pagingDirection()
    {
        QFETCH(bool, chat);
        QFETCH(bool, since);
        QFETCH(bool, until);
        QFETCH(std::optional<int>, maxPages);
        QFETCH(bool, back);
        pages_ = {page({{"p5", 5}, {"p6", 6}}), page({{"p3", 3}, {"p4", 4}}), page({{"p1", 1}, {"p2", 2}}, true)};
        ArchiveHistoryRequest request;
        if (chat)
            request.chatJid = kAnna;
        if (since)
            request.since = QStringLiteral("2023-11-14T22:13:20.000Z");
        if (until)
            request.until = QStringLiteral("2023-11-15T22:13:20.000Z");
        request.maxPages = maxPages;
        await(sync_->requestHistory(request));
        QVERIFY(sent_.size() >= 2);
        static const QRegularExpression emptyBefore(QStringLiteral("<before\\s*/>|<before></before>"));
        QCOMPARE(sent_[0].contains(emptyBefore), back);
        QVERIFY(!sent_[0].contains(QStringLiteral("<after>")));
        QCOMPARE(sent_[1].contains(QStringLiteral("<before>p5</before>")), back);
        QCOMPARE(sent_[1].contains(QStringLiteral("<after>p6</after>")), !back);
    }

    // Asked with flip-page, the server sends each page newest first, in either direction. The
    // numbers the results take put them in archive order: a forward walk's pages one after the
    // other, a walk back each before all that came, and traffic outside a query after both.
    void resultsTakeTheirPlaceInArchiveOrder_data()
    {
        QTest::addColumn<bool>("back");
        QTest::newRow("forward walk") << false;
        QTest::newRow("walk back from the newest") << true;
    }

    void resultsTakeTheirPlaceInArchiveOrder()
    {
        QFETCH(bool, back);
        const qint64 before =
            takeArrivalSeq(QStringLiteral("<message from='anna@home.example/p'><body>x</body></message>"));
        // Archive order a1 < a2 < a3 < b1 < b2 < b3; every item of one second.
        const QList<Item> older{{"a3", 1000}, {"a2", 1000}, {"a1", 1000}};
        const QList<Item> newer{{"b3", 1000}, {"b2", 1000}, {"b1", 1000}};
        Page first, second;
        first.items = back ? newer : older;
        second.items = back ? older : newer;
        second.complete = true;
        pages_ = {first, second};
        ArchiveSync::HistoryRequest request{.chatJid = kAnna};
        if (back)
            request.maxPages = 5;
        else
            request.since = QStringLiteral("2023-11-14T22:13:20.000Z");
        QVERIFY(await(sync_->requestHistory(request)));
        QCOMPARE(byArrivalSeq(), QStringList({"a1", "a2", "a3", "b1", "b2", "b3"}));
        for (const qint64 seq : arrivalSeqs_)
            QCOMPARE(seq < before, back);

        // Live traffic, and results of no query of ours, come after everything.
        const qint64 live =
            takeArrivalSeq(QStringLiteral("<message from='anna@home.example/p'><body>y</body></message>"));
        const qint64 stray = takeArrivalSeq(resultStanza(QStringLiteral("gone"), QStringLiteral("s")));
        QVERIFY(live > before);
        QVERIFY(stray > live);
        for (const qint64 seq : arrivalSeqs_)
            QVERIFY(seq < live);
    }

    void queryCarriesItsIdAndFilter()
    {
        pages_ = {page({{"x", 5}}, true)};
        QVERIFY(await(sync_->requestHistory({.chatJid = kAnna, .since = QStringLiteral("2023-11-14T22:13:20.000Z")})));
        QCOMPARE(sent_.size(), 1);
        const QString xml = sent_.first();
        const sorvo::XmlElement iq = sorvo::parseXmlDocument(xml);
        QCOMPARE(iq.attributeValue(u"type"), QStringLiteral("set"));
        QVERIFY(!iq.attribute(u"to"));
        const sorvo::XmlElement *query = iq.childElements().value(0);
        QVERIFY(query);
        QCOMPARE(query->localName(), QStringLiteral("query"));
        // The parser believes results only for this id while it is outstanding.
        QCOMPARE(query->attributeValue(u"queryid"), iq.attributeValue(u"id"));
        QCOMPARE(outstandingWhileAsked_, QList<bool>{true});
        QVERIFY(queries_.isEmpty());
        QVERIFY2(xml.contains(QStringLiteral("2023-11-14T22:13:20.000Z")) && xml.contains(QStringLiteral("start")),
                 qPrintable(xml));
        QVERIFY2(xml.contains(kAnna), qPrintable(xml));
        QVERIFY2(xml.contains(QStringLiteral("<max>50</max>")), qPrintable(xml));
        QVERIFY2(xml.contains(QStringLiteral("flip-page")), qPrintable(xml));
        QVERIFY2(!xml.contains(QStringLiteral("\"end\"")) && !xml.contains(QStringLiteral("'end'")), qPrintable(xml));
    }

    void noQueryWithoutSessionOrForADeletedChat()
    {
        QSignalSpy syncing(sync_.get(), &ArchiveSync::archiveSyncing);
        sessionReady_ = false;
        QVERIFY(await(sync_->requestHistory()));
        sessionReady_ = true;
        await(db_->markConversationDeleted(kAnna, 10, std::nullopt));
        QVERIFY(await(sync_->requestHistory({.chatJid = kAnna})));
        QVERIFY(sent_.isEmpty());
        QCOMPARE(syncing.count(), 0);
    }

    void failedSendClosesTheBracketAndPassesTheError()
    {
        QSignalSpy syncing(sync_.get(), &ArchiveSync::archiveSyncing);
        throwOnSend_ = true;
        bool threw = false;
        try {
            await(sync_->requestHistory({.since = ArchiveSync::isoUtc(1000)}));
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!sync_->countUnread());
        QCOMPARE(sync_->depth(), 0);
        QVERIFY(queries_.isEmpty());
        QCOMPARE(syncing.count(), 2);
        QCOMPARE(syncing[1][0].toBool(), false);
    }

    void overlappingQueriesGiveOneTrueAndOneFalseAfterTheQueuesDrain()
    {
        QSignalSpy syncing(sync_.get(), &ArchiveSync::archiveSyncing);
        gate_ = std::make_shared<sorvo::Completion<bool>>();
        pages_ = {page({{"p1", 1}}, true), page({{"q1", 2}}, true)};
        bool firstDone = false;
        bool secondDone = false;
        auto runner = [](ArchiveSync &sync, ArchiveHistoryRequest request, bool &done) -> QCoro::Task<> {
            QCoro::Task<bool> asking = sync.requestHistory(request);
            co_await std::move(asking);
            done = true;
        };
        QCoro::Task<> first = runner(*sync_, {.since = ArchiveSync::isoUtc(1)}, firstDone);
        // A query with a lower bound counts archived unread messages...
        QVERIFY(sync_->countUnread());
        QCoro::Task<> second = runner(*sync_, {.chatJid = kAnna}, secondDone);
        // ...for as long as it runs, also beside a query that pages back.
        QVERIFY(sync_->countUnread());
        QCOMPARE(sync_->depth(), 2);
        // The write queue stays busy for the first three flushes of the drain.
        busyFlushes_ = flushes_ + 3;
        int flushesAtFalse = -1;
        connect(sync_.get(), &ArchiveSync::archiveSyncing, this, [&](bool on) {
            if (!on)
                flushesAtFalse = flushes_;
        });
        gate_->complete(true);
        QTRY_VERIFY(firstDone && secondDone);
        QCOMPARE(syncing.count(), 2);
        QCOMPARE(syncing[0][0].toBool(), true);
        QCOMPARE(syncing[1][0].toBool(), false);
        QCOMPARE(flushesAtFalse, busyFlushes_);
        // Both ended (the first one first): no query with a lower bound runs any more.
        QVERIFY(!sync_->countUnread());
    }

    void drainGivesUpAfterThirtyRounds()
    {
        QSignalSpy syncing(sync_.get(), &ArchiveSync::archiveSyncing);
        persistIdle_ = false;
        pages_ = {page({}, true)};
        QVERIFY(await(sync_->requestHistory()));
        QCOMPARE(flushes_, ArchiveSync::kDrainRounds);
        QCOMPARE(syncing.count(), 2);
    }

    // The fault this cursor mends: a live message that lands before the catch-up query must not
    // become the catch-up's starting point.
    void liveMessageBeforeTheCatchUpDoesNotMoveItsStart()
    {
        // An earlier catch-up fetched up to 5000.
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        // A new session: a live message arrives before the catch-up and is stored.
        sync_->sessionEnded();
        await(db_->upsertMessage(received(kAnna, QStringLiteral("live"), QStringLiteral("hi"), 900000)));
        XmppEvent live(XmppEventType::message);
        live.jid = kAnna;
        live.serverTs = 900000;
        sync_->noteEvent(live);

        pages_ = {page({{"h1", 6000}, {"h2", 7000}}), page({{"h3", 8000}}, true)};
        await(sync_->syncHistory());
        QCOMPARE(sent_.size(), 2);
        QVERIFY2(sent_.first().contains(ArchiveSync::isoUtc(5000)), qPrintable(sent_.first()));
        // The catch-up reached its newest page; the next one starts there.
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(8000));
        QVERIFY(sync_->caughtUp());
    }

    void catchUpCursorFollowsWhatWasFetched_data()
    {
        QTest::addColumn<QList<Page>>("script");
        QTest::addColumn<bool>("liveAfter");
        QTest::addColumn<std::optional<qint64>>("tail");
        QTest::newRow("complete walk: tail at its newest item")
            << QList<Page>{page({{"a", 6000}, {"b", 6500}}, true)} << false << std::optional<qint64>(6500);
        QTest::newRow("walk cut by a timeout after one page: tail at that page")
            << QList<Page>{page({{"a", 6000}, {"b", 6500}})} << false << std::optional<qint64>(6500);
        QTest::newRow("empty catch-up: tail stays")
            << QList<Page>{page({}, true)} << false << std::optional<qint64>(5000);
        QTest::newRow("live message once caught up moves the tail")
            << QList<Page>{page({{"a", 6000}}, true)} << true << std::optional<qint64>(clock0() + 10);
    }

    void catchUpCursorFollowsWhatWasFetched()
    {
        QFETCH(QList<Page>, script);
        QFETCH(bool, liveAfter);
        QFETCH(std::optional<qint64>, tail);
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        pages_ = script;
        const bool cut = !script.last().complete;
        if (cut) {
            // The first page is served; the second one never answers.
            ArchiveSync::Link failing;
            failing.sessionReady = [] { return true; };
            auto served = std::make_shared<int>(0);
            failing.sendIq = [this, served](std::shared_ptr<sorvo::IQ> request,
                                            std::chrono::milliseconds) -> QCoro::Task<std::shared_ptr<sorvo::IQ>> {
                if ((*served)++ > 0)
                    throw std::runtime_error("IQ timeout");
                co_return serve(*request);
            };
            sync_ =
                std::make_unique<ArchiveSync>(*db_, clock_, kMe, queries_, std::move(failing), ArchiveSync::Queues{});
        }
        await(sync_->syncHistory());
        if (liveAfter) {
            XmppEvent live(XmppEventType::message);
            live.jid = kAnna;
            clock_.advance(10);
            sync_->noteEvent(live);
            // Saved after a quiet moment.
            clock_.advance(ArchiveSync::kLiveTailSaveDelay.count());
            QTRY_COMPARE(await(db_->getMamCursor(ArchiveSync::kCatchUpCursorKey)).tailTs, tail);
        }
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, tail);
        QCOMPARE(sync_->caughtUp(), !cut);
    }

    void liveMessagesOfAnEndedSessionDoNotMoveTheTail()
    {
        pages_ = {page({{"a", 6000}}, true)};
        await(sync_->syncHistory()); // no cursor yet: the whole archive
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(6000));
        QVERIFY(await(db_->getMamCursor(ArchiveSync::kCatchUpCursorKey)).archiveComplete);
        sync_->sessionEnded();
        XmppEvent live(XmppEventType::message);
        live.jid = kAnna;
        live.serverTs = 99999;
        sync_->noteEvent(live);
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(6000));
    }

    void endOfSessionSavesTheLiveTailAtOnce()
    {
        pages_ = {page({{"a", 6000}}, true)};
        await(sync_->syncHistory());
        XmppEvent live(XmppEventType::message);
        live.jid = kAnna;
        live.serverTs = 8000;
        sync_->noteEvent(live);
        // Not yet written: the save waits for a quiet moment...
        QCOMPARE(await(db_->getMamCursor(ArchiveSync::kCatchUpCursorKey)).tailTs, std::optional<qint64>(6000));
        // ...unless the session ends first.
        sync_->sessionEnded();
        QTRY_COMPARE(await(db_->getMamCursor(ArchiveSync::kCatchUpCursorKey)).tailTs, std::optional<qint64>(8000));
    }

    void failedCatchUpRunsAgainWithinTheSession_data()
    {
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("same session: again after 15 s, then twice as long") << false;
        QTest::newRow("the session ended: the next one's catch-up takes over") << true;
    }

    void failedCatchUpRunsAgainWithinTheSession()
    {
        QFETCH(bool, sessionEnds);
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        throwOnSend_ = true; // the page times out
        await(sync_->syncHistory());
        QCOMPARE(asked_, 1);
        QVERIFY(!sync_->caughtUp());
        QCOMPARE(sync_->catchUpRetryDelay(), std::optional(ArchiveSync::kCatchUpRetryDelay));
        if (sessionEnds) {
            sync_->sessionEnded();
            QVERIFY(!sync_->catchUpRetryDelay());
            clock_.advance(ArchiveSync::kCatchUpRetryMaxDelay.count());
            QVERIFY(settle([this] { return db_->activeWriteTxns() == 0; }));
            QCOMPARE(asked_, 1);
            return;
        }
        clock_.advance(ArchiveSync::kCatchUpRetryDelay.count() - 1);
        QCOMPARE(asked_, 1);
        clock_.advance(1);
        QTRY_COMPARE(asked_, 2);
        QTRY_COMPARE(sync_->catchUpRetryDelay(), std::optional(2 * ArchiveSync::kCatchUpRetryDelay));
        // The server answers again: the retry catches up from where the cursor was.
        throwOnSend_ = false;
        pages_ = {page({{"a", 6000}}, true)};
        clock_.advance(2 * ArchiveSync::kCatchUpRetryDelay.count());
        QTRY_VERIFY(sync_->caughtUp());
        QCOMPARE(sent_.size(), 1);
        QVERIFY2(sent_.first().contains(ArchiveSync::isoUtc(5000)), qPrintable(sent_.first()));
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(6000));
        QVERIFY(!sync_->catchUpRetryDelay());
    }

    // A resumed stream carries on the catch-up of the session before it while the resumption
    // starts one of its own. Side by side, the later walk moved every message again a page behind
    // the other, and when it was cut short after the other had finished, the older messages of a
    // second stood after the newer ones for good.
    void aCatchUpWaitsForTheOneUnderWayAndStartsWhereItGot()
    {
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        gate_ = std::make_shared<sorvo::Completion<bool>>();
        pages_ = {page({{"a", 6000}, {"b", 7000}}), page({{"c", 8000}}, true), page({{"d", 9000}}, true)};
        int ended = 0;
        auto runner = [](ArchiveSync &sync, int &done) -> QCoro::Task<> {
            QCoro::Task<> syncing = sync.syncHistory();
            co_await std::move(syncing);
            ++done;
        };
        QCoro::Task<> earlier = runner(*sync_, ended);
        QTRY_COMPARE(asked_, 1);
        QCoro::Task<> later = runner(*sync_, ended);
        QVERIFY(settle([this] { return db_->activeWriteTxns() == 0; }));
        // The later one asks nothing while the earlier one's page is on its way.
        QCOMPARE(asked_, 1);
        QVERIFY(sync_->placing());
        gate_->complete(true);
        QTRY_COMPARE(ended, 2);
        QCOMPARE(sent_.size(), 3);
        // The earlier walk's two pages, then the later walk from the earlier one's newest item.
        QVERIFY2(sent_[0].contains(ArchiveSync::isoUtc(5000)) && !sent_[0].contains(QStringLiteral("<after>")),
                 qPrintable(sent_[0]));
        QVERIFY2(sent_[1].contains(ArchiveSync::isoUtc(5000)) && sent_[1].contains(QStringLiteral("<after>b</after>")),
                 qPrintable(sent_[1]));
        QVERIFY2(sent_[2].contains(ArchiveSync::isoUtc(8000)) && !sent_[2].contains(QStringLiteral("<after>")),
                 qPrintable(sent_[2]));
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(9000));
        QVERIFY(sync_->caughtUp());
        QVERIFY(!sync_->placing());
    }

    void failedCatchUpOfTheOtherChatsWaitsItsTurnAgain()
    {
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        sync_->setActiveConversation(kAnna);
        await(sync_->syncHistory());
        QCOMPARE(asked_, 1);
        throwOnSend_ = true;
        sync_->setActiveConversation(std::nullopt); // runs the rest at once, and it times out
        QTRY_COMPARE(asked_, 2);
        QTRY_COMPARE(sync_->deferredGlobalSince(), std::optional<QString>(ArchiveSync::isoUtc(5000)));
        QVERIFY(!sync_->caughtUp());
        throwOnSend_ = false;
        clock_.advance(ArchiveSync::kDeferredGlobalDelay.count());
        QTRY_VERIFY(sync_->caughtUp());
        QCOMPARE(asked_, 3);
        QVERIFY(!sync_->deferredGlobalSince());
    }

    void firstSyncWalksTheWholeArchiveAndSchedulesNoReconcile()
    {
        pages_ = {page({{"a", 6000}}), page({{"b", 7000}}, true)};
        await(sync_->syncHistory());
        QCOMPARE(sent_.size(), 2);
        QVERIFY(!sent_.first().contains(QStringLiteral("var=\"start\"")) &&
                !sent_.first().contains(QStringLiteral("var='start'")));
        QCOMPARE(await(db_->lastFullMamSyncAt()), std::optional<qint64>(clock_.nowMs()));
        QVERIFY(!sync_->fullReconcileScheduled());
    }

    void dailyReconcile_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("24 h and 1 ms ago: reconcile") << ArchiveSync::kReconcileAgeMs + 1 << true;
        QTest::newRow("exactly 24 h ago: none") << ArchiveSync::kReconcileAgeMs << false;
    }

    void dailyReconcile()
    {
        QFETCH(qint64, age);
        QFETCH(bool, scheduled);
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs() - age));
        await(sync_->syncHistory());
        QCOMPARE(sync_->fullReconcileScheduled(), scheduled);
        QCOMPARE(sent_.size(), 1);
        clock_.advance(ArchiveSync::kReconcileDelay.count());
        QTRY_COMPARE(sent_.size(), scheduled ? 2 : 1);
        if (scheduled) {
            // The whole archive, without a lower bound.
            QVERIFY(!sent_[1].contains(QStringLiteral("start")));
            QTRY_VERIFY(!sync_->fullReconcileScheduled());
            QCOMPARE(await(db_->lastFullMamSyncAt()), std::optional<qint64>(clock_.nowMs()));
        }
    }

    void openChatIsFetchedFirstAndTheRestWaits()
    {
        MamCursor cursor;
        cursor.tailTs = 5000;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        sync_->setActiveConversation(QStringLiteral("anna"));
        QCOMPARE(sync_->activeConversation(), std::optional<QString>(kAnna));
        await(sync_->syncHistory());
        QCOMPARE(sent_.size(), 1);
        QVERIFY(sent_[0].contains(kAnna));
        QCOMPARE(sync_->deferredGlobalSince(), std::optional<QString>(ArchiveSync::isoUtc(5000)));
        // Still open after 30 s: another 30 s.
        clock_.advance(ArchiveSync::kDeferredGlobalDelay.count());
        QVERIFY(settle([this] { return db_->activeWriteTxns() == 0; }));
        QCOMPARE(sent_.size(), 1);
        // Leaving the chat runs it at once.
        sync_->setActiveConversation(std::nullopt);
        QTRY_COMPARE(sent_.size(), 2);
        QVERIFY(!sent_[1].contains(kAnna));
        QVERIFY(sent_[1].contains(ArchiveSync::isoUtc(5000)));
        QVERIFY(!sync_->deferredGlobalSince());
    }

    void firstSyncWithAChatOpenFetchesTheRestLaterFromTheStart()
    {
        sync_->setActiveConversation(kAnna);
        pages_ = {page({{"a", 6000}}, true), page({{"b", 6000}, {"c", 7000}}, true)};
        await(sync_->syncHistory());
        QCOMPARE(sent_.size(), 1);
        QVERIFY(sent_[0].contains(kAnna));
        QCOMPARE(sync_->deferredGlobalSince(), std::optional<QString>(QString()));
        // A chat-only fetch says nothing about the other chats.
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>());
        sync_->setActiveConversation(std::nullopt);
        QTRY_COMPARE(sent_.size(), 2);
        QVERIFY(!sent_[1].contains(kAnna));
        QVERIFY(!sent_[1].contains(QStringLiteral("start")));
        QTRY_VERIFY(sync_->caughtUp());
        QCOMPARE(await(sync_->catchUpCursor()).tailTs, std::optional<qint64>(7000));
        QVERIFY(!sync_->countUnread());
    }

    // A message the server delivers live but late, with a delay stamp, came after newer ones:
    // once the burst of such messages ends, the conversation is read again from the archive
    // from the earliest stamp, and the archive's order puts each copy in its place. Messages
    // without a stamp, results of our queries and our own copies ask for nothing.
    // Last: it moves the shared clock, which the rows of earlier tests read as their start.
    void lateLiveMessagesAreReadAgainFromTheArchive()
    {
        const auto live = [this](const QString &from, const QString &stamp) {
            QString delay;
            if (!stamp.isEmpty())
                delay = QStringLiteral("<delay xmlns='urn:xmpp:delay' from='home.example' stamp='%1'/>").arg(stamp);
            takeArrivalSeq(QStringLiteral("<message from='%1' to='me@home.example/r' type='chat'><body>x</body>%2"
                                          "</message>")
                               .arg(from, delay));
        };
        live(QStringLiteral("anna@home.example/p"), QString());
        live(QStringLiteral("me@home.example/phone"), QStringLiteral("2023-11-14T22:13:20Z"));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        settle();
        QCOMPARE(asked_, 0);

        pages_ = {page({{"a1", 1000}}, true)};
        live(QStringLiteral("anna@home.example/p"), QStringLiteral("2023-11-14T22:13:25Z"));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay / 2);
        live(QStringLiteral("anna@home.example/p"), QStringLiteral("2023-11-14T22:13:20Z"));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay / 2);
        settle();
        QCOMPARE(asked_, 0); // the burst has not ended
        clock_.advance(ArchiveSync::kDelayedPlaceDelay / 2);
        QVERIFY(waitUntil([&] { return asked_ == 1; }));
        const QString xml = sent_.value(0);
        QVERIFY2(xml.contains(kAnna), qPrintable(xml));
        QVERIFY2(xml.contains(QStringLiteral("2023-11-14T22:13:20.000Z")), qPrintable(xml));
        QVERIFY2(!xml.contains(QStringLiteral("<before")), qPrintable(xml)); // a forward walk
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        settle();
        QCOMPARE(asked_, 1);
    }

    // A session's offline store comes as a burst of late messages before its catch-up has walked
    // the archive. The walk's forward pages put every copy it covers in place, so reading those
    // chats again would fetch the same thousands twice; a chat it did not cover is still read.
    void lateMessagesBeforeTheCatchUpAreLeftToIt_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("late");
        QTest::addColumn<int>("asked");
        QTest::newRow("the whole archive walked") << QString() << kAnna << 1;
        QTest::newRow("the open chat walked, another chat late") << kAnna << QStringLiteral("bert@home.example") << 2;
    }
    void lateMessagesBeforeTheCatchUpAreLeftToIt()
    {
        QFETCH(QString, open);
        QFETCH(QString, late);
        QFETCH(int, asked);
        if (!open.isEmpty())
            sync_->setActiveConversation(open);
        sync_->sessionStarted();
        takeArrivalSeq(QStringLiteral("<message from='%1/p' to='me@home.example/r' type='chat'><body>x</body>"
                                      "<delay xmlns='urn:xmpp:delay' stamp='2023-11-14T22:13:25Z'/></message>")
                           .arg(late));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        settle();
        QCOMPARE(asked_, 0); // held for the catch-up
        pages_ = {page({{"a1", 1000}}, true)};
        await(sync_->syncHistory());
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        QVERIFY(waitUntil([&] { return asked_ >= asked; }));
        settle();
        QCOMPARE(asked_, asked);
        if (asked > 1)
            QVERIFY2(sent_.value(1).contains(late), qPrintable(sent_.value(1)));
    }

    // The stream can end while late messages wait to be read again, or while that read runs.
    // The read is then still owed: it runs after the next session's catch-up (unless that
    // catch-up walked past the stamp), from the earliest stamp, and its results take their
    // places after the late copy, where the archive's order puts them.
    void failedReadOfLateMessagesRunsAfterTheNextCatchUp_data()
    {
        QTest::addColumn<QString>("drop");      // asked, answer, after-catch-up
        QTest::addColumn<QString>("meanwhile"); // another late stamp while the read runs
        QTest::addColumn<qint64>("tail");       // where the next catch-up starts
        QTest::addColumn<QString>("since");     // the read's start; empty: not read again
        const qint64 past = stampMs(kFirstLate) + 60000;
        const qint64 before = stampMs(kFirstLate) - 60000;
        QTest::newRow("the stream drops before the read answers")
            << "answer" << QString() << past << "2023-11-14T22:13:25.000Z";
        QTest::newRow("the stream drops before the read is asked")
            << "asked" << QString() << past << "2023-11-14T22:13:25.000Z";
        QTest::newRow("an earlier late message came meanwhile: read from it")
            << "answer"
            << "2023-11-14T22:13:21Z" << past << "2023-11-14T22:13:21.000Z";
        QTest::newRow("a later late message came meanwhile: read from the first")
            << "answer"
            << "2023-11-14T22:13:29Z" << past << "2023-11-14T22:13:25.000Z";
        QTest::newRow("the read fails after the next catch-up: at once")
            << "after-catch-up" << QString() << past << "2023-11-14T22:13:25.000Z";
        QTest::newRow("the next catch-up walked past it: not read again")
            << "answer" << QString() << before << QString();
    }
    void failedReadOfLateMessagesRunsAfterTheNextCatchUp()
    {
        QFETCH(QString, drop);
        QFETCH(QString, meanwhile);
        QFETCH(qint64, tail);
        QFETCH(QString, since);
        MamCursor cursor;
        cursor.tailTs = tail;
        await(db_->setMamCursor(ArchiveSync::kCatchUpCursorKey, cursor));
        await(db_->setLastFullMamSyncAt(clock_.nowMs()));
        const auto late = [this](const QString &stamp) {
            return takeArrivalSeq(QStringLiteral("<message from='anna@home.example/p' to='me@home.example/r' "
                                                 "type='chat'><body>x</body><delay xmlns='urn:xmpp:delay' "
                                                 "stamp='%1'/></message>")
                                      .arg(stamp));
        };
        const auto endSession = [this] {
            sync_->sessionEnded();
            sessionReady_ = false;
        };
        auto held = std::make_shared<sorvo::Completion<bool>>();
        gate_ = held;
        const qint64 lateSeq = late(kFirstLate);
        if (drop == u"asked")
            endSession();
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        if (drop == u"asked") {
            settle();
            QCOMPARE(asked_, 0);
        } else {
            QVERIFY(waitUntil([&] { return asked_ == 1; }));
            if (!meanwhile.isEmpty())
                late(meanwhile);
            endSession();
        }
        gate_.reset();
        const auto lost = std::make_exception_ptr(std::runtime_error("connection lost"));
        if (drop == u"answer") {
            held->fail(lost);
            settle();
            clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
            settle();
        }
        const int askedBefore = asked_;

        // The next session: its catch-up, then what it left.
        sessionReady_ = true;
        sync_->sessionStarted();
        // Each page comes newest first.
        pages_ = {page({{"c1", tail + 1000}}, true),
                  page({{"r2", stampMs(kFirstLate) + 1000}, {"r1", stampMs(kFirstLate)}}, true)};
        await(sync_->syncHistory());
        QVERIFY2(!sent_.value(0).contains(kAnna), qPrintable(sent_.value(0)));
        if (drop == u"after-catch-up") {
            settle();
            QCOMPARE(sent_.size(), 1);
            held->fail(lost);
        }
        if (since.isEmpty()) {
            clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
            settle();
            QCOMPARE(asked_, askedBefore + 1);
            return;
        }
        QVERIFY(waitUntil([&] { return sent_.size() == 2; }));
        QVERIFY2(sent_[1].contains(kAnna) && sent_[1].contains(since), qPrintable(sent_[1]));
        QVERIFY(arrivalSeqs_.value(QStringLiteral("r1")) > lateSeq);
        QCOMPARE(byArrivalSeq().mid(1), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        // Read once: nothing is owed any more.
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        settle();
        QCOMPARE(sent_.size(), 2);
    }

    // A late message that comes while its conversation is being read again may be past the
    // pages that read has fetched: the conversation is read once more after it.
    void lateMessageDuringTheReadIsReadAgain()
    {
        const auto late = [this](const QString &stamp) {
            takeArrivalSeq(QStringLiteral("<message from='anna@home.example/p' to='me@home.example/r' type='chat'>"
                                          "<body>x</body><delay xmlns='urn:xmpp:delay' stamp='%1'/></message>")
                               .arg(stamp));
        };
        auto held = std::make_shared<sorvo::Completion<bool>>();
        gate_ = held;
        late(kFirstLate);
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        QVERIFY(waitUntil([&] { return asked_ == 1; }));
        gate_.reset();
        late(QStringLiteral("2023-11-14T22:13:29Z"));
        held->complete(true);
        QVERIFY(waitUntil([&] { return sent_.size() == 1; }));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        QVERIFY(waitUntil([&] { return sent_.size() == 2; }));
        QVERIFY2(sent_[1].contains(kAnna), qPrintable(sent_[1]));
        clock_.advance(ArchiveSync::kDelayedPlaceDelay * 2);
        settle();
        QCOMPARE(sent_.size(), 2);
    }

private:
    static qint64 clock0() { return 1700000000000; }
};

} // namespace

QTEST_GUILESS_MAIN(ArchiveSyncTest)
#include "test_archive_sync.moc"

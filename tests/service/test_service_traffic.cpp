// The connected service's own traffic over the scripted transport: raw IQ requests and whose
// replies they believe, the archive walk's page queries, the user search, presence and
// subscriptions, chat states, and the outbound pipeline with the outbox (a conversation's
// messages go out in their order: none passes an older one not out yet).

#include "service_rig.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/service/archive/archive_sync.h"

#include "sorvo/log/log_capture.h"
#include "sorvo/xml/xml_parser.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// What runRawIq leaves for the test. An empty reply alone does not tell a request still waiting
// from one that ended without an answer; done does.
struct RawIqCall {
    bool done = false;
    std::optional<sorvo::XmlElement> reply;
};

// Starts a raw request and lets the test go on while it waits: a QCoro task runs at once up to its
// first suspension and lives on when the returned task is dropped. The strings are taken by value
// so that the coroutine owns them meanwhile; the call object must outlive the coroutine, which
// writes through the pointer.
QCoro::Task<> runRawIq(XmppService *service, QString xml, QString id, RawIqCall *call)
{
    call->reply = co_await service->sendIqXml(std::move(xml), std::move(id));
    // Set after the reply, so a test that sees done can read the reply.
    call->done = true;
}

// Runs an account creation to its end. An AdminException is an expected end here, as the test
// reads just the log; another exception would skip the last line, leave done false and so fail the
// test's wait.
QCoro::Task<> runAddUser(XmppService *service, QString name, QString password, bool *done)
{
    try {
        co_await service->admin().addUser(std::move(name), std::move(password));
    } catch (const AdminException &) {
    }
    *done = true;
}

// The end of an archive walk. With done set there are three outcomes: complete, failed, or neither
// of them when the walk stopped early without an exception.
struct WalkCall {
    bool done = false;
    bool complete = false;
    bool failed = false;
};

// Runs one history walk and turns its result or its exception into flags, so a test can wait for
// done whichever way it ends.
QCoro::Task<> runWalk(XmppService *service, WalkCall *call)
{
    try {
        QCoro::Task<bool> walking = service->archiveSync().requestHistory();
        call->complete = co_await std::move(walking);
    } catch (...) {
        // Catches everything: an exception that got past would leave done false, and the test
        // could not tell a failed walk from a hanging one.
        call->failed = true;
    }
    call->done = true;
}

// The archive queries among the frames, by their ids.
QStringList archiveQueryIds(const QStringList &frames)
{
    QStringList ids;
    for (const QString &frame : frames) {
        // The prefix leaves out other stanzas that mention the archive namespace. The id is read
        // with the XML parser, so the kind of quotes in the frame does not matter.
        if (frame.startsWith(QStringLiteral("<iq")) && frame.contains(QStringLiteral("urn:xmpp:mam:2")))
            ids.append(sorvo::parseXmlDocument(frame).attributeValue(u"id"));
    }
    return ids;
}

// The IQ that closes an archive page. The same cursor goes in as first and last, since the tests
// send no messages with a page. Without complete='true' the walk has to ask for the page after it:
// pageFin("x", "a1", false) leaves the walk at cursor a1 with more to fetch. It carries no from,
// which the tests rely on as an answer of the own server.
QString pageFin(const QString &id, const QString &last, bool complete)
{
    return QStringLiteral("<iq type='result' id='%1'><fin xmlns='urn:xmpp:mam:2'%2><set "
                          "xmlns='http://jabber.org/protocol/rsm'><first>%3</first><last>%3</last></set></fin></iq>")
        .arg(id, complete ? QStringLiteral(" complete='true'") : QString(), last);
}

// What runSearch leaves behind; done tells a search that found nothing from one still waiting.
struct SearchCall {
    bool done = false;
    QList<SearchResult> results;
};

QCoro::Task<> runSearch(XmppService *service, QString query, SearchCall *call)
{
    call->results = co_await service->searchUsers(std::move(query));
    call->done = true;
}

// Takes a value out of a frame by plain text search: from behind the first name=" up to the next
// double quote, with entities left as written, and an empty string if the name is not there. In
// <iq to="localhost"> the key for "to" starts at 4, the value at 8, and the quote at 17 gives nine
// characters. Values in single quotes are not found.
QString attribute(const QString &frame, const QString &name)
{
    const QString key = name + QStringLiteral("=\"");
    const int start = frame.indexOf(key);
    if (start < 0)
        return QString();
    const int from = start + key.size();
    return frame.mid(from, frame.indexOf(QLatin1Char('"'), from) - from);
}

} // namespace

// Each test builds its own rig, so no state passes from one to the next. The usual order is open,
// negotiate for a session, then takeSent to empty the record of written frames, so that later
// counts see just what the test itself set off. Leaving out negotiate gives a client without a
// session.
class TestServiceTraffic : public QObject {
    Q_OBJECT

private slots:
    // ---- raw IQ ------------------------------------------------------------------------------

    void rawIqAcceptsOnlyTheAddresseesReply_data()
    {
        // Each row pairs a reply that must be ignored with one that must be taken. With an
        // addressee in the request, that address has to answer; without one, the reply may come
        // from the account's own bare JID or its own domain.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("bound"); // the JID the bind returned; empty: none
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("forgedFrom");
        QTest::addColumn<QString>("realFrom"); // empty: no from
        const QString alice = QStringLiteral("alice@localhost");
        QTest::newRow("to a peer: the peer answers, not another user") << alice << ""
                                                                       << "bob@localhost"
                                                                       << "mallory@localhost/x"
                                                                       << "bob@localhost";
        QTest::newRow("to a peer: not the own server either") << alice << ""
                                                              << "bob@localhost"
                                                              << "localhost"
                                                              << "bob@localhost";
        QTest::newRow("to a component: not a user") << alice << ""
                                                    << "search.localhost"
                                                    << "bob@localhost"
                                                    << "search.localhost";
        QTest::newRow("without to: the own bare JID, not a peer") << alice << ""
                                                                  << ""
                                                                  << "bob@localhost"
                                                                  << "alice@localhost";
        QTest::newRow("without to: the own domain, not another") << alice << ""
                                                                 << ""
                                                                 << "evil.example"
                                                                 << "localhost";
        // An anonymous account is named by the server at bind time.
        QTest::newRow("anonymous, without to: the bound bare JID, not another user") << "localhost"
                                                                                     << "x7@localhost/r1"
                                                                                     << ""
                                                                                     << "bob@localhost"
                                                                                     << "x7@localhost";
        // Here the addressee is the account itself, so a reply that names no sender counts as its
        // own.
        QTest::newRow("anonymous, to the bound bare JID: a reply without from") << "localhost"
                                                                                << "x7@localhost/r1"
                                                                                << "x7@localhost"
                                                                                << "bob@localhost"
                                                                                << "";
    }

    // The forged reply comes first, under the right id, and must leave the request waiting. It is
    // of type result and the genuine one of type error, so the type seen at the end shows which of
    // the two was believed.
    void rawIqAcceptsOnlyTheAddresseesReply()
    {
        QFETCH(QString, account);
        QFETCH(QString, bound);
        QFETCH(QString, to);
        QFETCH(QString, forgedFrom);
        QFETCH(QString, realFrom);
        // Made before the rig, so that it catches the log from the rig's start and is still there
        // when the rig is taken down.
        sorvo::LogCapture capture;
        ServiceRig rig(account);
        rig.open();
        // Set before the negotiation, so that the bound address is in place when the session comes
        // up.
        if (!bound.isEmpty())
            rig.transport().setBoundJid(sorvo::JabberID(bound));
        rig.negotiate();
        rig.takeSent();
        const QString id = QStringLiteral("q-1");
        // An empty address leaves the attribute out altogether: a request without to is the case
        // meant, not one with to="".
        const QString toAttr = to.isEmpty() ? QString() : QStringLiteral(" to=\"%1\"").arg(to);
        RawIqCall call;
        runRawIq(rig.service.get(),
                 QStringLiteral("<iq type=\"get\" id=\"%1\"%2><ping xmlns=\"urn:xmpp:ping\"/></iq>").arg(id, toAttr),
                 id, &call);
        rig.pump();
        // The login frames were taken above, so this one frame is the request.
        QCOMPARE(rig.takeSent().size(), 1);

        rig.receive(QStringLiteral("<iq type='result' id='q-1' from='%1'><forged/></iq>").arg(forgedFrom));
        QVERIFY(!call.done);
        const QString realFromAttr = realFrom.isEmpty() ? QString() : QStringLiteral(" from='%1'").arg(realFrom);
        rig.receive(QStringLiteral("<iq type='error' id='q-1'%1><error type='cancel'/></iq>").arg(realFromAttr));
        // Polled, as the waiting coroutine may go on only after a turn of the event loop.
        QTRY_VERIFY(call.done);
        QVERIFY(call.reply);
        QCOMPARE(call.reply->attributeValue(u"type"), QStringLiteral("error")); // the caller inspects it
        // The reply handler is registered under "rawiq-" and the request's id. Left behind, it
        // would still catch a later stanza of that id.
        QVERIFY(!rig.transport().router().hasHandler(QStringLiteral("rawiq-q-1")));
    }

    void rawIqWithoutReplyGivesNothingAfterEightSeconds()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        RawIqCall call;
        // The 200 letters make the request longer than the 140 characters that the time-out line
        // shows. The text up to the namespace takes 54 characters, so the logged part ends after
        // 86 of the letters.
        const QString xml = QStringLiteral("<iq type=\"get\" id=\"late\" to=\"localhost\"><query xmlns=\"%1\"/></iq>")
                                .arg(QString(200, QLatin1Char('n')));
        runRawIq(rig.service.get(), xml, QStringLiteral("late"), &call);
        // One millisecond short of the limit nothing may have ended; the next one ends it.
        // Together they pin the limit at exactly 8000 ms.
        rig.advance(7999);
        QVERIFY(!call.done);
        rig.advance(1);
        QTRY_VERIFY(call.done);
        QVERIFY(!call.reply);
        QVERIFY(!rig.transport().router().hasHandler(QStringLiteral("rawiq-late")));
        QVERIFY(
            capture.hookTexts().contains(QStringLiteral("warning [rawiq] TIMEOUT id=late stanza=") + xml.left(140)));
        // A time-out leaves two warnings: the one above with the start of the stanza, and this one
        // for the empty result handed to the caller.
        QVERIFY(capture.hookTexts().contains(QStringLiteral("warning [rawiq] NULL result id=late")));
        // The late reply finds nobody.
        rig.receive(QStringLiteral("<iq type='result' id='late' from='localhost'/>"));
    }

    void rawIqEndsWhenTheServiceGoes_data()
    {
        // The rows cover a request already written, one held back for want of a session, and a
        // page query of the archive walk, which waits in another part of the service.
        QTest::addColumn<bool>("page"); // the archive walk's page query; else a raw request
        QTest::addColumn<bool>("withSession");
        QTest::newRow("waiting for its reply") << false << true;
        QTest::newRow("waiting for a session") << false << false;
        QTest::newRow("a page query waiting for its reply") << true << true;
    }

    // The account goes while a raw request waits: its caller hears "no reply" right away, without
    // the service clock reaching the request's time limit. A walk waiting for a page ends as well,
    // without a walk of its own (the archive sync has gone before the requests).
    void rawIqEndsWhenTheServiceGoes()
    {
        QFETCH(bool, page);
        QFETCH(bool, withSession);
        ServiceRig rig;
        rig.open();
        if (withSession)
            rig.negotiate();
        // Empties the record, so that the frames counted below were written after the request
        // began.
        rig.takeSent();
        RawIqCall call;
        WalkCall walk;
        if (page)
            runWalk(rig.service.get(), &walk);
        else
            runRawIq(rig.service.get(), QStringLiteral("<iq type=\"get\" id=\"g\" to=\"localhost\"><ping/></iq>"),
                     QStringLiteral("g"), &call);
        rig.pump();
        const QStringList sent = rig.takeSent();
        // The page query is picked out by its namespace, as other frames may go with it. The raw
        // request is counted as it stands: one frame with a session, none without, since it is
        // still held back.
        if (page)
            QCOMPARE(archiveQueryIds(sent).size(), 1);
        else
            QCOMPARE(sent.size(), withSession ? 1 : 0);
        // Nothing may have ended before the service goes, or the wait below would prove nothing.
        // The flag of the road not taken in this row is simply still false.
        QVERIFY(!call.done && !walk.done);
        // Destroying the service is the event under test, and no clock is advanced after it.
        rig.service.reset();
        if (page) {
            // Waiting for the end also keeps the coroutine from writing into walk after this
            // function has left it.
            QVERIFY(settle([&walk] { return walk.done; }));
            // It must not count as complete; whether the walk ends with an exception or without
            // one is left open.
            QVERIFY(!walk.complete);
        } else {
            QVERIFY(settle([&call] { return call.done; }));
            QVERIFY(!call.reply);
        }
    }

    // A time-out line shows which request went unanswered, never what it carried: the
    // administration commands hold passwords and the log goes to the feedback chat.
    void rawIqTimeoutLineHidesFormValues_data()
    {
        // The request as sent, and the text the log may show for it: the content of value and
        // password elements becomes one ellipsis, while tags and attributes stay, so the line
        // still tells which request it was.
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("logged");
        QTest::newRow("form value near the start")
            << "<iq type='set' id='v'><x><field var='password'><value>hunter22</value></field></x></iq>"
            << "<iq type='set' id='v'><x><field var='password'><value>…</value></field></x></iq>";
        QTest::newRow("registration password")
            << "<iq type='set' id='v' to='h'><query xmlns='jabber:iq:register'><password>hunter22</password></query>"
               "</iq>"
            << "<iq type='set' id='v' to='h'><query xmlns='jabber:iq:register'><password>…</password></query></iq>";
        // Each value is replaced on its own, and an element with a namespace prefix counts like
        // one without.
        QTest::newRow("several values, a prefixed one")
            << "<iq type='set' id='v'><f><value>a</value><value>hunter22</value><d:value xmlns:d='x'>hunter22"
               "</d:value></f></iq>"
            << "<iq type='set' id='v'><f><value>…</value><value>…</value><d:value xmlns:d='x'>…</d:value></f></iq>";
    }

    // Lets each request time out and compares the whole log line, so a value left in and a tag
    // lost both fail.
    void rawIqTimeoutLineHidesFormValues()
    {
        QFETCH(QString, xml);
        QFETCH(QString, logged);
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        RawIqCall call;
        // The id passed here must be the one in the row's text, or the request would be refused
        // and no time-out line written.
        runRawIq(rig.service.get(), xml, QStringLiteral("v"), &call);
        rig.advance(8000);
        QTRY_VERIFY(call.done);
        // The line is cut at 140 characters. The expected texts are shorter (the longest has 98),
        // so they are compared down to the closing tag.
        const QString line = QStringLiteral("warning [rawiq] TIMEOUT id=v stanza=") + logged.left(140);
        QVERIFY2(capture.hookTexts().contains(line), qPrintable(capture.hookTexts().join('\n')));
        // Searches the whole log, as a line other than the time-out warning could carry the value
        // too.
        QVERIFY(!capture.hookTexts().join('\n').contains(QStringLiteral("hunter22")));
    }

    // The same rule reached through the administration service, which builds the request itself:
    // the password passed in must not turn up in the log.
    void adminAddUserTimeoutLogsNoPassword()
    {
        sorvo::LogCapture capture;
        ServiceRig rig(QStringLiteral("a@h"));
        rig.open();
        rig.negotiate();
        bool done = false;
        runAddUser(rig.service.get(), QStringLiteral("gina"), QStringLiteral("pw-Secret-9"), &done);
        // Two limits can be at work: the raw request's 8 s and the administration service's own.
        // The clock passes both, so runAddUser ends whichever it is waiting on.
        rig.advance(8000);
        rig.advance(XmppAdminService::kDefaultTimeout.count());
        QTRY_VERIFY(done);
        const QString log = capture.hookTexts().join('\n');
        // Shows that a request was indeed logged as timed out. Without it the check below would
        // also pass on an empty log.
        QVERIFY2(log.contains(QStringLiteral("[rawiq] TIMEOUT")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("pw-Secret-9")), qPrintable(log));
    }

    // No negotiation here: the wait for a session is bound by the same 8 s, and a request that
    // runs out while waiting is dropped, not written later.
    void rawIqWithoutSessionWaitsEightSecondsAndSendsNothing()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        RawIqCall call;
        runRawIq(rig.service.get(), QStringLiteral("<iq type=\"get\" id=\"w\"/>"), QStringLiteral("w"), &call);
        rig.advance(8000);
        QTRY_VERIFY(call.done);
        QVERIFY(!call.reply);
        QVERIFY(rig.takeSent().isEmpty());
    }

    void rawIqRefusesTextItCannotVouchFor_data()
    {
        // The request's reply is awaited under the id passed beside the text. Text that cannot be
        // parsed, carries another id or is no iq could never be matched with its reply.
        QTest::addColumn<QString>("xml");
        QTest::newRow("not well-formed") << "<iq type=\"get\" id=\"x\">";
        QTest::newRow("another id in the text") << "<iq type=\"get\" id=\"y\"/>";
        QTest::newRow("not an iq") << "<message id=\"x\"/>";
    }

    // The clock is not advanced, so a refusal has to end the call by itself and not through the
    // time limit.
    void rawIqRefusesTextItCannotVouchFor()
    {
        QFETCH(QString, xml);
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        RawIqCall call;
        runRawIq(rig.service.get(), xml, QStringLiteral("x"), &call);
        QTRY_VERIFY(call.done);
        QVERIFY(!call.reply);
        QVERIFY(rig.takeSent().isEmpty());
        // A refused request must not leave a handler waiting for a reply that cannot come.
        QVERIFY(!rig.transport().router().hasHandler(QStringLiteral("rawiq-x")));
    }

    // ---- the archive walk --------------------------------------------------------------------

    // Each page's query goes out as soon as the last page's reply is in, also with the library's
    // rate limiter spent (in a long walk the acknowledgement requests and answers that go with
    // every page spend it), so a walk goes at the server's pace.
    void archiveWalkPagesAtOnceWithTheRateLimiterSpent()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        // Spends the limiter down to its last token; the loop ends at the first refusal.
        while (rig.transport().rateLimiter().tryTake()) {
        }
        WalkCall call;
        runWalk(rig.service.get(), &call);
        // Neither clock moves: a query that waited for a token would never leave.
        QStringList cursors;
        // The first two closing IQs come without complete='true', so the walk has to ask on; the
        // third has it and ends the walk.
        for (int page = 1; page <= 3; ++page) {
            rig.pump();
            const QStringList sent = rig.takeSent();
            const QStringList ids = archiveQueryIds(sent);
            // No query at all would mean the walk waits for a token, and two would mean that it
            // does not wait for a page's reply before asking for the next.
            QVERIFY2(ids.size() == 1, qPrintable(QStringLiteral("page %1: %2").arg(page).arg(sent.join('\n'))));
            // Notes whether the query has a cursor, not which one: the first page has none, the
            // later two have.
            cursors.append(sent.filter(QStringLiteral("<after>")).isEmpty() ? QString() : QStringLiteral("after"));
            QVERIFY(!call.done);
            // The page's own number is its cursor (a1, a2, a3), and the reply goes under the id
            // just read, as each query has to be answered by its id.
            rig.receive(pageFin(ids.first(), QStringLiteral("a%1").arg(page), page == 3));
        }
        QVERIFY(waitUntil([&] {
            rig.pump();
            return call.done;
        }));
        QVERIFY(call.complete);
        QVERIFY(!call.failed);
        // Forward, each page after the one before it.
        QCOMPARE(cursors, (QStringList{QString(), "after", "after"}));
    }

    // A page is believed from the account's own server only, and one that never comes fails the
    // walk (which is then tried again) rather than ending it as complete.
    void archiveWalkPageReplies_data()
    {
        // In two rows a foreign reply comes before the genuine one; in the last row nothing comes,
        // and the time limit decides.
        QTest::addColumn<QString>("forgedFrom"); // a reply under the page's id first; empty: none
        QTest::addColumn<bool>("answered");
        QTest::newRow("a peer's reply is not the server's") << "bob@localhost/x" << true;
        QTest::newRow("another server's reply is not the own one") << "evil.example" << true;
        QTest::newRow("no reply within 8 s fails the walk") << "" << false;
    }

    // Runs a walk of a single page. After a forged reply the walk must still be waiting; then
    // comes either the genuine reply or silence up to the limit.
    void archiveWalkPageReplies()
    {
        QFETCH(QString, forgedFrom);
        QFETCH(bool, answered);
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        WalkCall call;
        runWalk(rig.service.get(), &call);
        rig.pump();
        const QStringList ids = archiveQueryIds(rig.takeSent());
        QCOMPARE(ids.size(), 1);
        // The forged reply claims complete='true', so a walk that believed it would end at once as
        // finished and leave the rest of the history unfetched.
        if (!forgedFrom.isEmpty()) {
            rig.receive(QStringLiteral("<iq type='result' id='%1' from='%2'><fin xmlns='urn:xmpp:mam:2' "
                                       "complete='true'/></iq>")
                            .arg(ids.first(), forgedFrom));
            QVERIFY(!call.done);
        }
        if (answered) {
            rig.receive(pageFin(ids.first(), QStringLiteral("a1"), true));
        } else {
            // Stops one millisecond before the page limit, where the walk must still wait, and
            // then passes it.
            rig.advance(ArchiveSync::kPageTimeout.count() - 1);
            QVERIFY(!call.done);
            rig.advance(1);
        }
        QVERIFY(waitUntil([&] {
            rig.pump();
            return call.done;
        }));
        // The two outcomes exclude each other: a page that never came must not be reported as the
        // end of the archive.
        QCOMPARE(call.failed, !answered);
        QCOMPARE(call.complete, answered);
        // Page queries keep their handlers under a prefix of their own, "pageiq-", and these too
        // must be gone once the walk is over, answered or not.
        QVERIFY(!rig.transport().router().hasHandler(QStringLiteral("pageiq-") + ids.first()));
    }

    // ---- search ------------------------------------------------------------------------------

    void searchSendsEscapedTextAndReadsItems()
    {
        // Follows one search both ways: the text is trimmed and escaped going out, and the result
        // items are reduced to a bare JID and a name coming in.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        // Gives late login frames time to leave before the record is emptied; otherwise they would
        // count as part of the search below.
        rig.pump(200);
        rig.takeSent();
        SearchCall call;
        runSearch(rig.service.get(), QStringLiteral("  a&<b  "), &call);
        rig.pump(200);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.size(), 1);
        // "  a&<b  " loses its outer blanks and then has & and < escaped. The same text is asked
        // for as nickname and as mail address.
        QVERIFY2(sent[0].contains(QStringLiteral("<nick>a&amp;&lt;b</nick>")), qPrintable(sent[0]));
        QVERIFY(sent[0].contains(QStringLiteral("<email>a&amp;&lt;b</email>")));
        QCOMPARE(attribute(sent[0], QStringLiteral("to")), QStringLiteral("localhost"));
        const QString id = attribute(sent[0], QStringLiteral("id"));
        // Four items, three results. Carol loses her resource, and as her nickname is blank her
        // full name is taken; the item without a JID is skipped; Dave's nickname goes before his
        // full name; Erin has neither and keeps an empty name.
        rig.receive(QStringLiteral("<iq type='result' id='%1' from='localhost'><query xmlns='jabber:iq:search'>"
                                   "<item jid='carol@localhost/phone'><nick>  </nick><fn>Carol</fn></item>"
                                   "<item jid=''><nick>nobody</nick></item>"
                                   "<item jid='dave@localhost'><nick>Dave</nick><fn>David</fn></item>"
                                   "<item jid='erin@localhost'/>"
                                   "</query></iq>")
                        .arg(id));
        QTRY_VERIFY(call.done);
        QCOMPARE(call.results, (QList<SearchResult>{
                                   {"carol@localhost", "Carol"}, {"dave@localhost", "Dave"}, {"erin@localhost", ""}}));
    }

    // The length is judged after trimming: " a " is three characters as typed but one as searched,
    // and the call ends with an empty list and no frame.
    void searchForOneCharacterSendsNothing()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.pump(200);
        rig.takeSent();
        SearchCall call;
        runSearch(rig.service.get(), QStringLiteral(" a "), &call);
        rig.pump(200);
        QVERIFY(call.done);
        QVERIFY(call.results.isEmpty());
        QVERIFY(rig.takeSent().isEmpty());
    }

    // ---- presence ----------------------------------------------------------------------------

    void presenceIsStoredAndAnnounced()
    {
        // One presence in, then the event and the stored session row are compared; an unavailable
        // presence after it has to undo both.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        // Fills each stored field with a value of its own, so that two fields mixed up would show.
        // The blanks around the status text are there to be trimmed.
        rig.receive(QStringLiteral("<presence from='bob@localhost/phone'><show>away</show><status> out </status>"
                                   "<standard xmlns='varnel:standard' show='busy'/>"
                                   "<xstatus xmlns='varnel:xstatus' id='4' birthday='true' desc='cake'/></presence>"));
        QTRY_VERIFY(!rig.events.isEmpty());
        QVERIFY(rig.events.last().type == XmppEventType::presence);
        QCOMPARE(rig.events.last().jid, QStringLiteral("bob@localhost"));
        // "away" is a shade of being online, not the opposite of it.
        QVERIFY(rig.events.last().online);
        const auto bob = await(rig.db->getSession(QStringLiteral("bob@localhost")));
        QVERIFY(bob);
        QVERIFY(bob->isOnline);
        QCOMPARE(bob->show, QStringLiteral("away"));
        QCOMPARE(bob->statusText, QStringLiteral("out"));
        QCOMPARE(bob->standardId, QStringLiteral("busy"));
        QCOMPARE(bob->xstatusId, QStringLiteral("4"));
        QCOMPARE(bob->xstatusDesc, QStringLiteral("cake"));
        QVERIFY(bob->xstatusBirthday);

        rig.receive(QStringLiteral("<presence from='bob@localhost/phone' type='unavailable'/>"));
        QTRY_COMPARE(rig.events.size(), 2);
        QVERIFY(!rig.events.last().online);
        // The row itself stays and is marked offline, and its show and extended status are
        // emptied, so that nothing of the earlier presence is left.
        const auto gone = await(rig.db->getSession(QStringLiteral("bob@localhost")));
        QVERIFY(!gone->isOnline);
        QCOMPARE(gone->xstatusId, std::nullopt);
        QCOMPARE(gone->show, std::nullopt);
    }

    void presenceThatChangesNothing_data()
    {
        // Two presence types that say nothing of the contact being online, a sender without a
        // local part, and no sender at all.
        QTest::addColumn<QString>("frame");
        QTest::newRow("probe") << "<presence from='bob@localhost' type='probe'/>";
        QTest::newRow("unsubscribed") << "<presence from='bob@localhost' type='unsubscribed'/>";
        QTest::newRow("from the server") << "<presence from='localhost'/>";
        QTest::newRow("without sender") << "<presence/>";
    }

    void presenceThatChangesNothing()
    {
        QFETCH(QString, frame);
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.receive(frame);
        // Time for a store write or an event to come through, since the checks below are for
        // things that must not happen.
        rig.pump(200);
        QVERIFY(rig.events.isEmpty());
        QVERIFY(!await(rig.db->getSession(QStringLiteral("bob@localhost"))));
    }

    // A request is answered with two frames in this order: the approval, then the account's own
    // request in return. The event names the contact by its bare JID.
    void subscriptionRequestIsApprovedAndReturned()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        rig.receive(QStringLiteral("<presence from='carol@localhost' type='subscribe'/>"));
        rig.pump(200);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent, (QStringList{"<presence xmlns='jabber:client' to=\"carol@localhost\" type=\"subscribed\"/>",
                                    "<presence xmlns='jabber:client' to=\"carol@localhost\" type=\"subscribe\"/>"}));
        QTRY_COMPARE(rig.events.size(), 1);
        QVERIFY(rig.events.first().type == XmppEventType::subscriptionGranted);
        QCOMPARE(rig.events.first().jid, QStringLiteral("carol@localhost"));
    }

    void ownPresenceGoesOutAsItIsBuilt()
    {
        ServiceRig rig;
        // Called before there is a connection, where it must simply return.
        rig.service->broadcastStatus(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
        rig.open();
        rig.negotiate();
        // Drops what the login wrote, so that the two calls below account for the whole list
        // compared.
        rig.takeSent();
        rig.service->broadcastStatus(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
        // The first call, with nothing set, sends an explicit clear. The second escapes the quote
        // in the attribute and the angle bracket in the text, and its two last arguments, one
        // absent and one empty, both leave no attribute behind.
        rig.service->broadcastStatus(QStringLiteral("away"), QStringLiteral("s\"1"), QStringLiteral("a<b"), true,
                                     std::nullopt, QString());
        QCOMPARE(rig.takeSent(),
                 (QStringList{
                     "<presence xmlns='jabber:client'><xstatus xmlns=\"varnel:xstatus\" clear=\"true\"/></presence>",
                     "<presence xmlns='jabber:client'><show>away</show><status>a&lt;b</status>"
                     "<standard xmlns=\"varnel:standard\" show=\"s&quot;1\"/>"
                     "<xstatus xmlns=\"varnel:xstatus\" birthday=\"true\"/></presence>"}));
    }

    // ---- chat states -------------------------------------------------------------------------

    void composingIsStoredThenClearedAfterSixSeconds()
    {
        ServiceRig rig;
        // The row has to exist before the checks, which read the chat state straight from the
        // looked-up session.
        ChatSession bob;
        bob.remoteJid = QStringLiteral("bob@localhost");
        await(rig.db->upsertSession(bob));
        rig.open();
        rig.negotiate();
        // Replayed at login: ignored.
        rig.advance(5000);
        rig.receive(QStringLiteral("<message from='bob@localhost/p' type='chat'><composing "
                                   "xmlns='http://jabber.org/protocol/chatstates'/></message>"));
        rig.pump();
        QCOMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState, std::nullopt);

        // 5000 and 4000 make 9000 ms since the login. The same stanza that was ignored at 5000 is
        // taken now, so the quiet time ends between the two.
        rig.advance(4000);
        rig.receive(QStringLiteral("<message from='bob@localhost/p' type='chat'><composing "
                                   "xmlns='http://jabber.org/protocol/chatstates'/></message>"));
        QTRY_COMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState,
                     QStringLiteral("composing"));
        // The store may show the state a moment before the step that stored it has gone on.
        QTRY_VERIFY(rig.service->hasComposingTimer(QStringLiteral("bob@localhost")));
        // The state holds for 5999 ms and is gone at 6000, and the timer entry has to go with it.
        rig.advance(5999);
        QCOMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState, QStringLiteral("composing"));
        rig.advance(1);
        QTRY_COMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState, std::nullopt);
        QVERIFY(!rig.service->hasComposingTimer(QStringLiteral("bob@localhost")));

        // "paused" clears at once.
        rig.receive(QStringLiteral("<message from='bob@localhost/p' type='chat'><composing "
                                   "xmlns='http://jabber.org/protocol/chatstates'/></message>"));
        QTRY_COMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState,
                     QStringLiteral("composing"));
        // The clock stands still here, so it is the stanza and not the six seconds that clears the
        // state. The timer must go as well, or it would run out later and clear a newer state.
        rig.receive(QStringLiteral("<message from='bob@localhost/p' type='chat'><paused "
                                   "xmlns='http://jabber.org/protocol/chatstates'/></message>"));
        QTRY_COMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState, std::nullopt);
        QVERIFY(!rig.service->hasComposingTimer(QStringLiteral("bob@localhost")));
    }

    // Storing a chat state takes a while, and a newer state can arrive in between. The order of
    // arrival has to decide, not the order in which the writes end.
    void newerChatStateWinsOverOneStillBeingStored()
    {
        ServiceRig rig;
        ChatSession bob;
        bob.remoteJid = QStringLiteral("bob@localhost");
        await(rig.db->upsertSession(bob));
        rig.open();
        rig.negotiate();
        rig.advance(9000); // past the quiet time after login
        XmppEvent composing(XmppEventType::chatState);
        composing.jid = QStringLiteral("bob@localhost");
        composing.body = QStringLiteral("composing");
        // A copy, so that both events concern the same conversation and differ in the state alone.
        XmppEvent paused = composing;
        paused.body = QStringLiteral("paused");
        // Both start before the first has been stored: the paused state is the newest and no
        // clearing timer of the composing one is left behind.
        QCoro::Task<> first = rig.service->applyChatState(composing);
        QCoro::Task<> second = rig.service->applyChatState(paused);
        await(std::move(first));
        await(std::move(second));
        rig.pump();
        QCOMPARE(await(rig.db->getSession(QStringLiteral("bob@localhost")))->chatState, std::nullopt);
        QVERIFY(!rig.service->hasComposingTimer(QStringLiteral("bob@localhost")));
        // The same when a message of the peer ends the composing state.
        QCoro::Task<> typing = rig.service->applyChatState(composing);
        // Comes while the composing state is still being written. When that step goes on, it must
        // notice that it has been overtaken and start no timer.
        rig.service->clearComposing(QStringLiteral("bob@localhost"));
        await(std::move(typing));
        rig.pump();
        QVERIFY(!rig.service->hasComposingTimer(QStringLiteral("bob@localhost")));
    }

    // Three calls are made with a session, and one frame comes out: the account's own address and
    // an unknown state name are both dropped without an error.
    void chatStatesGoOutOnlyWithASessionAndNeverToSelf()
    {
        ServiceRig rig;
        rig.open();
        rig.service->sendChatState(QStringLiteral("bob@localhost"), QStringLiteral("composing"));
        rig.negotiate();
        rig.takeSent();
        // The own address with another resource: the comparison has to be on the bare JID, or the
        // account's other devices would be sent its typing state.
        rig.service->sendChatState(QStringLiteral("alice@localhost/other"), QStringLiteral("composing"));
        rig.service->sendChatState(QStringLiteral("bob@localhost"), QStringLiteral("nonsense"));
        rig.service->sendChatState(QStringLiteral("bob@localhost"), QStringLiteral("paused"));
        rig.pump(200);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent[0].contains(QStringLiteral("<paused xmlns=\"http://jabber.org/protocol/chatstates\"/>")),
                 qPrintable(sent[0]));
        QCOMPARE(attribute(sent[0], QStringLiteral("to")), QStringLiteral("bob@localhost"));
    }

    // ---- inbound -----------------------------------------------------------------------------

    void inboundMessagesBecomeEventsAndForgedWrappersDoNot()
    {
        // First an ordinary message, to show that the road works, then two wrappers that claim to
        // bring messages of other people.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.receive(QStringLiteral("<message from='bob@localhost/p' to='alice@localhost/r1' type='chat' id='m1'>"
                                   "<body>hello</body><origin-id xmlns='urn:xmpp:sid:0' id='o1'/></message>"));
        QCOMPARE(rig.service->inbound.size(), 1);
        QVERIFY(rig.service->inbound[0].type == XmppEventType::message);
        QCOMPARE(rig.service->inbound[0].jid, QStringLiteral("bob@localhost"));
        QCOMPARE(rig.service->inbound[0].body, QStringLiteral("hello"));
        // The origin id is kept apart from the stanza's own id, which is "m1" here.
        QCOMPARE(rig.service->inbound[0].originId, QStringLiteral("o1"));

        // A stranger's "carbon" of a message this account supposedly sent, and an archive result
        // for a query this client never asked.
        rig.receive(
            QStringLiteral("<message from='mallory@localhost/x' type='chat'><sent xmlns='urn:xmpp:carbons:2'>"
                           "<forwarded xmlns='urn:xmpp:forward:0'><message from='alice@localhost/r2' "
                           "to='bob@localhost' type='chat'><body>fake</body></message></forwarded></sent></message>"));
        rig.receive(
            QStringLiteral("<message from='localhost'><result xmlns='urn:xmpp:mam:2' queryid='nope' id='a1'>"
                           "<forwarded xmlns='urn:xmpp:forward:0'><message from='bob@localhost' to='alice@localhost' "
                           "type='chat'><body>old</body></message></forwarded></result></message>"));
        // Skips the ordinary message. A wrapper may give no event or one in its own sender's name,
        // and both pass; what must not appear is a message this account sent, an archived one, or
        // one from bob.
        for (const XmppEvent &event : rig.service->inbound.mid(1)) {
            QVERIFY(!event.outgoing);
            QVERIFY(!event.fromArchive);
            QVERIFY(event.jid != QStringLiteral("bob@localhost"));
        }
    }

    void liveMessageIsReadAsItCameOffTheStream()
    {
        // Written out again from the library's payloads it would keep only the last of two
        // bodies; the archive road reads the first of the stanza as it came, and so does this one.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.receive(QStringLiteral("<message from='bob@localhost/p' to='alice@localhost/r1' type='chat' id='m2'>"
                                   "<body>first</body><body>second</body></message>"));
        QCOMPARE(rig.service->inbound.size(), 1);
        QCOMPARE(rig.service->inbound[0].body, QStringLiteral("first"));
    }

    void pushRegistrationSendWaitsForTheSession()
    {
        ServiceRig rig;
        // Without a client the call has to end by itself: a wait for a session would hang the test
        // here.
        await(rig.service->sendRawWhenSessionReady(QStringLiteral("<iq type=\"set\" id=\"p0\"/>"))); // no client
        rig.open();
        bool done = false;
        // Everything comes in as a parameter, since parameters are copied into the coroutine,
        // while captures would stay in the lambda object.
        auto sending = [](XmppService *service, QString xml, bool *done) -> QCoro::Task<> {
            co_await service->sendRawWhenSessionReady(std::move(xml));
            *done = true;
        };
        sending(rig.service.get(), QStringLiteral("<iq type=\"set\" id=\"p1\"/>"), &done);
        rig.advance(20000);
        QTRY_VERIFY(done);
        QVERIFY(rig.takeSent().filter(QStringLiteral("p1")).isEmpty()); // no session within 20 s: dropped
        // Cleared for the second request, which this time gets its session before the 20 s are
        // over.
        done = false;
        sending(rig.service.get(), QStringLiteral("<iq type=\"set\" id=\"p2\"/>"), &done);
        rig.negotiate();
        QTRY_VERIFY(done);
        // The frame goes out with the stream's namespace added and is otherwise the text passed
        // in.
        QVERIFY(rig.takeSent().contains(QStringLiteral("<iq xmlns='jabber:client' type=\"set\" id=\"p2\"/>")));
    }

    // ---- outbound ----------------------------------------------------------------------------

    void feedbackInboxGetsThePlainStanzaAndStatusOne()
    {
        // Follows one message to the feedback inbox, the address that is written to in the clear,
        // from the call to the server's acknowledgement.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        const ChatMessage message =
            await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("a & <b> \"c\"")));
        // The bare name "feedback" was completed with the account's own domain.
        QCOMPARE(message.chatJid, QStringLiteral("feedback@localhost"));
        QCOMPARE(message.fromJid, QStringLiteral("alice@localhost"));
        QVERIFY(message.isOutgoing);
        rig.pump(200);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent[0].contains(QStringLiteral("<body>a &amp; &lt;b&gt; \"c\"</body>")), qPrintable(sent[0]));
        // The origin id is the local id of the stored row, so a copy of the stanza that comes back
        // can be matched with it.
        QVERIFY(
            sent[0].contains(QStringLiteral("<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"") + message.localId + "\"/>"));
        QVERIFY(
            sent[0].contains(QStringLiteral("<conversation-restore xmlns=\"urn:yourapp:conversation-delete:1\"/>")));
        QVERIFY(sent[0].contains(QStringLiteral("<request xmlns=\"urn:xmpp:receipts\"/>")));
        // Written is not sent: only the server's acknowledgement makes it so.
        QCOMPARE(await(rig.db->getByLocalId(message.localId))->deliveryStatus, DeliveryStatus::kSending);
        rig.acknowledge(message);
        QTRY_COMPARE(await(rig.db->getByLocalId(message.localId))->deliveryStatus, DeliveryStatus::kSent);
        // The mark is separate from the stored status: other tests here see it set while the row
        // still reads kSending.
        QVERIFY(rig.service->wasSentThisSession(message.localId));
        QVERIFY(rig.service->trace.contains(QStringLiteral("retract ") + message.localId));
    }

    void peersGetOnlyTheEncryptedRoad()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        rig.takeSent();
        const ChatMessage kept = await(rig.service->sendMessage(QStringLiteral("bob"), QStringLiteral("hi")));
        rig.pump(200);
        QVERIFY(rig.takeSent().isEmpty()); // never in the clear
        QCOMPARE(rig.service->e2eDeliveries, QStringList{"bob@localhost " + kept.localId});
        // A refused message is neither failed nor lost: it stays pending for a later attempt.
        QCOMPARE(await(rig.db->getByLocalId(kept.localId))->deliveryStatus, DeliveryStatus::kSending);

        // From here the road reports success. That alone does not change the status; the row moves
        // on at the acknowledgement.
        rig.service->e2eResult = true;
        const ChatMessage sent = await(rig.service->sendMessage(QStringLiteral("bob"), QStringLiteral("again")));
        QCOMPARE(await(rig.db->getByLocalId(sent.localId))->deliveryStatus, DeliveryStatus::kSending);
        rig.acknowledge(sent);
        QTRY_COMPARE(await(rig.db->getByLocalId(sent.localId))->deliveryStatus, DeliveryStatus::kSent);
    }

    // Messages the encryption road turned away while the start's catch-up still runs (so no
    // flush comes): the next message sends them first, in their order, then itself.
    void aMessageWaitsBehindOlderOnesNotYetOut()
    {
        ServiceRig rig;
        rig.open();
        // Has to be set before the negotiation, which starts the catch-up: the open completion
        // keeps it from finishing until the test completes it further down.
        rig.service->holdDeletions = std::make_shared<sorvo::Completion<bool>>();
        rig.negotiate();
        QStringList ids;
        // With the road refusing, "one" is tried at its own sending and again ahead of "two" and
        // of "three", which makes the three attempts counted below.
        for (const QString &text : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
            ids << await(rig.service->sendMessage(QStringLiteral("bob"), text)).localId;
        // Each one tried the oldest again first, and none went out.
        rig.pump(200);
        QTRY_COMPARE(rig.service->e2eDeliveries.filter(ids.first()).size(), 3);
        // Reduces the attempts to the first one of each message. Their order is checked but not
        // their number, as a message behind a refused one need not have been tried at all.
        QStringList firstTries;
        for (const QString &delivery : std::as_const(rig.service->e2eDeliveries)) {
            if (!firstTries.contains(delivery))
                firstTries << delivery;
        }
        for (int i = 0; i < firstTries.size(); ++i)
            QCOMPARE(firstTries.at(i), QStringLiteral("bob@localhost ") + ids.at(i));
        for (const QString &id : ids)
            QCOMPARE(await(rig.db->getByLocalId(id))->deliveryStatus, DeliveryStatus::kSending);
        // The list compared below must hold nothing but what the fourth message sets off.
        rig.service->e2eDeliveries.clear();

        rig.service->e2eResult = true;
        ids << await(rig.service->sendMessage(QStringLiteral("bob"), QStringLiteral("four"))).localId;
        // The three older messages in the order of their sending, then the new one, each exactly
        // once.
        QStringList expected;
        for (const QString &id : ids)
            expected << QStringLiteral("bob@localhost ") + id;
        QTRY_COMPARE(rig.service->e2eDeliveries, expected);
        for (const QString &id : ids) {
            const ChatMessage written = *await(rig.db->getByLocalId(id));
            rig.acknowledge(written);
            QTRY_COMPARE(await(rig.db->getByLocalId(id))->deliveryStatus, DeliveryStatus::kSent);
        }
        // Lets the catch-up finish, and with it the flush that was held back. All four messages
        // are acknowledged by now, so it must not deliver any of them a second time.
        rig.service->holdDeletions->complete(true);
        rig.pump(200);
        QCOMPARE(rig.service->e2eDeliveries, expected);
    }

    void deletedConversationFailsTheAttempt()
    {
        // Once a conversation is deleted, neither a retry by hand nor a flush for the peer may
        // reach the encryption road. The row is left as it was and is not marked failed.
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        // Stored without an attempt, so that an entry in the delivery list could come only from
        // the two calls below.
        const ChatMessage message =
            await(rig.service->sendMessage(QStringLiteral("bob"), QStringLiteral("x"), SendOptions{.deliver = false}));
        await(rig.db->markConversationDeleted(QStringLiteral("bob@localhost"), rig.serviceClock.nowMs(), 1));
        rig.service->resendMessage(message); // a retry of a deleted conversation does nothing
        rig.pump();
        QCOMPARE(await(rig.db->getByLocalId(message.localId))->deliveryStatus, DeliveryStatus::kSending);
        rig.service->flushPendingForPeer(QStringLiteral("bob"));
        rig.pump();
        QVERIFY(rig.service->e2eDeliveries.isEmpty());
    }

    // The messages are written before there is a session, so they lie in the outbox until the
    // negotiation starts the flush, which decides by their age.
    void sessionFlushResendsYoungAndSettlesExpiredMessages()
    {
        ServiceRig rig;
        rig.open();
        const ChatMessage old = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("old")));
        rig.serviceClock.advance(600001);
        const ChatMessage young = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("young")));
        const ChatMessage self = await(rig.service->sendMessage(QStringLiteral("alice"), QStringLiteral("note")));
        // With this step "old" has aged 1200001 ms and "young" exactly 600000. That is the last
        // age still sent: the window ends one millisecond later.
        rig.serviceClock.advance(600001 - 1);
        rig.negotiate();
        rig.pump(200);
        // Past the window and never sent: failed, so the user sees it and can retry.
        QTRY_COMPARE(await(rig.db->getByLocalId(old.localId))->deliveryStatus, DeliveryStatus::kFailed);
        QTRY_VERIFY(rig.service->wasSentThisSession(young.localId));
        rig.acknowledge(young);
        QTRY_COMPARE(await(rig.db->getByLocalId(young.localId))->deliveryStatus, DeliveryStatus::kSent);
        // The conversation with oneself has no window (encrypted road; the seam leaves it pending).
        QVERIFY(rig.service->e2eDeliveries.contains("alice@localhost " + self.localId));
    }

    // Two flushes in a row find the same message in the outbox; the second has to see that the
    // first has it in hand.
    void twoQuickDeliveriesSendOnce()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        const ChatMessage message = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("once"),
                                                                   SendOptions{.deliver = false}));
        rig.takeSent();
        rig.service->flushPendingForPeer(QStringLiteral("feedback"));
        rig.service->flushPendingForPeer(QStringLiteral("feedback"));
        // Both flushes read the outbox on the store's thread first: wait for the delivery, then
        // let the library's batch go out.
        QTRY_VERIFY(rig.service->wasSentThisSession(message.localId));
        rig.pump(200);
        QCOMPARE(rig.takeSent().size(), 1);
        // A second copy could still be on its way in a later batch, so the check is repeated after
        // more time.
        rig.pump(200);
        QVERIFY(rig.takeSent().isEmpty());
    }

    void retryOfAFailedMessageSendsItAgain()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        ChatMessage message = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("again"),
                                                             SendOptions{.deliver = false}));
        // Failed by hand, without waiting for a window to pass.
        message.deliveryStatus = DeliveryStatus::kFailed;
        message = await(rig.db->upsertMessage(message));
        // The same row with the direction turned: id, text and failed status would all allow a
        // retry, so the direction alone has to stop it.
        ChatMessage incoming = message;
        incoming.isOutgoing = false;
        rig.service->resendMessage(incoming); // only outgoing messages are retried
        rig.pump(200);
        QVERIFY(rig.takeSent().filter(QStringLiteral("again")).isEmpty());
        // The retry takes the row from kFailed back to kSending, and the acknowledgement further
        // down takes it to kSent, as for a first attempt.
        rig.service->resendMessage(message);
        rig.pump(200);
        QTRY_VERIFY(rig.service->wasSentThisSession(message.localId));
        QCOMPARE(await(rig.db->getByLocalId(message.localId))->deliveryStatus, DeliveryStatus::kSending);
        rig.pump(200); // the library's batch
        QCOMPARE(rig.takeSent().filter(QStringLiteral("<body>again</body>")).size(), 1);
        rig.acknowledge(message);
        QTRY_COMPARE(await(rig.db->getByLocalId(message.localId))->deliveryStatus, DeliveryStatus::kSent);
    }

    void onDemandFlushConnectsAndCounts()
    {
        ServiceRig rig;
        // Without a client there is nothing to wait for: the flush reports none at once.
        QCOMPARE(await(rig.service->flushPendingOutbound()), 0); // no client yet
        rig.open();
        const ChatMessage queued =
            await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("queued")));
        // A value no flush returns, so it tells "still waiting" from "ended with nothing sent".
        int count = -1;
        auto flushing = [](XmppService *service, int *count) -> QCoro::Task<> {
            *count = co_await service->flushPendingOutbound();
        };
        flushing(rig.service.get(), &count);
        rig.pump();
        QCOMPARE(count, -1); // waits for the session
        rig.negotiate();
        // Once the session is up the flush ends with the message written: awaited by the flush
        // (1), or written already by its conversation's line that the session woke (0).
        QTRY_VERIFY(count == 0 || count == 1);
        // Holds for both counts accepted above: whichever road wrote the message, it went out in
        // this session.
        QVERIFY(rig.service->wasSentThisSession(queued.localId));
    }
};

QTEST_GUILESS_MAIN(TestServiceTraffic)
#include "test_service_traffic.moc"

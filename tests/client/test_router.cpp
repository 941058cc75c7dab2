// The router's order, replacement and removal, the four matchers (the IQ reply matcher with its
// sender check), the 501 reply, and the event bus.
#include "sorvo/handler/events.h"
#include "sorvo/handler/router.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_parser.h"

#include <QTest>

using namespace sorvo;

namespace {

// Parses the text into a shared packet, so a test can hand the result to Router::route or
// dereference it for a matcher called directly.
PacketPtr message(const QString &xml)
{
    return std::make_shared<Message>(Message::fromXML(parseXmlDocument(xml)));
}

// Type, id and sender come straight from the text, which lets a data row state a whole reply in
// one string. The request side in iqReplyMatcher is built field by field instead.
PacketPtr iq(const QString &xml)
{
    return std::make_shared<IQ>(IQ::fromXML(parseXmlDocument(xml)));
}

// Events of the bus tests' own: the bus serves any key.
constexpr Event<void> kTick{"tick"};
// Nothing in these tests listens to this key; emitWithoutListenersLeavesAnEmptyList depends on
// that.
constexpr Event<void> kNobody{"nobody"};

// The handler comes back without a matcher, so callers chain packet() to say what it accepts. The
// name is copied into the callback but the log is held by reference, so the list must still exist
// whenever the router calls the handler.
Handler recording(const QString &name, QStringList &log)
{
    return Handler(name, [name, &log](const PacketPtr &) { log.append(name); });
}

} // namespace

// Checks packet routing and event delivery in memory, without a connection. Each test builds its
// own Router, Eventius or matcher on the stack, feeds it parsed stanzas or events, and reads the
// outcome from lists and counters that the callbacks fill by reference. Slots ending in _data
// supply the rows for the slot of the same name, which Qt Test runs once per row. No state passes
// from one test to the next, so their order does not matter.
class TestRouter : public QObject {
    Q_OBJECT

private slots:
    void addReplacesInPlaceAndRemoveTakesEvery()
    {
        Router router;
        QStringList calls;
        router.addHandler(recording(QStringLiteral("A"), calls).packet(QStringLiteral("message")));
        router.addHandler(recording(QStringLiteral("B"), calls).packet(QStringLiteral("message")));
        // Same name as the first handler but a different log text, so the check below can tell the
        // replacement from the original.
        Handler newA(QStringLiteral("A"), [&calls](const PacketPtr &) { calls.append(QStringLiteral("new A")); });
        newA.packet(QStringLiteral("message"));
        router.addHandler(newA);
        // The replacement keeps the old position. Appending it instead would give B, A and change
        // which handler wins a message.
        QCOMPARE(router.handlerNames(), (QStringList{"A", "B"}));

        // The returned value is the handler's name, while the log holds what its callback wrote. B
        // accepts messages too, yet stays silent because A comes first.
        QCOMPARE(router.route(message("<message><body>x</body></message>")), std::optional<QString>("A"));
        QCOMPARE(calls, QStringList{"new A"});

        // Removing a name that was not added is harmless: both handlers remain.
        router.removeHandler(QStringLiteral("missing"));
        QCOMPARE(router.size(), 2);
        router.removeHandler(QStringLiteral("A"));
        QCOMPARE(router.handlerNames(), QStringList{"B"});
    }

    // A single log entry proves two things at once: a second accepting matcher does not cause a
    // second call, and the packet does not travel on to a later handler that would also take it.
    void firstMatchingHandlerOnly()
    {
        Router router;
        QStringList calls;
        // Two matchers that both accept: called once.
        router.addHandler(recording(QStringLiteral("both"), calls)
                              .packet(QStringLiteral("presence"))
                              .packet(QStringLiteral("presence")));
        router.addHandler(recording(QStringLiteral("later"), calls).packet(QStringLiteral("presence")));
        router.route(std::make_shared<Presence>(Presence::fromXML(parseXmlDocument(QStringLiteral("<presence/>")))));
        QCOMPARE(calls, QStringList{"both"});
    }

    // The handler is taken out of the router while its own callback is still running, so routing
    // must cope with its list changing mid-call. The second message then finds no handler, which
    // keeps the count at 1.
    void callbackMayRemoveItself()
    {
        Router router;
        int calls = 0;
        router.addHandler(Handler(QStringLiteral("once"), [&](const PacketPtr &) {
                              ++calls;
                              router.removeHandler(QStringLiteral("once"));
                          }).packet(QStringLiteral("message")));
        router.route(message("<message/>"));
        router.route(message("<message/>"));
        QCOMPARE(calls, 1);
        QCOMPARE(router.size(), 0);
    }

    void throwingHandlerIsLoggedAndTakesThePacket()
    {
        // Must exist before the packet is routed, or the error line checked at the end would not
        // be captured.
        LogCapture capture;
        Router router;
        QStringList calls;
        router.addHandler(Handler(QStringLiteral("boom"), [](const PacketPtr &) {
                              throw std::runtime_error("bad");
                          }).packet(QStringLiteral("message")));
        router.addHandler(recording(QStringLiteral("after"), calls).packet(QStringLiteral("message")));
        // The exception does not leave route(), and the failed handler still counts as the one
        // that took the packet. That is why "after" is not tried as a fallback.
        QCOMPARE(router.route(message("<message/>")), std::optional<QString>("boom"));
        QVERIFY(calls.isEmpty());
        QVERIFY(capture.hookTexts().contains(QStringLiteral("error Handler \"boom\" failed: bad")));
    }

    void descendantMatcher_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("matches");
        QTest::newRow("event with items first")
            << "<message><event xmlns='http://jabber.org/protocol/pubsub#event'><items node='n'><item "
               "id='1'/></items></event></message>"
            << true;
        // Only the leading child is followed: the body comes first, so the event behind it does
        // not count even though it holds items.
        QTest::newRow("body first, event later")
            << "<message><body>hi</body><event xmlns='http://jabber.org/protocol/pubsub#event'><items "
               "node='n'/></event></message>"
            << false;
        // The first step fits but the second does not, since the event's child is purge rather
        // than items.
        QTest::newRow("event with purge only")
            << "<message><event xmlns='http://jabber.org/protocol/pubsub#event'><purge node='n'/></event></message>"
            << false;
        QTest::newRow("no children") << "<message/>" << false;
        QTest::newRow("chat state only") << "<message><active xmlns='http://jabber.org/protocol/chatstates'/></message>"
                                         << false;
    }

    void descendantMatcher()
    {
        QFETCH(QString, xml);
        QFETCH(bool, matches);
        QCOMPARE(DescendantMatcher().match(*message(xml)), matches);
    }

    // A message that begins with an archive result is judged without writing it out, and still
    // as its written form reads: the result first, whatever the forwarded message carries.
    void descendantMatcherOnArchiveResults_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("matches");
        // Both rows using this text get opposite answers. The forwarded message does contain
        // event/items, so a matcher that searched at any depth would wrongly accept the
        // notification path.
        const QString archived =
            QStringLiteral("<message><result xmlns='urn:xmpp:mam:2' queryid='q' id='1'><forwarded "
                           "xmlns='urn:xmpp:forward:0'><message><event xmlns='http://jabber.org/protocol/pubsub#event'>"
                           "<items node='n'/></event></message></forwarded></result></message>");
        // Fails at the second step: the outer message's first child is result, not event.
        QTest::newRow("notification path, archived notification") << "message/event/items" << archived << false;
        QTest::newRow("result path, archive result") << "message/result/forwarded" << archived << true;
        // Result and forwarded are both present, but the body stands before them, so the path
        // breaks off at the first child.
        QTest::newRow("result path, body first")
            << "message/result/forwarded"
            << "<message><body>x</body><result xmlns='urn:xmpp:mam:2' queryid='q' id='1'><forwarded "
               "xmlns='urn:xmpp:forward:0'/></result></message>"
            << false;
    }

    void descendantMatcherOnArchiveResults()
    {
        QFETCH(QString, path);
        QFETCH(QString, xml);
        QFETCH(bool, matches);
        QCOMPARE(DescendantMatcher(path).match(*message(xml)), matches);
    }

    // The IQ carries the same event/items nesting that is accepted in a message, so the refusal
    // comes from the kind of stanza and not from its content.
    void descendantMatcherIgnoresNonMessages()
    {
        QVERIFY(!DescendantMatcher().match(*iq("<iq type='get' id='1'><event><items/></event></iq>")));
    }

    void iqReplyMatcher_data()
    {
        QTest::addColumn<QString>("requestTo"); // empty: no "to"
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("accepted");
        const QString own = QStringLiteral("alice@example.org/desk");
        Q_UNUSED(own);
        QTest::newRow("result from the addressee")
            << "bob@example.org/phone"
            << "<iq type='result' id='q1' from='bob@example.org/phone'/>" << true;
        QTest::newRow("error from the addressee") << "bob@example.org/phone"
                                                  << "<iq type='error' id='q1' from='bob@example.org/phone'/>" << true;
        // Domains compare without regard to case, so PubSub.Example.org answers for
        // pubsub.example.org.
        QTest::newRow("domain of the addressee in other case")
            << "pubsub.example.org"
            << "<iq type='result' id='q1' from='PubSub.Example.org'/>" << true;
        QTest::newRow("result from a third party")
            << "bob@example.org/phone"
            << "<iq type='result' id='q1' from='mallory@example.org/x'/>" << false;
        // The sender must equal the addressee as a whole; sharing the bare JID is not enough when
        // a resource is added.
        QTest::newRow("bare addressee, full sender")
            << "bob@example.org"
            << "<iq type='result' id='q1' from='bob@example.org/phone'/>" << false;
        // A missing sender is accepted only where the request went to the server or to the own
        // bare JID, as the rows further down show.
        QTest::newRow("addressee, but no from") << "bob@example.org/phone"
                                                << "<iq type='result' id='q1'/>" << false;
        // Id and sender both fit, but type set makes this a request from the other side and not an
        // answer.
        QTest::newRow("a request with the same id") << "bob@example.org/phone"
                                                    << "<iq type='set' id='q1' from='bob@example.org/phone'/>" << false;
        QTest::newRow("another id") << "bob@example.org/phone"
                                    << "<iq type='result' id='q2' from='bob@example.org/phone'/>" << false;
        QTest::newRow("to server: no from") << ""
                                            << "<iq type='result' id='q1'/>" << true;
        QTest::newRow("to server: own bare JID") << ""
                                                 << "<iq type='result' id='q1' from='alice@example.org'/>" << true;
        QTest::newRow("to server: own domain") << ""
                                               << "<iq type='result' id='q1' from='example.org'/>" << true;
        // For a request without an addressee, the own bare JID and the own domain may answer, but
        // the own full JID may not.
        QTest::newRow("to server: own full JID")
            << ""
            << "<iq type='result' id='q1' from='alice@example.org/desk'/>" << false;
        QTest::newRow("to server: another user") << ""
                                                 << "<iq type='result' id='q1' from='bob@example.org'/>" << false;
        QTest::newRow("to server: another domain") << ""
                                                   << "<iq type='result' id='q1' from='evil.example'/>" << false;
        QTest::newRow("to own bare JID: no from") << "alice@example.org"
                                                  << "<iq type='result' id='q1'/>" << true;
    }

    void iqReplyMatcher()
    {
        QFETCH(QString, requestTo);
        QFETCH(QString, reply);
        QFETCH(bool, accepted);
        IQ request(false);
        request.type = QStringLiteral("get");
        request.id = QStringLiteral("q1");
        // An empty column leaves the addressee unset, which is how the "to server" rows get a
        // request with no "to" at all.
        if (!requestTo.isEmpty())
            request.to = JabberID(requestTo);
        Router router;
        int calls = 0;
        // The matcher takes its id and addressee from the request. The second argument is the own
        // JID, against which the "to server" and "own bare JID" rows are judged.
        router.addHandler(Handler(QStringLiteral("q1:handler"), [&](const PacketPtr &) {
                              ++calls;
                          }).id(request, JabberID(QStringLiteral("alice@example.org/desk"))));
        QList<PacketPtr> replies;
        // The sink is needed for the row of type set: no handler claims it, so the router answers
        // it with a 501. The replies are not checked here, only whether the handler ran.
        router.route(iq(reply), [&](const PacketPtr &r) { replies.append(r); });
        QCOMPARE(calls, accepted ? 1 : 0);
    }

    // The message copies the id and even the type of a reply, so only the stanza kind can make the
    // matcher refuse it.
    void iqIdMatcherRefusesMessages()
    {
        const IQIDMatcher matcher(QStringLiteral("m1"), std::nullopt, JabberID(QStringLiteral("a@b")));
        QVERIFY(!matcher.match(*message("<message id='m1' type='result'/>")));
    }

    void unclaimedRequestGets501()
    {
        Router router;
        QList<PacketPtr> replies;
        const auto sink = [&](const PacketPtr &r) { replies.append(r); };
        router.route(iq("<iq type='get' id='q1' from='bob@example.org/phone' to='alice@example.org/desk'>"
                        "<query xmlns='urn:example:unknown'><x/></query></iq>"),
                     sink);
        QCOMPARE(replies.size(), 1);
        // The request's sender becomes the addressee, the id is kept, and the original query is
        // echoed ahead of the error element. The comparison is on exact text, so attribute order
        // counts too.
        QCOMPARE(
            replies.first()->toXMLString(),
            QStringLiteral("<iq to=\"bob@example.org/phone\" type=\"error\" id=\"q1\">"
                           "<query xmlns=\"urn:example:unknown\"><x/></query>"
                           "<error type=\"cancel\" code=\"501\">"
                           "<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"));

        // Without a sender there is nobody to address, so the reply carries no "to". With no
        // payload to echo, the error is its only child.
        router.route(iq("<iq type='set' id='q2'/>"), sink);
        QCOMPARE(replies.size(), 2);
        QCOMPARE(
            replies.last()->toXMLString(),
            QStringLiteral("<iq type=\"error\" id=\"q2\"><error type=\"cancel\" code=\"501\">"
                           "<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"));

        // Replies must not be answered in turn, or two parties could keep sending errors to each
        // other.
        for (const char *type : {"result", "error"})
            router.route(iq(QStringLiteral("<iq type='%1' id='q3' from='bob@example.org'/>").arg(QLatin1String(type))),
                         sink);
        // The type attribute alone does not earn a 501: a message of type get is dropped silently
        // and the count stays at 2.
        router.route(message("<message type='get'/>"), sink);
        QCOMPARE(replies.size(), 2);
    }

    // The event bus.

    void listenersRunInOrderAndTwice()
    {
        Eventius bus;
        QStringList calls;
        auto a = [&calls] { calls.append(QStringLiteral("a")); };
        // Only this registration's handle is kept. The same callable is added again below as a
        // separate listener, so "a" runs twice per emission.
        Eventius::Off offFirst = bus.on(kTick, a);
        bus.on(kTick, [&calls] { calls.append(QStringLiteral("b")); });
        bus.on(kTick, a);
        QVERIFY(bus.emitEvent(kTick));
        QCOMPARE(calls, (QStringList{"a", "b", "a"}));
        offFirst();
        // The second call must do nothing. If it removed by callable instead of by registration,
        // the later "a" would vanish and the result would be just b.
        offFirst();
        calls.clear();
        bus.emitEvent(kTick);
        QCOMPARE(calls, (QStringList{"b", "a"}));
    }

    void typedPayloads()
    {
        Eventius bus;
        QString seen;
        bus.on(kFailedAuthenticationEvent, [&seen](const QString &text) { seen = text; });
        bus.emitEvent(kFailedAuthenticationEvent, QStringLiteral("not-authorized"));
        QCOMPARE(seen, QStringLiteral("not-authorized"));

        // Members of a family are events of their own.
        QStringList nodes;
        // The node name is part of the key. The matching emission below builds its key afresh from
        // an equal string, so keys are compared by value and not by object.
        const auto first = kPubSubNodeEvents(QStringLiteral("urn:example:first"));
        bus.on(first, [&nodes](const StanzaPtr &payload) { nodes.append(payload->name()); });
        bus.emitEvent(kPubSubNodeEvents(QStringLiteral("urn:example:second")), StanzaPtr(std::make_shared<Message>()));
        QVERIFY(nodes.isEmpty());
        bus.emitEvent(kPubSubNodeEvents(QStringLiteral("urn:example:first")), StanzaPtr(std::make_shared<Message>()));
        QCOMPARE(nodes, QStringList{"message"});
        QCOMPARE(bus.listenerCount(first), 1);
    }

    // Emitting is enough to make a key known, though with zero listeners. The true result means
    // that no listener failed, not that one was reached; compare
    // throwingListenerEndsTheEmissionOnly, where it is false.
    void emitWithoutListenersLeavesAnEmptyList()
    {
        Eventius bus;
        QVERIFY(!bus.knows(kNobody));
        QVERIFY(bus.emitEvent(kNobody));
        QVERIFY(bus.knows(kNobody));
        QCOMPARE(bus.listenerCount(kNobody), 0);
    }

    void throwingListenerEndsTheEmissionOnly()
    {
        // A listener of the wrong payload type, which used to fail here at run time, no longer
        // compiles (the event-key compile test).
        LogCapture capture;
        Eventius bus;
        QStringList calls;
        bus.on(kTick, [] { throw std::runtime_error("listener broke"); });
        bus.on(kTick, [&calls] { calls.append(QStringLiteral("second")); });
        // The exception stays inside the bus and shows up as false. The listeners after the
        // failing one are skipped for this emission.
        QVERIFY(!bus.emitEvent(kTick));
        QVERIFY(calls.isEmpty());
        QVERIFY(capture.hookTexts().contains(QStringLiteral("error Listener of \"tick\" failed: listener broke")));
    }

    void changesDuringAnEmission()
    {
        Eventius bus;
        QStringList calls;
        // Declared ahead of the first listener, which captures it by reference, and filled in once
        // b is registered. It has to be set before the first emission, because that listener calls
        // it.
        Eventius::Off offB;
        bus.on(kTick, [&] {
            calls.append(QStringLiteral("a"));
            offB();
            bus.on(kTick, [&calls] { calls.append(QStringLiteral("added")); });
        });
        offB = bus.on(kTick, [&calls] { calls.append(QStringLiteral("b")); });
        bus.emitEvent(kTick);
        // A removal takes effect at once, so b is skipped although it was registered when the
        // emission began. An addition waits, so "added" is not heard yet.
        QCOMPARE(calls, QStringList{"a"});
        bus.emitEvent(kTick);
        // The second emission appends "a" and then the listener added in the first. It also
        // registers one more "added", which would be heard from a third emission on.
        QCOMPARE(calls, (QStringList{"a", "a", "added"}));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRouter)
#include "test_router.moc"

// The inbound parser against a fixture table of received stanzas, plus the event kinds and the JID
// helpers it builds on. (The time-stamp reader is the library's: tests/payloads.)

#include "event_text.h"
#include "support/test_paths.h"

#include "varnel/service/archive/archive_queries.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_parser.h"

#include <QFile>
#include <QTest>

using namespace varnel;

namespace {

// The account JID of this test: the parser context takes it as the own address, and normalizeJid
// takes its domain for a bare name, so the fixture table and the normalize rows depend on it.
const QString kOwn = QStringLiteral("me@example.com");

// One block of the fixture table, as readCases collects it.
struct Case {
    QString name;
    QString stanza;
    QString expected;
};

// Reads the table line by line into one pending case, which is appended at its "=> " line; a block
// without that line is dropped. Example: the lines "[a]", "<message>", "</message>" and "=> none"
// give the name "a", the stanza "<message></message>" and the expected text "none".
QList<Case> readCases(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot open %s", qPrintable(path));
    QList<Case> cases;
    Case current;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        // Checked before the other forms, so a stanza can hold blank lines but no line that starts
        // with '#'.
        if (line.startsWith(u'#') || line.trimmed().isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // A new header discards whatever was gathered since the last finished case.
            current = Case{line.mid(1, line.size() - 2), {}, {}};
        } else if (line.startsWith(QStringLiteral("=> "))) {
            current.expected = line.mid(3);
            cases.append(current);
            current = Case{};
        } else {
            // Lines are joined with nothing between them: a tag broken between two attributes must
            // keep its own space at the break.
            current.stanza += line;
        }
    }
    return cases;
}

} // namespace

class TestServiceParser : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void finishedQueryNoLongerAccepted();
    void elementAndMessageAgree();

    void eventKindPositions();
    void eventKindNames();

    void normalize_data();
    void normalize();
};

void TestServiceParser::fixtures_data()
{
    QTest::addColumn<QString>("stanza");
    QTest::addColumn<QString>("expected");
    const QList<Case> cases = readCases(varnel::test::testDataPath(u"/service/inbound_stanzas.txt"));
    // A table cut short must fail here, not quietly test fewer cases.
    QVERIFY(cases.size() >= 40);
    for (const Case &c : cases)
        QTest::newRow(qPrintable(c.name)) << c.stanza << c.expected;
}

void TestServiceParser::fixtures()
{
    QFETCH(QString, stanza);
    QFETCH(QString, expected);
    // "q1" is the one archive query the fixtures may count as outstanding; a result under another
    // id meets a registry that does not know it.
    OutstandingArchiveQueries queries;
    queries.add(QStringLiteral("q1"));
    const InboundContext context{kOwn, &queries};

    // Stays "none" when the parser gives no event, so a fixture expects a refused stanza with "=>
    // none".
    QString actual = QStringLiteral("none");
    if (stanza.startsWith(QStringLiteral("<presence"))) {
        if (const auto update = StanzaParser::fromPresence(sorvo::Presence::fromString(stanza)))
            actual = test::describe(*update);
    } else if (const auto event = StanzaParser::fromMessage(sorvo::Message::fromString(stanza), context)) {
        actual = test::describe(*event);
    }
    QCOMPARE(actual, expected);
}

// Parses the same message at every step and changes nothing but the registry, so the registry
// alone decides between event and refusal.
void TestServiceParser::finishedQueryNoLongerAccepted()
{
    const QString stanza = QStringLiteral(
        "<message><result xmlns='urn:xmpp:mam:2' queryid='q2' id='a'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<message from='bob@example.com' to='me@example.com' id='m'><body>b</body></message>"
        "</forwarded></result></message>");
    const sorvo::Message message = sorvo::Message::fromString(stanza);
    OutstandingArchiveQueries queries;
    // Holds a pointer to the registry, so the later add and remove count without a new context.
    const InboundContext context{kOwn, &queries};
    QVERIFY(!StanzaParser::fromMessage(message, context));
    queries.add(QStringLiteral("q2"));
    QVERIFY(StanzaParser::fromMessage(message, context));
    queries.remove(QStringLiteral("q2"));
    QVERIFY(!StanzaParser::fromMessage(message, context));
    // Without any query registry no archive result is believed.
    QVERIFY(!StanzaParser::fromMessage(message, InboundContext{kOwn, nullptr}));
}

void TestServiceParser::elementAndMessageAgree()
{
    // The library's message object and the raw element (what decrypted content arrives as) must
    // give the same event for every message fixture.
    OutstandingArchiveQueries queries;
    queries.add(QStringLiteral("q1"));
    const InboundContext context{kOwn, &queries};
    for (const Case &c : readCases(varnel::test::testDataPath(u"/service/inbound_stanzas.txt"))) {
        if (c.stanza.startsWith(QStringLiteral("<presence")))
            continue;
        const auto viaMessage = StanzaParser::fromMessage(sorvo::Message::fromString(c.stanza), context);
        const auto viaElement = StanzaParser::fromElement(sorvo::parseXmlDocument(c.stanza), context);
        // Compares the optionals themselves: two refusals agree, one refusal against an event does
        // not.
        QVERIFY2(viaMessage == viaElement, qPrintable(c.name));
    }
}

// Pins the number of each listed kind. 15 and 17 have no entry, yet the kinds behind them keep
// their places: inviteRequest must stay 16 and not close up to 15.
void TestServiceParser::eventKindPositions()
{
    const QList<std::pair<XmppEventType, int>> positions{
        {XmppEventType::connected, 0},
        {XmppEventType::disconnected, 1},
        {XmppEventType::reconnecting, 2},
        {XmppEventType::authFailed, 3},
        {XmppEventType::message, 4},
        {XmppEventType::edited, 5},
        {XmppEventType::retracted, 6},
        {XmppEventType::reactions, 7},
        {XmppEventType::presence, 8},
        {XmppEventType::chatState, 9},
        {XmppEventType::delivered, 10},
        {XmppEventType::displayed, 11},
        {XmppEventType::subscriptionGranted, 12},
        {XmppEventType::conversationDeleted, 13},
        {XmppEventType::keyBackupRequired, 14},
        {XmppEventType::inviteRequest, 16},
        {XmppEventType::e2eNeedsLink, 18},
        {XmppEventType::e2eLinked, 19},
        {XmppEventType::peerDevices, 20},
    };
    for (const auto &[kind, position] : positions)
        QCOMPARE(static_cast<int>(kind), position);
    QVERIFY(isStateEvent(XmppEventType::authFailed));
    QVERIFY(isStateEvent(XmppEventType::keyBackupRequired));
    QVERIFY(!isStateEvent(XmppEventType::inviteRequest));
    QVERIFY(!isStateEvent(XmppEventType::presence));
}

// Names are written with the type's prefix but read with or without it, and the name of a reserved
// place gives no kind.
void TestServiceParser::eventKindNames()
{
    QCOMPARE(toString(XmppEventType::subscriptionGranted), QStringLiteral("XmppEventType.subscriptionGranted"));
    QVERIFY(xmppEventTypeFromString(QStringLiteral("XmppEventType.e2eLinked")) == XmppEventType::e2eLinked);
    QVERIFY(xmppEventTypeFromString(QStringLiteral("chatState")) == XmppEventType::chatState);
    QVERIFY(!xmppEventTypeFromString(QStringLiteral("XmppEventType.reserved15")));
    XmppEvent a(XmppEventType::message);
    // The copy starts equal, so the emojis set below are the one difference between the two.
    XmppEvent b = a;
    QVERIFY(a == b);
    b.emojis = QStringList();
    QVERIFY(!(a == b)); // an empty reaction set is not the absence of one
}

void TestServiceParser::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("blanks give empty") << "   "
                                       << "";
    // The blanks are trimmed first, then "bob", having no domain, takes the one of kOwn.
    QTest::newRow("local part gets the own domain") << " bob "
                                                    << "bob@example.com";
    QTest::newRow("full JID loses its resource") << "Bob@Other.org/phone"
                                                 << "bob@Other.org";
    // Two at signs make no valid JID, so the text is not normalized further: just "/res" is cut
    // off.
    QTest::newRow("unparsable text cut at the slash") << "bad@@x/res"
                                                      << "bad@@x";
}

void TestServiceParser::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QCOMPARE(normalizeJid(text, kOwn), normalized);
}

QTEST_GUILESS_MAIN(TestServiceParser)
#include "test_service_parser.moc"

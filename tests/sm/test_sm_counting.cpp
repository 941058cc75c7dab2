// The arithmetic of the stream-management counters (unsigned 32-bit, wrapping) and the rule
// that decides which texts are counted.
#include "sorvo/sm/sm_counting.h"

#include <QTest>

using namespace sorvo;

// Qt Test fills the table from a _data slot and then runs the slot of the same name once per row,
// so a new case is just a new row. The names and types fetched must match the columns declared.
class TestSMCounting : public QObject {
    Q_OBJECT

private slots:
    void distance_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("5 to 8 acknowledges 3") << 5u << 8u << 3u;
        QTest::newRow("5 to 5 acknowledges nothing") << 5u << 5u << 0u;
        // The result is (to - from) modulo 2^32: 3 - 5 gives 4294967294. There is no negative
        // distance, so a step backwards reads as a very long step forwards.
        QTest::newRow("5 to 3 is a full turn less two") << 5u << 3u << 4294967294u;
        QTest::newRow("4294967295 to 2 wraps to 3") << 4294967295u << 2u << 3u;
        QTest::newRow("4294967294 to 1 wraps to 3") << 4294967294u << 1u << 3u;
        QTest::newRow("0 to 4294967295") << 0u << 4294967295u << 4294967295u;
    }
    void distance()
    {
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        QFETCH(quint32, expected);
        QCOMPARE(SMCounting::distance(from, to), expected);
    }

    void nextWraps()
    {
        QCOMPARE(SMCounting::next(4294967295u), 0u);
        QCOMPARE(SMCounting::next(0u), 1u);
        // The number is one past the count passed in, so at the top it is 0. The optional keeps
        // that valid 0 apart from a text that is not counted at all.
        QCOMPARE(SMCounting::accountedSequence(u"<message/>", 4294967295u), std::optional<quint32>(0u));
    }

    void window_data()
    {
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        QTest::addColumn<bool>("inside");
        // The window leaves out "from" and takes in "to": for 5 to 8 it holds 6, 7 and 8. From
        // 4294967294 to 1 it holds 4294967295, 0 and 1, which a plain comparison of the numbers
        // would reject.
        QTest::newRow("just after the last ack") << 6u << 5u << 8u << true;
        QTest::newRow("the new h itself") << 8u << 5u << 8u << true;
        QTest::newRow("the last ack itself is old") << 5u << 5u << 8u << false;
        QTest::newRow("beyond h") << 9u << 5u << 8u << false;
        QTest::newRow("across the wrap, before 0") << 4294967295u << 4294967294u << 1u << true;
        QTest::newRow("across the wrap, after 0") << 1u << 4294967294u << 1u << true;
        QTest::newRow("nothing acknowledged") << 6u << 5u << 5u << false;
    }
    void window()
    {
        QFETCH(quint32, sequence);
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        QFETCH(bool, inside);
        QCOMPARE(SMCounting::inWindow(sequence, from, to), inside);
    }

    void countable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("countable");
        QTest::newRow("message") << "<message to='a@b'><body>x</body></message>" << true;
        QTest::newRow("iq") << "<iq type='get' id='1'/>" << true;
        QTest::newRow("presence") << "<presence/>" << true;
        QTest::newRow("presence behind a declaration") << "<?xml version='1.0'?><presence/>" << true;
        QTest::newRow("iq behind a comment") << "<!-- x --><iq/>" << true;
        // The r element sits inside the comment, so the name that decides is that of the message
        // behind it.
        QTest::newRow("comment holding a tag") << "<!-- <r/> --><message/>" << true;
        QTest::newRow("prefixed root") << "<c:message xmlns:c='jabber:client'/>" << true;
        QTest::newRow("messages is another name") << "<messages/>" << false;
        QTest::newRow("case matters") << "<Message/>" << false;
        QTest::newRow("lone end tag") << "</message>" << false;
        QTest::newRow("processing instruction only") << "<?xml version='1.0'?>" << false;
        QTest::newRow("unterminated instruction") << "<?xml" << false;
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("lone <") << "<" << false;
        QTest::newRow("ack request") << "<r xmlns='urn:xmpp:sm:3'/>" << false;
        QTest::newRow("ack answer") << "<a xmlns='urn:xmpp:sm:3' h='1'/>" << false;
        QTest::newRow("enable") << "<enable xmlns='urn:xmpp:sm:3' resume='true'/>" << false;
        QTest::newRow("stream close") << "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>" << false;
        // Taking off the prefix leaves an empty name, which matches none of the three stanza
        // names.
        QTest::newRow("empty prefix remainder") << "<c:/>" << false;
    }
    void countable()
    {
        QFETCH(QString, text);
        QFETCH(bool, countable);
        QCOMPARE(SMCounting::isCountableStanzaXml(text), countable);
        // Both functions must agree on each text. The 7 is arbitrary: the check is whether a
        // number comes back, not which.
        QCOMPARE(SMCounting::accountedSequence(text, 7).has_value(), countable);
    }
};

QTEST_GUILESS_MAIN(TestSMCounting)
#include "test_sm_counting.moc"

// Values that need escaping, or that XML cannot carry, go through each stanza builder of the app
// and are read back with the library's parser. What XML can carry comes back unchanged (carriage
// returns and tabs included); each unit it cannot carry (C0 controls but tab, LF and CR, U+FFFE,
// U+FFFF, an unpaired surrogate) comes back as U+FFFD, as the writer documents.

#include "varnel/core/push_bridge.h"
#include "varnel/service/iq_requests.h"

#include "sorvo/xml/xml_element.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QTest>

using namespace varnel;

namespace {

// The writer's rule, restated by hand so that the test does not read its answer from the writer.
QString carried(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t unit = value.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < value.size() && QChar::isLowSurrogate(value.at(i + 1).unicode())) {
            out += value.mid(i, 2);
            ++i;
        } else if (QChar::isSurrogate(unit) || (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') ||
                   unit == 0xFFFE || unit == 0xFFFF) {
            out += QChar(0xFFFD);
        } else {
            out += QChar(unit);
        }
    }
    return out;
}

QString units(std::initializer_list<char16_t> list)
{
    QString out;
    for (const char16_t unit : list)
        out += QChar(unit);
    return out;
}

const sorvo::XmlElement &child(const sorvo::XmlElement &parent, QStringView path)
{
    const sorvo::XmlElement *found = parent.selectFirst(path);
    if (!found)
        qFatal("no %s in %s", qPrintable(path.toString()), qPrintable(parent.toString()));
    return *found;
}

} // namespace

class TestStanzaBuilders : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveEachBuilder_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("markup and quotes") << QStringLiteral("a & b < c > d \" e ' f");
        QTest::newRow("entities as text") << QStringLiteral("&amp; &#13; &lt;x/&gt; ]]>");
        QTest::newRow("CR, LF and CR LF") << QStringLiteral("one\r\ntwo\rthree\nfour");
        QTest::newRow("tab") << QStringLiteral("a\tb");
        QTest::newRow("C0 controls U+0000..U+0008")
            << QStringLiteral("x") + units({0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8}) + QStringLiteral("y");
        QTest::newRow("vertical tab, form feed, escape") << units({u'a', 0xB, 0xC, 0x1B, u'b'});
        QTest::newRow("U+FFFE and U+FFFF") << units({u'a', 0xFFFE, 0xFFFF, u'b'});
        QTest::newRow("lone high surrogate") << units({u'a', 0xD83D, u'b'});
        QTest::newRow("lone low surrogate at the end") << units({u'a', 0xDE00});
        QTest::newRow("low before high") << units({0xDE00, 0xD83D});
        QTest::newRow("pair kept") << units({u'a', 0xD83D, 0xDE00, u'b'});
    }

    void valuesSurviveEachBuilder()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);

        const sorvo::XmlElement read = sorvo::parseXmlDocument(VarnelPush::syncReadIq(3, value, value));
        QCOMPARE(read.attributeValue(u"id"), expected);
        QCOMPARE(child(read, u"sync/read").attributeValue(u"jid"), expected);
        QCOMPARE(child(read, u"sync/read").attributeValue(u"badge"), QStringLiteral("3"));

        const sorvo::XmlElement registration =
            sorvo::parseXmlDocument(VarnelPush::registerIq(value, true, value, QStringLiteral("1.2 ") + value));
        QCOMPARE(registration.attributeValue(u"id"), expected);
        QCOMPARE(child(registration, u"register/token").text(), expected);
        QCOMPARE(child(registration, u"register/sandbox").text(), QStringLiteral("true"));
        // The version is sent trimmed.
        QCOMPARE(child(registration, u"register/version").text(), carried((QStringLiteral("1.2 ") + value).trimmed()));

        const sorvo::XmlElement search =
            sorvo::parseXmlDocument(sorvo::XmlWriter::write(IqRequests::searchRequest(value, value, value)));
        QCOMPARE(search.attributeValue(u"id"), expected);
        QCOMPARE(search.attributeValue(u"to"), expected);
        QCOMPARE(child(search, u"query/nick").text(), expected);
        QCOMPARE(child(search, u"query/email").text(), expected);
        QCOMPARE(child(search, u"query").namespaceUri(), QStringLiteral("jabber:iq:search"));
    }
};

QTEST_GUILESS_MAIN(TestStanzaBuilders)
#include "test_stanza_builders.moc"

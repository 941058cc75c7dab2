// The element tree, its compact writer and the expat-based parser.
#include "sorvo/xml/xml_element.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QTest>

using namespace sorvo;

// Checks that markup read into an element tree and written back gives the exact compact text
// expected, that malformed or over-limit input is refused with a known reason, and that trees
// built in code escape their names and values so they parse again. Many tests are pairs: a _data()
// function fills a table, and the slot of the same name runs once per row and fetches the columns
// by name. Whole documents go through parseXmlDocument(), content without a root through
// parseXmlContent(), and streams through XmlPushParser, whose feed() returns the events completed
// so far.
class TestXml : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
    void documentsInARowStartAfresh_data();
    void documentsInARowStartAfresh();
    void writerEscapesEverything_data();
    void writerEscapesEverything();
    void escapedValuesSurviveReparse();
    void namesThatAreNotNamesAreEscaped_data();
    void namesThatAreNotNamesAreEscaped();
    void qualifiedNames_data();
    void qualifiedNames();
    void builtElementsWriteCompact();
    void namespaceLookup_data();
    void namespaceLookup();
    void copiesAreDeepAndDetached();
    void movedTreeKeepsAncestry();
    void detachedCopyBindsInheritedPrefixes();
    void textJoinsDescendantsAndCData();
    void locationPaths_data();
    void locationPaths();
    void contentReadsAsAnElementsChildren_data();
    void contentReadsAsAnElementsChildren();
    void contentThatLeavesItsElementIsRefused_data();
    void contentThatLeavesItsElementIsRefused();
    void pushParserSplitsAnywhere_data();
    void pushParserSplitsAnywhere();
    void pushParserContainersAndFailures();
    void pushParserKeepsEveryNameThroughItsTable();
    void pushParserCapsElementSize();
};

void TestXml::roundTrip_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");

    QTest::newRow("attribute order and quotes kept") << "<a z='1' b=\"2\" a='3'/>"
                                                     << "<a z=\"1\" b=\"2\" a=\"3\"/>";
    QTest::newRow("raw xmlns and prefixes kept")
        << "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><sm "
           "xmlns='urn:xmpp:sm:3'/></stream:features>"
        << "<stream:features xmlns:stream=\"http://etherx.jabber.org/streams\"><sm "
           "xmlns=\"urn:xmpp:sm:3\"/></stream:features>";
    QTest::newRow("undeclared prefix accepted") << "<stream:features/>"
                                                << "<stream:features/>";
    // Both children are empty, yet they are written differently: the tree remembers whether the
    // source used one empty-element tag or a start and end tag.
    QTest::newRow("empty tag forms kept") << "<a><b/><c></c></a>"
                                          << "<a><b/><c></c></a>";
    QTest::newRow("cdata kept as section") << "<a>x<![CDATA[<b>&]]>y</a>"
                                           << "<a>x<![CDATA[<b>&]]>y</a>";
    // Values are written in double quotes, so in the attribute the apostrophe comes back bare
    // while the double quote stays escaped. In text both come back bare, and the numeric reference
    // comes back as the character U+263A itself.
    QTest::newRow("entities decoded then re-escaped")
        << "<a t='&lt;&amp;&gt;&quot;&apos;'>&lt;&amp;&gt;&quot;&apos;&#x263A;</a>"
        << "<a t=\"&lt;&amp;&gt;&quot;'\">&lt;&amp;&gt;\"'\u263A</a>";
    // XML parsing turns a raw line break or tab inside an attribute value into a space, so the
    // writer has to use references here; otherwise the second parse in roundTrip() would give x y
    // z.
    QTest::newRow("attribute line break survives") << "<a t='x&#10;y&#9;z'/>"
                                                   << "<a t=\"x&#10;y&#9;z\"/>";
    QTest::newRow("CRLF in text normalised") << "<a>x\r\ny</a>"
                                             << "<a>x\ny</a>";
    QTest::newRow("white space between children kept") << "<a>\n  <b/>\n</a>"
                                                       << "<a>\n  <b/>\n</a>";
    QTest::newRow("declaration, comment and PI dropped")
        << "<?xml version='1.0' encoding='UTF-8'?><a><!-- c --><?pi x?><b/></a>"
        << "<a><b/></a>";
    QTest::newRow("non-ASCII text") << "<a n='Łódź'>Привіт 😀</a>"
                                    << "<a n=\"Łódź\">Привіт 😀</a>";
}

void TestXml::roundTrip()
{
    QFETCH(QString, input);
    QFETCH(QString, written);
    const XmlElement element = parseXmlDocument(input);
    QCOMPARE(element.toString(), written);
    // Writing is a fixed point: the written form reads back to the same tree.
    QCOMPARE(parseXmlDocument(written), element);
}

void TestXml::refused_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<int>("maxAttributes");

    // The three document type rows expect one and the same reason, whether the declaration is
    // bare, defines entities or names an outside file. The refusal therefore comes from the
    // declaration itself, before the reference to y could be expanded.
    QTest::newRow("doctype") << "<!DOCTYPE a><a/>"
                             << "document type declarations are not allowed" << 0 << 0;
    QTest::newRow("billion laughs") << "<!DOCTYPE a [<!ENTITY x 'xx'><!ENTITY y '&x;&x;'>]><a>&y;</a>"
                                    << "document type declarations are not allowed" << 0 << 0;
    QTest::newRow("external entity") << "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>"
                                     << "document type declarations are not allowed" << 0 << 0;
    QTest::newRow("undeclared entity") << "<a>&nbsp;</a>"
                                       << "undefined entity" << 0 << 0;
    QTest::newRow("mismatched tag") << "<a><b></a>"
                                    << "mismatched tag" << 0 << 0;
    QTest::newRow("unclosed root") << "<a><b/>"
                                   << "no element found" << 0 << 0;
    QTest::newRow("two roots") << "<a/><b/>"
                               << "junk after document element" << 0 << 0;
    QTest::newRow("empty text") << ""
                                << "no element found" << 0 << 0;
    QTest::newRow("duplicate attribute") << "<a x='1' x='2'/>"
                                         << "duplicate attribute" << 0 << 0;
    // The root counts as depth 1, so b is at 2 and c at 3, one past the limit of 2.
    QTest::newRow("too deep") << "<a><b><c/></b></a>"
                              << "elements nested deeper than 2" << 2 << 0;
    // A namespace declaration counts as an attribute: x, y and xmlns make 3 against a limit of 2.
    QTest::newRow("too many attributes") << "<a x='1' y='2' xmlns='z'/>"
                                         << "more than 2 attributes on one element" << 0 << 2;
}

void TestXml::refused()
{
    QFETCH(QString, input);
    QFETCH(QString, reason);
    QFETCH(int, maxDepth);
    QFETCH(int, maxAttributes);
    XmlParserLimits limits = kDocumentParserLimits;
    // A 0 in the row keeps the default depth, while the attribute limit below is copied from the
    // row even when it is 0.
    if (maxDepth)
        limits.maxDepth = maxDepth;
    limits.maxAttributes = maxAttributes;
    try {
        parseXmlDocument(input, limits);
        QFAIL("parsed");
    } catch (const XmlParseError &error) {
        QCOMPARE(error.reason(), reason);
        QVERIFY(error.toString().startsWith(QStringLiteral("XML parse error at line 1, column ")));
    }
}

void TestXml::documentsInARowStartAfresh_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("firstMaxDepth"); // 0: the default
    QTest::addColumn<QString>("second");

    QTest::newRow("after a refused document type") << "<!DOCTYPE a><a/>" << 0 << "<b x='1'>t</b>";
    QTest::newRow("after an undefined entity in text") << "<a>left over&nbsp;</a>" << 0 << "<b>t</b>";
    QTest::newRow("after an unclosed root") << "<a><b>open" << 0 << "<c>d</c>";
    QTest::newRow("after a cut CDATA section") << "<a><![CDATA[x" << 0 << "<b>y<![CDATA[z]]></b>";
    // Both documents are the same three levels deep. The first fails at c under the limit of 2;
    // the second must pass, which it cannot if that limit is still in force.
    QTest::newRow("after a tighter depth limit") << "<a><b><c/></b></a>" << 2 << "<a><b><c/></b></a>";
    QTest::newRow("after a good document") << "<a xmlns='u'><b/></a>" << 0 << "<c xmlns='v'>w</c>";
    QTest::newRow("after a document too large to keep its parser")
        << QStringLiteral("<a>%1</a>").arg(QString(100 * 1024, QLatin1Char('x'))) << 0 << "<b>y</b>";
    QTest::newRow("after a failure far into a large document")
        << QStringLiteral("<a>%1<b></a>").arg(QString(100 * 1024, QLatin1Char('x'))) << 0 << "<b>y</b>";
}

void TestXml::documentsInARowStartAfresh()
{
    // Nothing of one document, nor of its failure or its limits, reaches the next one parsed
    // on the same thread: the second reads as a parser of its own reads it.
    QFETCH(QString, first);
    QFETCH(int, firstMaxDepth);
    QFETCH(QString, second);
    // A parser created for this row gives the reference reading. Events may arrive from feed() or
    // from finish(), so both lists are joined before the check that there is exactly one.
    XmlPushParser own;
    std::vector<XmlStreamEvent> events = own.feed(second);
    for (XmlStreamEvent &event : own.finish())
        events.push_back(std::move(event));
    QCOMPARE(events.size(), std::size_t(1));
    const XmlElement expected = events.front().element;

    XmlParserLimits limits = kDocumentParserLimits;
    if (firstMaxDepth)
        limits.maxDepth = firstMaxDepth;
    try {
        parseXmlDocument(first, limits);
    } catch (const XmlParseError &) {
    }
    const XmlElement read = parseXmlDocument(second);
    QCOMPARE(read.toString(), expected.toString());
    QVERIFY(read == expected);
    QVERIFY(parseXmlDocument(second) == expected); // and once more after a good one
}

void TestXml::writerEscapesEverything_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    // The same input gives two results: the double quote is escaped in the attribute, where it
    // would end the value, and left alone in text. The apostrophe is left alone in both.
    QTest::newRow("markup characters") << "a&b<c>d\"e'f"
                                       << "a&b<c>d\"e'f"
                                       << "<x v=\"a&amp;b&lt;c&gt;d&quot;e'f\">a&amp;b&lt;c&gt;d\"e'f</x>";
    QTest::newRow("end of cdata in text") << ""
                                          << "]]>"
                                          << "<x v=\"\">]]&gt;</x>";
    // In text, tab and LF survive a parse and stay raw, but a raw CR would be read back as LF, so
    // it becomes a reference. In the attribute all three would turn into spaces.
    QTest::newRow("white space controls") << "\t\n\r"
                                          << "\t\n\r"
                                          << "<x v=\"&#9;&#10;&#13;\">\t\n&#13;</x>";
    // U+0001, U+001B, U+FFFE and an unpaired surrogate are outside the character range of XML 1.0,
    // and a numeric reference may not name them either. Each is replaced by one U+FFFD: in the
    // attribute, three characters in, three out.
    QTest::newRow("characters XML cannot carry")
        << QString(QChar(0x01)) + QChar(0xFFFE) + QChar(0xD800) << QString(QChar(0x1B)) + "k"
        << QString("<x v=\"\uFFFD\uFFFD\uFFFD\">\uFFFDk</x>");
    QTest::newRow("surrogate pair kept") << "😀"
                                         << "😀"
                                         << "<x v=\"😀\">😀</x>";
    QTest::newRow("plain runs between escapes") << "ab&cd\"ef<"
                                                << "ab&cd>ef\"gh"
                                                << "<x v=\"ab&amp;cd&quot;ef&lt;\">ab&amp;cd&gt;ef\"gh</x>";
    // The pair in the middle has to survive while the low half at the start and the high half at
    // the end are replaced. The high half is the last code unit, so the search for its partner
    // must stop at the end of the string.
    QTest::newRow("pair inside a run, lone halves at the ends")
        << QString(QChar(0xDC00)) + "a😀b" + QChar(0xD83D) << QString("a😀b") + QChar(0xD83D)
        << QString("<x v=\"\uFFFDa😀b\uFFFD\">a😀b\uFFFD</x>");
    // U+FFFD and U+E000 are allowed but border on forbidden values, U+FFFE above and the
    // surrogates below. In the attribute the first U+FFFD is the input's own and the second
    // replaces U+FFFF.
    QTest::newRow("last characters before the non-characters")
        << QString(QChar(0xFFFD)) + QChar(0xFFFF) + "z" << QString(QChar(0xE000)) + QChar(0xFFFE)
        << QString("<x v=\"\uFFFD\uFFFDz\">\uE000\uFFFD</x>");
}

void TestXml::writerEscapesEverything()
{
    QFETCH(QString, attribute);
    QFETCH(QString, text);
    QFETCH(QString, written);
    XmlElement element(QStringLiteral("x"));
    element.setAttribute(QStringLiteral("v"), attribute);
    element.appendText(text);
    QCOMPARE(element.toString(), written);
}

void TestXml::escapedValuesSurviveReparse()
{
    const QString hostile = QStringLiteral("\"/><evil a=\"'&amp;]]>\r\n\t<![CDATA[");
    XmlElement element(QStringLiteral("x"));
    element.setAttribute(QStringLiteral("v"), hostile);
    element.appendText(hostile);
    // A CDATA section cannot contain ]]>, so this text cannot be written as one unbroken section.
    // The check through text() asks for the same characters back and does not fix how they were
    // split.
    element.appendCData(QStringLiteral("a]]>b"));
    const XmlElement back = parseXmlDocument(element.toString());
    QCOMPARE(back.attributeValue(u"v"), hostile);
    QCOMPARE(back.childElements().size(), 0);
    QCOMPARE(back.text(), hostile + QStringLiteral("a]]>b"));

    // A name that could open markup is neutralised rather than written as is.
    XmlElement badName(QStringLiteral("a><b"));
    badName.setAttribute(QStringLiteral("c d"), QStringLiteral("1"));
    QCOMPARE(badName.toString(), QStringLiteral("<a__b c_d=\"1\"/>"));
}

void TestXml::namesThatAreNotNamesAreEscaped_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QStringList>("attributes");
    QTest::addColumn<QString>("written");

    // XML allows a colon anywhere in a name, even first, so a:0 and :: are kept although neither
    // is a qualified name.
    QTest::newRow("names kept, prefixes and colons included")
        << "x" << QStringList{"a:0", "::", "xml:lang", "_.-"} << R"(<x a:0="v" ::="v" xml:lang="v" _.-="v"/>)";
    QTest::newRow("non-ASCII names kept")
        << QString::fromUtf8("ä") << QStringList{QString::fromUtf8("ö·")} << QString::fromUtf8(R"(<ä ö·="v"/>)");
    // A digit may stand in a name but not begin it, so it is kept behind an added underscore. The
    // hyphen and dot in the next row are treated alike.
    QTest::newRow("digit first") << "x" << QStringList{"0"} << R"(<x _0="v"/>)";
    QTest::newRow("hyphen and dot first") << "-x" << QStringList{".y"} << R"(<_-x _.y="v"/>)";
    QTest::newRow("empty names") << "" << QStringList{""} << R"(<_ _="v"/>)";
    // The multiplication sign lies among the accented letters in Unicode but is no name character,
    // so a test for non-ASCII alone would let it through.
    QTest::newRow("character of no name")
        << QString::fromUtf8("a×b") << QStringList{"c=d", "e'f"} << R"(<a_b c_d="v" e_f="v"/>)";
    // Escaping makes c d into c_d, and the real c_d that follows would be a duplicate, which XML
    // forbids. The later one is left out, and likewise _0 after 0, so four attributes become two.
    QTest::newRow("escaped name meeting another keeps the first")
        << "x" << QStringList{"c d", "c_d", "0", "_0"} << R"(<x c_d="v" _0="v"/>)";
}

void TestXml::namesThatAreNotNamesAreEscaped()
{
    QFETCH(QString, element);
    QFETCH(QStringList, attributes);
    QFETCH(QString, written);
    XmlElement built(element);
    for (const QString &name : attributes)
        built.setAttribute(name, QStringLiteral("v"));
    QCOMPARE(built.toString(), written);
    // The written form is well-formed and is written the same way again.
    QCOMPARE(parseXmlDocument(written).toString(), written);
}

void TestXml::qualifiedNames_data()
{
    QTest::addColumn<QString>("name");
    // The two columns differ for names that XML permits but that do not split into a prefix and a
    // local part, such as a:b:c.
    QTest::addColumn<bool>("xmlName");
    QTest::addColumn<bool>("qualified");

    QTest::newRow("plain") << "presence" << true << true;
    QTest::newRow("prefixed") << "stream:features" << true << true;
    QTest::newRow("non-ASCII local part") << QString::fromUtf8("p:ö·") << true << true;
    QTest::newRow("colons only") << ":::" << true << false;
    QTest::newRow("two colons") << "a:b:c" << true << false;
    QTest::newRow("empty prefix") << ":x" << true << false;
    QTest::newRow("empty local part") << "x:" << true << false;
    QTest::newRow("local part starting with a digit") << "a:0" << true << false;
    QTest::newRow("digit first") << "0a" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestXml::qualifiedNames()
{
    QFETCH(QString, name);
    QFETCH(bool, xmlName);
    QFETCH(bool, qualified);
    QCOMPARE(isXmlName(name), xmlName);
    QCOMPARE(isQualifiedXmlName(name), qualified);
    // What follows needs a local part that is a name by itself. The 0 of a:0 would be written as
    // _0 and would not read back unchanged.
    if (!qualified)
        return;
    // A qualified name's local part reads back as itself once it is written as a name.
    XmlElement local(XmlElement(name).localName());
    QCOMPARE(parseXmlDocument(local.toString()).localName(), local.name());
}

void TestXml::builtElementsWriteCompact()
{
    XmlElement message(QStringLiteral("message"), QStringLiteral("jabber:client"));
    message.setAttribute(QStringLiteral("to"), QStringLiteral("a@b"));
    message.setAttribute(QStringLiteral("xmlns"), QStringLiteral("urn:other")); // replaced in place
    // appendElement() returns a reference to the child now in the tree, so the text lands in body
    // and not in message.
    message.appendElement(XmlElement(QStringLiteral("body"))).appendText(QStringLiteral("hi"));
    message.appendElement(
        XmlElement(QStringLiteral("active"), QStringLiteral("http://jabber.org/protocol/chatstates")));
    // An empty namespace argument adds no xmlns attribute, so this is not the same as declaring
    // xmlns as empty.
    message.appendElement(XmlElement(QStringLiteral("empty"), QString()));
    QCOMPARE(message.toString(), QStringLiteral("<message xmlns=\"urn:other\" to=\"a@b\"><body>hi</body>"
                                                "<active xmlns=\"http://jabber.org/protocol/chatstates\"/><empty/>"
                                                "</message>"));
    QVERIFY(message.removeAttribute(u"to"));
    QVERIFY(!message.removeAttribute(u"to"));
    QCOMPARE(message.attributes().size(), 1);
}

void TestXml::namespaceLookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("namespaceUri");
    QTest::addColumn<QString>("ownXmlns");

    QTest::newRow("own declaration") << "/*"
                                     << "jabber:client"
                                     << "jabber:client";
    QTest::newRow("inherited default") << "/*/body"
                                       << "jabber:client"
                                       << "<none>";
    QTest::newRow("prefix from ancestor") << "/*/x:item"
                                          << "urn:x"
                                          << "<none>";
    // An empty xmlns cancels the inherited default. The namespace is empty, and the element's own
    // declaration is present but empty, not absent.
    QTest::newRow("default undeclared by empty xmlns") << "/*/plain"
                                                       << ""
                                                       << "";
    QTest::newRow("prefix declared on itself") << "/*/y:own"
                                               << "urn:y"
                                               << "<none>";
    // An unbound prefix gives an empty namespace. It must not fall back to the default
    // jabber:client, which covers names without a prefix.
    QTest::newRow("undeclared prefix") << "/*/z:lost"
                                       << ""
                                       << "<none>";
}

void TestXml::namespaceLookup()
{
    QFETCH(QString, path);
    QFETCH(QString, namespaceUri);
    QFETCH(QString, ownXmlns);
    const XmlElement root = parseXmlDocument(
        QStringLiteral("<message xmlns='jabber:client' xmlns:x='urn:x'><body/><x:item/><plain xmlns=''/>"
                       "<y:own xmlns:y='urn:y'/><z:lost/></message>"));
    const XmlElement *element = root.selectFirst(path);
    QVERIFY(element);
    QCOMPARE(element->namespaceUri(), namespaceUri);
    QCOMPARE(element->ownXmlns().value_or(QStringLiteral("<none>")), ownXmlns);
    QCOMPARE(element->lookupNamespace(u"xml").value(), kXmlNamespaceUri);
}

void TestXml::copiesAreDeepAndDetached()
{
    XmlElement root = parseXmlDocument(QStringLiteral("<a xmlns='urn:a'><b k='1'><c>t</c></b></a>"));
    const XmlElement *b = root.firstChildElement(u"b");
    QCOMPARE(b->namespaceUri(), QStringLiteral("urn:a"));

    XmlElement copy(*b);
    QVERIFY(!copy.parent());
    QCOMPARE(copy.namespaceUri(), QString()); // a detached copy sees only its own declarations
    // The child inside the copy must point to the copy and not to the original b, or namespace
    // lookups would climb into the other tree.
    QCOMPARE(copy.firstChildElement()->parent(), &copy);

    copy.setAttribute(QStringLiteral("k"), QStringLiteral("2"));
    copy.firstChildElement()->appendText(QStringLiteral("u"));
    QCOMPARE(root.toString(), QStringLiteral("<a xmlns=\"urn:a\"><b k=\"1\"><c>t</c></b></a>"));
    QCOMPARE(copy.toString(), QStringLiteral("<b k=\"2\"><c>tu</c></b>"));

    XmlElement assigned;
    assigned = root;
    QCOMPARE(assigned, root);
    QCOMPARE(assigned.selectFirst(u"b/c")->namespaceUri(), QStringLiteral("urn:a"));
}

void TestXml::movedTreeKeepsAncestry()
{
    std::vector<XmlElement> holder;
    holder.push_back(parseXmlDocument(QStringLiteral("<a xmlns:p='urn:p'><b><p:c/></b></a>")));
    for (int i = 0; i < 20; ++i) // reallocations move the roots
        holder.push_back(XmlElement(QStringLiteral("filler")));
    const XmlElement *c = holder.front().selectFirst(u"b/p:c");
    QVERIFY(c);
    // The parent of b must be the root at its present address in the vector. If a move left the
    // old address in b, this would be a dangling pointer, and the lookup of p below climbs the
    // same links.
    QCOMPARE(c->parent()->parent(), &holder.front());
    QCOMPARE(c->namespaceUri(), QStringLiteral("urn:p"));
}

void TestXml::detachedCopyBindsInheritedPrefixes()
{
    // The prefix y is used by an attribute alone, so a copy has to look at attribute names as well
    // as element names. The prefix z is bound nowhere, and x:d binds x again for itself.
    const XmlElement message = parseXmlDocument(
        QStringLiteral("<message xmlns='jabber:client' xmlns:x='urn:x' xmlns:y='urn:y'>"
                       "<x:a y:k='1'><x:b/><z:c/></x:a><plain><x:d xmlns:x='urn:inner'/></plain></message>"));
    // Prefixes bound outside the subtree are declared on the copy; undeclared ones stay unbound.
    QCOMPARE(message.firstChildElement(u"a")->detachedCopy().toString(),
             QStringLiteral("<x:a y:k=\"1\" xmlns:x=\"urn:x\" xmlns:y=\"urn:y\"><x:b/><z:c/></x:a>"));
    // Declared inside the subtree, or only the inherited default: the copy is unchanged.
    QCOMPARE(message.firstChildElement(u"plain")->detachedCopy(), *message.firstChildElement(u"plain"));
    // A root has no ancestors to borrow from.
    QCOMPARE(message.detachedCopy(), message);
}

void TestXml::textJoinsDescendantsAndCData()
{
    const XmlElement a = parseXmlDocument(QStringLiteral("<a>1<b>2<c>3</c></b><![CDATA[4]]>5</a>"));
    QCOMPARE(a.text(), QStringLiteral("12345"));
    // The four nodes of a are the text 1, the element b, the section with 4 and the text 5. The
    // section is not merged with the text after it, so it stays at index 2.
    QCOMPARE(a.nodes().size(), std::size_t(4));
    QVERIFY(a.nodes()[2].isCData());
    QCOMPARE(XmlElement(QStringLiteral("e")).text(), QString());
}

void TestXml::locationPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("found"); // the "n" attribute of each hit

    QTest::newRow("root from the document") << "/*" << QStringList{"m"};
    QTest::newRow("children from the document") << "/*/*" << QStringList{"e", "b"};
    QTest::newRow("grandchildren from the document") << "/*/*/*" << QStringList{"i1", "i2"};
    // A step without a prefix compares local names, so items also finds ps:items; the step with
    // the prefix in the next row finds just that one.
    QTest::newRow("relative by local name") << "event/items" << QStringList{"i1", "i2"};
    QTest::newRow("qualified step") << "event/ps:items" << QStringList{"i2"};
    QTest::newRow("descendants") << "//items" << QStringList{"i1", "i2"};
    QTest::newRow("self") << "." << QStringList{"m"};
    QTest::newRow("no match") << "event/nothing" << QStringList{};
    QTest::newRow("root name mismatch") << "/iq" << QStringList{};
}

void TestXml::locationPaths()
{
    QFETCH(QString, path);
    QFETCH(QStringList, found);
    const XmlElement message = parseXmlDocument(QStringLiteral(
        "<message n='m'><event n='e' xmlns:ps='urn:ps'><items n='i1'/><ps:items n='i2'/></event><body n='b'/>"
        "</message>"));
    QStringList names;
    for (const XmlElement *element : message.select(path))
        names << element->attributeValue(u"n");
    QCOMPARE(names, found);
    // From a nested element, a leading "/" still starts at the document.
    if (path.startsWith(QLatin1Char('/')) && !path.startsWith(QStringLiteral("//")))
        QCOMPARE(message.firstChildElement()->select(path).size(), found.size());
}

// Turns events into strings made of the kind number, a space and the element, so that whole lists
// can be compared and printed. In the tests below 0 marks an opened container, 1 a complete
// element and 2 a closed container.
static QStringList written(const std::vector<XmlStreamEvent> &events)
{
    QStringList out;
    for (const XmlStreamEvent &event : events)
        out << QString::number(int(event.kind)) + QLatin1Char(' ') + event.element.toString();
    return out;
}

void TestXml::contentReadsAsAnElementsChildren_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("written");
    QTest::newRow("nothing: an empty start and end tag") << ""
                                                         << "<w></w>";
    QTest::newRow("text only, references resolved") << "a &amp; b &#13;"
                                                    << "<w>a &amp; b &#13;</w>";
    QTest::newRow("elements, text and CDATA in order")
        << R"(<body xmlns="jabber:client">hi</body>tail<![CDATA[<x>]]><reply id="r"/>)"
        << R"(<w><body xmlns="jabber:client">hi</body>tail<![CDATA[<x>]]><reply id="r"/></w>)";
    QTest::newRow("a prefix declared inside") << R"(<e:a xmlns:e="urn:e"/>)"
                                              << R"(<w><e:a xmlns:e="urn:e"/></w>)";
}

void TestXml::contentReadsAsAnElementsChildren()
{
    QFETCH(QString, markup);
    QFETCH(QString, written);
    const XmlElement content = parseXmlContent(QStringLiteral("w"), markup);
    QCOMPARE(content.name(), QStringLiteral("w"));
    QVERIFY(content.attributes().isEmpty());
    QCOMPARE(XmlWriter::write(content), written);
}

void TestXml::contentThatLeavesItsElementIsRefused_data()
{
    QTest::addColumn<QString>("markup");
    // Placed between the tags of w, this markup is balanced: it makes two elements w, one holding
    // a and one holding b. It has to be refused although no tag is mismatched.
    QTest::newRow("closes the wrapper and opens another") << "a</w><w>b";
    QTest::newRow("closes the wrapper, then an element") << "</w><evil/><w>";
    QTest::newRow("a stray end tag") << "</x>";
    QTest::newRow("an element left open") << "<a>";
    QTest::newRow("a declaration") << R"(<?xml version="1.0"?>)";
    QTest::newRow("a document type") << "<!DOCTYPE w>";
}

void TestXml::contentThatLeavesItsElementIsRefused()
{
    QFETCH(QString, markup);
    QVERIFY_THROWS_EXCEPTION(XmlParseError, parseXmlContent(QStringLiteral("w"), markup));
}

void TestXml::pushParserSplitsAnywhere_data()
{
    // Bytes and not a QString, so that a cut can fall between the two UTF-8 bytes of é.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("entities, a newline, CDATA")
        << QStringLiteral("<message to='a@b'><body>h&amp;é</body></message>\n<r xmlns='urn:xmpp:sm:3'/>"
                          "<iq><q><![CDATA[x]]></q></iq>")
               .toUtf8()
        << QStringList{
               "1 <message to=\"a@b\"><body>h&amp;é</body></message>",
               "1 <r xmlns=\"urn:xmpp:sm:3\"/>",
               "1 <iq><q><![CDATA[x]]></q></iq>",
           };
    // A cut whose remainder is shorter than the part held back: expat's reparse deferral would
    // keep the tag back until the input after it had doubled.
    QTest::newRow("start tag, remainder shorter than the held-back part")
        << QByteArray("<a b='cd'/>") << QStringList{"1 <a b=\"cd\"/>"};
    // 82 + 26 bytes: the cut falls in the start tag, the body and end tag follow in one feed.
    QTest::newRow("chat message of 108 bytes")
        << QByteArray("<message to='juliet@example.com/balcony' from='romeo@example.net/yard' type='chat'>"
                      "<body>Hi</body></message>")
        << QStringList{"1 <message to=\"juliet@example.com/balcony\" from=\"romeo@example.net/yard\" "
                       "type=\"chat\"><body>Hi</body></message>"};
}

void TestXml::pushParserSplitsAnywhere()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    // Runs from 0 to the full size, so at both ends one of the feeds is empty. The 11 bytes of the
    // shortest row give 12 cuts, each with a new parser so that nothing carries over.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        XmlPushParser parser(XmlPushParser::Mode::fragments);
        QStringList got = written(parser.feed(QByteArrayView(input.left(cut))));
        got += written(parser.feed(QByteArrayView(input.mid(cut))));
        QVERIFY2(got == expected,
                 qPrintable(
                     QStringLiteral("cut at %1 of %2: %3").arg(cut).arg(input.size()).arg(got.join(QLatin1Char('|')))));
        QCOMPARE(parser.pendingBytes(), 0);
    }
}

// The parser hands out one shared string per recurring name or namespace from a bounded
// table: far more distinct names than it holds, long ones past its limit, non-ASCII ones and an
// empty namespace must all come out exactly as written, in two rounds.
void TestXml::pushParserKeepsEveryNameThroughItsTable()
{
    QStringList elements;
    for (int i = 0; i < 700; ++i) {
        const QString n = QString::number(i);
        // The number i makes 700 distinct element names, attribute names and namespaces, while i %
        // 37 makes 37 names that recur. For i = 40 the element is e40 in urn:n:40, with the
        // attribute p:q3 and the child c3.
        elements << QStringLiteral("<e%1 xmlns='urn:n:%1' a%1='v%1' p:q%2='w'><c%2 xmlns=''>t%1</c%2></e%1>")
                        .arg(n, QString::number(i % 37));
    }
    const QString longName = QStringLiteral("l").repeated(200);
    elements << QStringLiteral("<%1 %1='%1' xmlns='%1'/>").arg(longName) << QStringLiteral("<ä ö='ü' xmlns='ß'/>")
             << QStringLiteral("<x%1 xmlns='urn:%1'/>").arg(QStringLiteral("y").repeated(64))
             << QStringLiteral("<x%1 xmlns='urn:%1'/>").arg(QStringLiteral("y").repeated(65));
    const QByteArray input = elements.join(QString()).toUtf8();
    XmlPushParser parser(XmlPushParser::Mode::fragments);
    // The parser is not reset between rounds, so the second round meets the table as the first one
    // left it.
    for (int round = 0; round < 2; ++round) {
        QStringList got;
        for (XmlStreamEvent &event : parser.feed(QByteArrayView(input)))
            got << event.element.toString();
        QCOMPARE(got.size(), elements.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], parseXmlDocument(elements[i]).toString());
        // The first 700 inputs are already in compact form apart from their quotes. Exchanging
        // those gives the expected text without relying on another parse, which could share an
        // error with the first.
        for (qsizetype i = 0; i < 700; ++i)
            QCOMPARE(got[i], QString(elements[i]).replace(u'\'', u'"'));
    }
    const XmlElement plain = parseXmlDocument(QStringLiteral("<a xmlns='urn:a'><b xmlns=''/></a>"));
    // The optional holds an empty string and is not empty itself: the default namespace was
    // declared as none.
    QCOMPARE(plain.firstChildElement()->lookupNamespace(u""), std::optional<QString>(QString()));
}

void TestXml::pushParserContainersAndFailures()
{
    // The third argument names an element treated as a container. Its start is reported at once,
    // its children come as separate complete elements, and its end gives an event of its own.
    XmlPushParser parser(XmlPushParser::Mode::fragments, {}, {QStringLiteral("stream:stream")});
    QCOMPARE(written(parser.feed(QStringLiteral("<stream:stream xmlns:stream='s' version='1.0'>"))),
             QStringList{"0 <stream:stream xmlns:stream=\"s\" version=\"1.0\"/>"});
    // The unfinished start tag at the end yields no event and is held back, which the count of
    // pending bytes shows.
    QCOMPARE(written(parser.feed(QStringLiteral("<stream:features><a/></stream:features><message"))),
             QStringList{"1 <stream:features><a/></stream:features>"});
    QVERIFY(parser.pendingBytes() > 0);
    // The first two characters complete the held-back message. The closing event carries the
    // container's name without its attributes.
    QCOMPARE(written(parser.feed(QStringLiteral("/></stream:stream>"))),
             (QStringList{"1 <message/>", "2 <stream:stream/>"}));

    // A failure sticks until reset.
    QVERIFY_THROWS_EXCEPTION(XmlParseError, parser.feed(QStringLiteral("<a></b>")));
    QVERIFY(parser.failed());
    QVERIFY_THROWS_EXCEPTION(XmlParseError, parser.feed(QStringLiteral("<ok/>")));
    parser.reset();
    QCOMPARE(written(parser.feed(QStringLiteral("<ok/>"))), QStringList{"1 <ok/>"});

    // The stream may not smuggle in a document type.
    XmlPushParser fresh(XmlPushParser::Mode::fragments);
    QVERIFY_THROWS_EXCEPTION(XmlParseError, fresh.feed(QStringLiteral("<!DOCTYPE x><x/>")));
}

void TestXml::pushParserCapsElementSize()
{
    XmlParserLimits limits;
    limits.maxElementBytes = 64;
    XmlPushParser parser(XmlPushParser::Mode::fragments, limits);
    // Two tags of 3 and 4 bytes around 50 characters make 57 bytes, within the limit of 64.
    QCOMPARE(parser.feed(QStringLiteral("<a>%1</a>").arg(QString(50, QLatin1Char('x')))).size(), std::size_t(1));
    // An unfinished start tag that never ends is caught while it is still held back.
    try {
        // 6 + 100 = 106 bytes with the quote still open. There is no complete tag yet, so the
        // limit has to cover the input held back as well as elements already begun.
        parser.feed(QStringLiteral("<b c='%1").arg(QString(100, QLatin1Char('y'))));
        QFAIL("accepted");
    } catch (const XmlParseError &error) {
        QCOMPARE(error.reason(), QStringLiteral("element larger than 64 bytes"));
    }
    parser.reset();
    QVERIFY_THROWS_EXCEPTION(XmlParseError,
                             parser.feed(QStringLiteral("<a>%1</a>").arg(QString(100, QLatin1Char('x')))));
}

QTEST_GUILESS_MAIN(TestXml)
#include "test_xml.moc"

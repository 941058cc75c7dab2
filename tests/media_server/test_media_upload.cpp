// The media upload's wire without a server: the slot request it writes, the slot and the limit it
// reads, the picture size it takes, the progress it publishes, and the media it accepts from
// others.

#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/media/media_upload.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/xml/xml_parser.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace varnel;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The account's own address. It is the recipient of the test messages and the account given to the
// parser, and with "/phone" added it becomes the sender of the second message.
const QString kOwn = QStringLiteral("me@example.com");

// Builds a well-formed slot result. The arguments go in as raw markup, so headers can hold whole
// header elements, but a URL passed here must not contain a quote or a bare ampersand. Leaving
// headers out gives an empty put element.
QString slotReply(const QString &put, const QString &get, const QString &headers = QString())
{
    return QStringLiteral("<iq type=\"result\" id=\"s1\" from=\"upload.example.com\"><slot "
                          "xmlns=\"urn:xmpp:http:upload:0\"><put url=\"%1\">%3</put><get url=\"%2\"/></slot></iq>")
        .arg(put, get, headers);
}

// Encodes a real picture in memory, so the size tests read what an actual PNG encoder writes and
// need no file on disk.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; filling it makes the encoded bytes the same on
    // every run.
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row, fetching the columns by the names and types given
// there.
class TestMediaUpload : public QObject {
    Q_OBJECT

private slots:
    // Every value lands in an attribute as text, whatever it holds; the request is exactly this.
    void slotRequestEscapesEveryValue_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        // Stops just inside the opening quote of filename, so each row supplies the escaped name
        // and the rest of the request.
        const QString head = QStringLiteral("<iq type=\"get\" id=\"r1\" to=\"upload.example.com\"><request "
                                            "xmlns=\"urn:xmpp:http:upload:0\" filename=\"");
        QTest::newRow("plain") << "a.bin"
                               << "application/octet-stream"
                               << head + "a.bin\" size=\"42\" content-type=\"application/octet-stream\"/></iq>";
        QTest::newRow("ampersand, quote, angle brackets")
            << "a&b\"c<d>.txt"
            << "text/plain" << head + "a&amp;b&quot;c&lt;d&gt;.txt\" size=\"42\" content-type=\"text/plain\"/></iq>";
        // The content type tries to close its attribute and add an element. Its quotes and angle
        // brackets must come out as entities, which keeps the whole text inside the one attribute
        // value.
        QTest::newRow("markup in the content type stays text")
            << "x.png"
            << "image/png\"/><evil xmlns=\"x\"/><r a=\""
            << head + "x.png\" size=\"42\" content-type=\"image/png&quot;/&gt;&lt;evil xmlns=&quot;x&quot;/&gt;&lt;r "
                      "a=&quot;\"/></iq>";
    }
    void slotRequestEscapesEveryValue()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        // The size is 42 in every row, matching the expected texts. Comparing the whole string
        // also pins the order of the attributes, so reordering them in the builder fails here.
        const QString text = stanzaText(buildUploadSlotRequest(
            QStringLiteral("r1"), QStringLiteral("upload.example.com"), fileName, 42, contentType));
        QCOMPARE(text, expected);
        // And it reads back to the same values.
        const sorvo::XmlElement back = sorvo::parseXmlDocument(text);
        const sorvo::XmlElement *request = back.firstChildElement(u"request");
        // QVERIFY leaves the function when the child is missing, so the pointer is not
        // dereferenced below.
        QVERIFY(request);
        QCOMPARE(request->attributeValue(u"filename"), fileName);
        QCOMPARE(request->attributeValue(u"content-type"), contentType);
    }

    // Only what XEP-0363 allows a slot to set reaches the PUT, without line breaks; URLs that are
    // not web addresses give no slot.
    void slotIsReadStrictly_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("hasSlot");
        // An ordered list of name and value pairs, so the comparison checks order and the exact
        // spelling of the names as well as the values.
        QTest::addColumn<Headers>("headers");
        const QString put = QStringLiteral("https://up.example.com/p/1/a.bin");
        const QString get = QStringLiteral("https://up.example.com/g/1/a.bin");
        QTest::newRow("no headers") << slotReply(put, get) << true << Headers{};
        // Names match in any case but come out in one spelling: "authorization" becomes
        // "Authorization" and "EXPIRES" becomes "Expires".
        QTest::newRow("the three allowed, any case")
            << slotReply(put, get,
                         "<header name=\"authorization\">Bearer t</header><header name=\"Cookie\">c=1</header>"
                         "<header name=\"EXPIRES\">Tue, 1 Jan 2030</header>")
            << true << Headers{{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Expires", "Tue, 1 Jan 2030"}};
        QTest::newRow("others dropped")
            << slotReply(put, get,
                         "<header name=\"Host\">evil.example</header><header name=\"Content-Length\">1</header>"
                         "<header name=\"X-Any\">v</header><header name=\"Authorization\">ok</header>")
            << true << Headers{{"Authorization", "ok"}};
        // The character references become a real carriage return and line feed once parsed.
        // Removing both joins the halves without a space, so "Bearer t" and "Host: evil" become
        // "Bearer tHost: evil", one header value instead of two header lines.
        QTest::newRow("line breaks taken out of the value")
            << slotReply(put, get, "<header name=\"Authorization\">Bearer t&#13;&#10;Host: evil</header>") << true
            << Headers{{"Authorization", "Bearer tHost: evil"}};
        QTest::newRow("empty text adds nothing")
            << slotReply(put, get, "<header name=\"Authorization\"></header>") << true << Headers{};
        // "Cookie" and "cookie" count as one name, so the list ends with a single entry holding b,
        // not two.
        QTest::newRow("a later one replaces an earlier one")
            << slotReply(put, get, "<header name=\"Cookie\">a</header><header name=\"cookie\">b</header>") << true
            << Headers{{"Cookie", "b"}};
        // One unacceptable URL refuses the whole slot, even when the other one is fine; the next
        // row shows the same for get.
        QTest::newRow("put to a file URL") << slotReply("file:///home/me/.bashrc", get) << false << Headers{};
        QTest::newRow("get not a web address") << slotReply(put, "ftp://up.example.com/x") << false << Headers{};
        // Both URLs are good here, so the namespace alone must cause the refusal.
        QTest::newRow("slot in another namespace")
            << QStringLiteral("<iq type=\"result\" id=\"s1\"><slot xmlns=\"urn:other\"><put url=\"%1\"/><get "
                              "url=\"%2\"/></slot></iq>")
                   .arg(put, get)
            << false << Headers{};
        // The slot inside is complete; only the type of the iq tells that it must not be used.
        QTest::newRow("error reply")
            << QStringLiteral("<iq type=\"error\" id=\"s1\"><slot xmlns=\"urn:xmpp:http:upload:0\"><put url=\"%1\"/>"
                              "<get url=\"%2\"/></slot></iq>")
                   .arg(put, get)
            << false << Headers{};
        QTest::newRow("put without url")
            << QStringLiteral("<iq type=\"result\" id=\"s1\"><slot xmlns=\"urn:xmpp:http:upload:0\"><put/>"
                              "<get url=\"%1\"/></slot></iq>")
                   .arg(get)
            << false << Headers{};
    }
    void slotIsReadStrictly()
    {
        QFETCH(QString, reply);
        QFETCH(bool, hasSlot);
        QFETCH(Headers, headers);
        const std::optional<UploadSlot> slot = parseUploadSlot(sorvo::parseXmlDocument(reply));
        // Checked before the headers are read. Rows without a slot carry an empty list only to
        // fill the column; it is not compared.
        QCOMPARE(slot.has_value(), hasSlot);
        if (slot)
            QCOMPARE(slot->headers, headers);
    }

    void advertisedLimit_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<qint64>("limit"); // -1: none
        const QString upload = QStringLiteral("<field var=\"FORM_TYPE\" type=\"hidden\"><value>urn:xmpp:http:upload:0"
                                              "</value></field>");
        QTest::newRow("upload form") << upload + "<field var=\"max-file-size\"><value>262144</value></field>"
                                     << qint64(262144);
        // The field has the right name and a valid number, but its form declares another
        // FORM_TYPE, so 5 must not be taken as the upload limit.
        QTest::newRow("another form's field")
            << "<field var=\"FORM_TYPE\"><value>urn:other</value></field><field var=\"max-file-size\"><value>5</value>"
               "</field>"
            << qint64(-1);
        QTest::newRow("no limit stated") << upload << qint64(-1);
        // Text that is no number means no limit is known, which differs from a limit of 0.
        QTest::newRow("not a number") << upload + "<field var=\"max-file-size\"><value>big</value></field>"
                                      << qint64(-1);
    }
    void advertisedLimit()
    {
        QFETCH(QString, form);
        QFETCH(qint64, limit);
        const QString reply =
            QStringLiteral("<iq type=\"result\" id=\"d1\"><query xmlns=\"http://jabber.org/protocol/disco#info\">"
                           "<identity category=\"store\" type=\"file\"/><x xmlns=\"jabber:x:data\" type=\"result\">%1"
                           "</x></query></iq>")
                .arg(form);
        const std::optional<qint64> found = advertisedMaxFileSize(sorvo::parseXmlDocument(reply));
        // The optional is flattened to -1 for the comparison, which works because no row states -1
        // as a real limit.
        QCOMPARE(found.value_or(-1), limit);
    }

    void pictureSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("width"); // 0: none
        QTest::addColumn<int>("height");
        // Unequal sides, so swapping width and height would fail.
        QTest::newRow("png") << png(37, 21) << 37 << 21;
        QTest::newRow("one pixel") << png(1, 1) << 1 << 1;
        QTest::newRow("not a picture") << QByteArray("hello, not an image") << 0 << 0;
        // A PNG starts with an 8-byte signature and a 25-byte header chunk, so the first 40 bytes
        // already hold the 64 by 64 size. The expected result is still none: a readable header is
        // not enough for a picture that is cut off.
        QTest::newRow("a png cut short") << png(64, 64).left(40) << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
    }
    void pictureSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, width);
        QFETCH(int, height);
        const auto size = imageSizeFromBytes(bytes);
        QCOMPARE(size.value_or(std::pair{0, 0}), std::pair(width, height));
    }

    // Clamped, and only a change is announced.
    void progressTellsOnlyChanges()
    {
        MediaUploadProgress progress;
        QSignalSpy changed(&progress, &MediaUploadProgress::changed);
        // A null key announces nothing, so the count stays at 0.
        progress.set(QString(), 0.5);
        QCOMPARE(changed.count(), 0);
        progress.set(QStringLiteral("k"), 1.5);
        QCOMPARE(progress.of(QStringLiteral("k")), std::optional<double>(1.0));
        // The 1.5 above was stored as 1.0, so this sets the same value again and stays silent. The
        // comparison must therefore use the clamped value, not the one passed in.
        progress.set(QStringLiteral("k"), 1.0);
        QCOMPARE(changed.count(), 1);
        progress.set(QStringLiteral("k"), -0.2);
        QCOMPARE(progress.of(QStringLiteral("k")), std::optional<double>(0.0));
        progress.clear(QStringLiteral("k"));
        // The second clear finds nothing to remove. The three signals are the first set, the drop
        // to 0.0 and the first clear.
        progress.clear(QStringLiteral("k"));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(progress.of(QStringLiteral("k")), std::nullopt);
    }

    // Media from anyone else carries a web address; anything else never becomes an attachment,
    // so no row takes a peer's text for one of this device's files.
    void receivedMediaNeedsAWebAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::newRow("https") << "https://up.example.com/a/b.png" << true;
        QTest::newRow("http, upper-case scheme") << "HTTP://up.example.com/a.png" << true;
        QTest::newRow("file URI") << "file:///home/me/.ssh/id_ed25519" << false;
        QTest::newRow("absolute path") << "/home/me/secret.pdf" << false;
        QTest::newRow("relative path") << "../secret.pdf" << false;
        QTest::newRow("other scheme") << "smb://host/share/x.png" << false;
        // The scheme is allowed but the host is empty, leaving only a path, so checking the scheme
        // alone would let this through.
        QTest::newRow("no host") << "https:///etc/passwd" << false;
    }
    void receivedMediaNeedsAWebAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, kept);
        sorvo::XmlElement media(QStringLiteral("image"));
        media.setAttribute(QStringLiteral("xmlns"), QStringLiteral("varnel:media"));
        media.setAttribute(QStringLiteral("url"), url);
        media.setAttribute(QStringLiteral("mime"), QStringLiteral("image/png"));
        sorvo::XmlElement body(QStringLiteral("body"));
        body.appendText(QStringLiteral("look"));
        // The rule does not depend on the sender: a message from another device of the same
        // account is held to it just like one from a stranger.
        for (const QString &from : {QStringLiteral("bob@example.com/x"), kOwn + QStringLiteral("/phone")}) {
            sorvo::XmlElement message(QStringLiteral("message"), QStringLiteral("jabber:client"));
            message.setAttribute(QStringLiteral("from"), from);
            message.setAttribute(QStringLiteral("to"), kOwn);
            message.setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
            message.setAttribute(QStringLiteral("id"), QStringLiteral("m1"));
            message.appendElement(media);
            message.appendElement(body);
            const std::optional<XmppEvent> event = StanzaParser::fromElement(message, InboundContext{kOwn, nullptr});
            QVERIFY2(event, qPrintable(from));
            // A refused URL costs only the attachment; the message still arrives with its text.
            QCOMPARE(event->body, QStringLiteral("look"));
            QCOMPARE(event->attachment.url.has_value(), kept);
            if (kept)
                QCOMPARE(*event->attachment.url, url);
        }
    }
};

// Runs with a core application only, so no display is needed. The include below brings in the moc
// output, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestMediaUpload)
#include "test_media_upload.moc"

// Smiley tokens: the pattern, the order in which a name is looked up across the three sets, and
// smileys inline in a text document (what goes in, what is drawn, what copies back out).
#include "support/ui_test_font.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/pixel_smileys.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

using namespace varnel::ui;

// The set is a column of the lookup table, and Qt's test data keeps column values by metatype.
Q_DECLARE_METATYPE(varnel::ui::SmileySet)

namespace {

// The colours of the pixel set's own grids, to find its sprites in a picture.
constexpr QRgb kPixelFace = 0xfff5c518;
// Fully opaque, and the same green as the outline expected of the cool sprite in the last test.
constexpr QRgb kPixelGreenOutline = 0xffa3e635;

// One pixel of exactly this value is enough, alpha included. A blended edge does not match, so the
// sprite's cells must contain pixels painted in the plain colour.
bool hasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y) {
        // Reading the line as QRgb is right only for 32-bit formats, such as the ARGB32 image that
        // render() makes.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == colour)
                return true;
        }
    }
    return false;
}

// Draws the document as it would appear at a width of 400, on opaque white, which is neither of
// the colours searched for.
QImage render(QTextDocument &doc)
{
    // Set before the height is read, because the height depends on where the lines wrap at this
    // width.
    doc.setTextWidth(400);
    // Rounded up, with one row more, so that a fractional height does not cut off the last line.
    QImage image(400, int(std::ceil(doc.size().height())) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    doc.drawContents(&p);
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

} // namespace

// The tests follow a token from the text inwards: the pattern finds it, the lookup picks a set,
// the document takes it in as one object, and drawing and copying read that object back. The last
// test looks at the pixel sprites directly.
class TestSmileyTokens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    // Only sheet smileys have an index; the other two sets give -1. In rows that do not resolve,
    // the last three columns are fillers, since the test returns before it reads them.
    void resolvesAcrossTheSetsInOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isToken");
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<SmileySet>("set");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("sheet name") << ":angel:" << true << true << SmileySet::Sheet << 0 << "angel";
        // A number leads to the same smiley as its name, and the result carries the name, not the
        // digits.
        QTest::newRow("sheet number 0") << ":0:" << true << true << SmileySet::Sheet << 0 << "angel";
        QTest::newRow("name and number meet") << ":1:" << true << true << SmileySet::Sheet << 1 << "smile";
        QTest::newRow("last sheet number") << ":48:" << true << true << SmileySet::Sheet << 48 << "scratch-head";
        QTest::newRow("number past the sheets stays text") << ":49:" << true << false << SmileySet::Sheet << -1 << "";
        // Too large for an int. It has to fail as a number and must not wrap round to some valid
        // index.
        QTest::newRow("thirty digits stay text")
            << ":123456789012345678901234567890:" << true << false << SmileySet::Sheet << -1 << "";
        // Read as decimal, so 007 is 7 and not a name of its own.
        QTest::newRow("leading zeros are the number") << ":007:" << true << true << SmileySet::Sheet << 7 << "blush";
        QTest::newRow("second set") << ":dax-beer:" << true << true << SmileySet::Dax << -1 << "dax-beer";
        QTest::newRow("second set, last name")
            << ":dax-toilet:" << true << true << SmileySet::Dax << -1 << "dax-toilet";
        QTest::newRow("pixel name no other set has") << ":cool:" << true << true << SmileySet::Pixel << -1 << "cool";
        QTest::newRow("pixel name with a hyphen")
            << ":smile-static:" << true << true << SmileySet::Pixel << -1 << "smile-static";
        // This name exists in the pixel set too, as the grid test below shows, so the row fixes
        // which set is asked first.
        QTest::newRow("sheet wins over pixel: smile") << ":smile:" << true << true << SmileySet::Sheet << 1 << "smile";
        QTest::newRow("sheet wins over pixel: heart") << ":heart:" << true << true << SmileySet::Sheet << 26 << "heart";
        QTest::newRow("unknown name stays text") << ":nope:" << true << false << SmileySet::Sheet << -1 << "";
        QTest::newRow("unknown second-set name") << ":dax-nope:" << true << false << SmileySet::Sheet << -1 << "";
        // The pattern itself refuses capitals, so the lookup never sees them. That differs from an
        // unknown name in small letters, which is a token that leads nowhere.
        QTest::newRow("capitals are no token") << ":Smile:" << false << false << SmileySet::Sheet << -1 << "";
        QTest::newRow("capital second-set name is no token")
            << ":Dax-Beer:" << false << false << SmileySet::Sheet << -1 << "";
        QTest::newRow("spaces are no token") << ":big grin:" << false << false << SmileySet::Sheet << -1 << "";
        QTest::newRow("empty name is no token") << "::" << false << false << SmileySet::Sheet << -1 << "";
    }
    void resolvesAcrossTheSetsInOrder()
    {
        QFETCH(QString, text);
        QFETCH(bool, isToken);
        QFETCH(bool, resolves);
        const QRegularExpressionMatch match = smileyTokenRegex().match(text);
        // The match must cover the whole text. A pattern that found only some part inside it would
        // not make the text a token.
        QCOMPARE(match.hasMatch() && match.capturedLength(0) == text.size(), isToken);
        if (!isToken)
            return;
        // The first group is the name without its colons, smile for :smile:, and that is the form
        // the lookup takes.
        const std::optional<ResolvedSmiley> smiley = resolveSmileyToken(match.captured(1));
        QCOMPARE(smiley.has_value(), resolves);
        if (!resolves)
            return;
        // Fetched only now because the values mean something only for a token that resolved.
        QFETCH(SmileySet, set);
        QFETCH(int, index);
        QFETCH(QString, name);
        QCOMPARE(smiley->set, set);
        QCOMPARE(smiley->sheetIndex, index);
        QCOMPARE(smiley->name, name);
        // Movement follows from the set alone: sheets animate, the other two stand still.
        QCOMPARE(smiley->animated(), set == SmileySet::Sheet);
    }

    void insertsTokensAsInlineSmileys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("smileys");
        QTest::addColumn<bool>("animated");
        QTest::newRow("no tokens: one plain run") << "just words: no smileys here" << 0 << false;
        QTest::newRow("token between words") << "hi :smile: there" << 1 << true;
        // Three different failures: a number past the sheets, a name in no set, and capitals that
        // the pattern does not match. All must come out as the characters they were.
        QTest::newRow("unresolved tokens stay text") << "at :49: and :nope: and :Smile:" << 0 << false;
        // Each token needs both of its own colons. The closing one of the first and the opening
        // one of the second stand next to each other, and neither may be used twice.
        QTest::newRow("neighbouring tokens") << ":smile::wink:" << 2 << true;
        // Qt joins neighbouring characters of equal format into one fragment, so counting or
        // copying by fragment could turn two equal smileys into one.
        QTest::newRow("the same token twice in a row") << ":dax-sun::dax-sun:" << 2 << false;
        QTest::newRow("still sets only") << ":dax-beer: and :cool:" << 2 << false;
        // One moving smiley is enough to make the document count as animated; here it is the sheet
        // smiley, number 1.
        QTest::newRow("all three sets") << ":1: :dax-sun: :laugh:" << 3 << true;
        // The line break divides the text into two blocks, so the search for animation must go
        // through both and the copy must put the break back.
        QTest::newRow("across lines") << "first :ok:\nsecond :bye:" << 2 << true;
    }
    void insertsTokensAsInlineSmileys()
    {
        QFETCH(QString, text);
        QFETCH(int, smileys);
        QFETCH(bool, animated);
        QTextDocument doc;
        // Done before anything is inserted, here and in the other tests that fill a document of
        // their own.
        installInlineSmileys(&doc);
        QTextCursor cursor(&doc);
        QCOMPARE(insertTextWithSmileys(cursor, text, 48), smileys);
        // Each smiley occupies a single object replacement character. None of the texts contains
        // that character itself, so the count is exactly the number of smileys.
        QCOMPARE(doc.toPlainText().count(QChar::ObjectReplacementCharacter), smileys);
        QCOMPARE(documentHasAnimatedSmileys(&doc), animated);
        // Copying gives the text back exactly as it was written.
        QCOMPARE(smileyPlainText(&doc), text);
    }

    void textAfterASmileyKeepsItsOwnFormat()
    {
        QTextDocument doc;
        installInlineSmileys(&doc);
        QTextCursor cursor(&doc);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.setCharFormat(bold);
        // The text ends with the smiley, so the cursor stands right behind it and whatever format
        // it has now goes to the next insertion.
        insertTextWithSmileys(cursor, QStringLiteral("a:smile:"), 48);
        cursor.insertText(QStringLiteral("b"));
        // The first fragment of the first block is the letter before the smiley, which must not
        // carry the smiley's format either.
        const QTextCharFormat after = doc.begin().begin().fragment().charFormat();
        QVERIFY(!inlineSmileyOf(after));
        QTextCursor last(&doc);
        // At the end of the document the cursor reports the format of the character before it,
        // here the b typed after the smiley.
        last.movePosition(QTextCursor::End);
        QVERIFY(!inlineSmileyOf(last.charFormat()));
        // Losing the smiley's format is not enough: the bold set before the insertion has to come
        // back.
        QCOMPARE(last.charFormat().fontWeight(), int(QFont::Bold));
    }

    void smileyBoxIsItsSizeWithGapsCentredOnTheLine_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::newRow("in text") << 48.0;
        QTest::newRow("a message that is only a smiley") << 72.0;
    }
    void smileyBoxIsItsSizeWithGapsCentredOnTheLine()
    {
        QFETCH(qreal, size);
        QTextDocument doc;
        // The default margin would be added to the width and the height and upset the exact
        // comparison below.
        doc.setDocumentMargin(0);
        installInlineSmileys(&doc);
        QTextCursor cursor(&doc);
        // The name goes in without colons and the result is used unchecked, which works because
        // cool is known to resolve. The last argument is the text as written.
        insertInlineSmiley(cursor, *resolveSmileyToken(QStringLiteral("cool")), size, QStringLiteral(":cool:"));
        // The gap stands on both sides, so the width is the size plus twice the gap, and nothing
        // else is in the line.
        QCOMPARE(doc.idealWidth(), size + 2 * kInlineSmileyGap);
        QVERIFY(doc.size().height() >= size);
        // An upper bound and not an exact value, because the line also has the font's own ascent
        // and descent. The allowance is two text lines, whatever the size of the smiley.
        QVERIFY(doc.size().height() < size + 2 * QFontMetricsF(doc.defaultFont()).height());
    }

    void drawsTheResolvedPicture_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pixelFace");
        QTest::addColumn<bool>("greenOutline");
        QTest::newRow("pixel smiley draws its grid") << "look :laugh:" << true << false;
        // This sprite has both colours, the face from the shared grid colours and an outline of
        // its own.
        QTest::newRow("cool pixel smiley has its green outline") << "so :cool:" << true << true;
        QTest::newRow("unresolved token draws no picture") << "so :coolish:" << false << false;
        // A negative check of the lookup order: if the pixel heart were drawn, its face colour
        // would be found.
        QTest::newRow("sheet heart is not the pixel heart") << "a :heart:" << false << false;
    }
    void drawsTheResolvedPicture()
    {
        QFETCH(QString, text);
        QFETCH(bool, pixelFace);
        QFETCH(bool, greenOutline);
        QTextDocument doc;
        installInlineSmileys(&doc);
        QTextCursor cursor(&doc);
        insertTextWithSmileys(cursor, text, 48);
        const QImage image = render(doc);
        QCOMPARE(hasColour(image, kPixelFace), pixelFace);
        QCOMPARE(hasColour(image, kPixelGreenOutline), greenOutline);
    }

    void inlineTextWrapsAtItsWidth()
    {
        InlineSmileys view(QStringLiteral("one :cool: two :dax-sun: three :smile-static: four"), kInlineSmileySize,
                           KavType::sansStyle());
        // At 2000 pixels all of the text fits in one line, so the height is at least one smiley
        // and less than two.
        const int oneLine = view.heightForWidth(2000);
        QVERIFY(oneLine >= int(kInlineSmileySize));
        QVERIFY(oneLine < 2 * int(kInlineSmileySize));
        // Too narrow for two smileys side by side: each goes on a line of its own.
        QVERIFY(view.heightForWidth(int(kInlineSmileySize) + 10) >= 3 * int(kInlineSmileySize));
        // Wrapping is layout only: after the narrow measurement the document still copies out as
        // the original text, with no line breaks added.
        QCOMPARE(smileyPlainText(&view.document()), view.text());
    }

    void pixelSmileysShowTheirFirstFrame_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("eyes");
        QTest::addColumn<QString>("outline");
        // Ten rows of ten cells. Each letter is a key into the sprite's palette, and a dot is an
        // empty cell.
        const QStringList gridA = {"..aaaa....", ".ayyyyya..", "ayywyywya.", "ayyyyyyya.", "aywyaywya.",
                                   "ayyyyyyya.", ".ayywyya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
        const QStringList gridG = {"..aaaa....", ".ayyyyya..", "ayywwyyya.", "ayyyyyyya.", "ayywwyyya.",
                                   "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
        // Differs from grid G in rows 2 to 4, counted from 0: G has its w cells in rows 2 and 4,
        // this one only in row 3.
        const QStringList gridH = {"..aaaa....", ".ayyyyya..", "ayyyyyyya.", "ayywwyyya.", "ayyyyyyya.",
                                   "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
        QTest::newRow("smile: grid A") << "smile" << gridA << "#ffffff"
                                       << "#2b2b2b";
        // The colours belong to the sprite and not to the grid, so the rows and the two palette
        // entries are compared separately.
        QTest::newRow("heart: grid G with red eyes") << "heart" << gridG << "#ff5252"
                                                     << "#2b2b2b";
        QTest::newRow("cool: grid H with green outline") << "cool" << gridH << "#2b2b2b"
                                                         << "#a3e635";
    }
    void pixelSmileysShowTheirFirstFrame()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, rows);
        QFETCH(QString, eyes);
        QFETCH(QString, outline);
        // Null for an unknown name, so it is checked before the first frame is read.
        const pixel::Smiley *smiley = pixel::smileyByName(name);
        QVERIFY(smiley);
        const pixel::PixelSprite &first = smiley->frames.front();
        QCOMPARE(first.rows, rows);
        QCOMPARE(first.palette.value(QLatin1Char('w')), eyes);
        QCOMPARE(first.palette.value(QLatin1Char('a')), outline);
        // Drawn at ten pixels a cell, every cell is its palette colour and "." stays clear.
        QImage image(100, 100, QImage::Format_ARGB32);
        // Clears every pixel to 0, the value expected later in the empty cells; a new QImage has
        // undefined content.
        image.fill(Qt::transparent);
        QPainter p(&image);
        pixel::paintPixelSprite(p, QRectF(0, 0, 100, 100), first);
        p.end();
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                // The row gives y and the column gives x, so i and j change places when the pixel
                // is read below.
                const QChar ch = rows[i][j];
                // The palette holds colour names, which QColor turns into opaque values: "#2b2b2b"
                // becomes 0xff2b2b2b. An empty cell expects 0, alpha included.
                const QRgb want = ch == QLatin1Char('.') ? 0u : QColor(first.palette.value(ch)).rgba();
                // Samples the middle of the cell, away from its edges: row 2, column 3 is read at
                // x 35, y 25.
                QCOMPARE(image.pixel(j * 10 + 5, i * 10 + 5), want);
            }
        }
    }
};

// Creates the QApplication that fonts and text layout rely on and runs every private slot, with
// the data functions supplying the rows.
QTEST_MAIN(TestSmileyTokens)
#include "test_smiley_tokens.moc"

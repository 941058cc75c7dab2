// What the in-chat search shows of a hit, as text: the snippet around the match with the match's
// bounds, the text the hit is shown in, and the own side's label.
#include "varnel/ui/header/chat_search.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

// One UTF-16 code unit, so a cut at the front adds exactly one to the match's position in the
// shown text.
const QString kEllipsis = QString(QChar(0x2026));
// A high surrogate followed by a low one, so a cut counted in code units can fall between the two.
const QString kGrin = QStringLiteral("😀"); // two code units

// Filler of an exact length in code units, which lets a row sit right at the limit of the context
// kept on either side of the match.
QString as(int n, QChar c = QLatin1Char('a'))
{
    return QString(n, c);
}

} // namespace

// Each slot runs once for every row of the slot that has its name plus "_data", and a row's values
// are fetched by column name. The slots share no state, so a row can be added or moved without
// touching the others.
class TestSearchText : public QObject {
    Q_OBJECT

private slots:
    // Positions are code units in the shown text, a leading ellipsis included. The rows pin 42
    // units of context on each side, measured from the match's edges.
    void snippet_data()
    {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hitStart");

        QTest::newRow("a match at 42 keeps all before it") << as(42) + "hit"
                                                           << "hit" << as(42) + "hit" << 42;
        // One letter goes and the ellipsis takes its place, so the match starts at 1 + 42 = 43,
        // the same number as in the haystack.
        QTest::newRow("a match at 43 drops one and leads with an ellipsis")
            << as(43) + "hit"
            << "hit" << kEllipsis + as(42) + "hit" << 43;
        QTest::newRow("42 after the match: all of them, no tail") << "hit" + as(42, u'b') << "hit"
                                                                  << "hit" + as(42, u'b') << 0;
        QTest::newRow("43 after the match: 42 and a tail") << "hit" + as(43, u'b') << "hit"
                                                           << "hit" + as(42, u'b') + kEllipsis << 0;
        // The blanks around the query are no part of the match: "hello" is five long, so the hit
        // runs from 4 to 9.
        QTest::newRow("case ignored, the text's own case kept") << "Say HELLO there"
                                                                << " hello "
                                                                << "Say HELLO there" << 4;
        // Carriage return and line feed turn into one blank each, which keeps the length: 3 + 1 +
        // 3 + 2 = 9 units stand before the match.
        QTest::newRow("line feeds read as blanks") << "one\ntwo\r\nhit"
                                                   << "hit"
                                                   << "one two  hit" << 9;
        // "İ" lower-cases to two characters: counted in the lower-cased text the match would sit
        // three places too far right (and here past the end, losing the snippet).
        QTest::newRow("a longer lower-case form before the match")
            << QStringLiteral("İİİ Straße") << "straße" << QStringLiteral("İİİ Straße") << 4;
        QTest::newRow("Cyrillic folds too")
            << QStringLiteral("Привет, МИР") << QStringLiteral("мир") << QStringLiteral("Привет, МИР") << 8;
        // 41 letters and an emoji before the match: the window of 42 would start on the emoji's
        // second half, so it starts after the emoji.
        QTest::newRow("an emoji at the leading cut is left out whole") << kGrin + as(41) + "hit"
                                                                       << "hit" << kEllipsis + as(41) + "hit" << 42;
        // 10 + 2 + 30 = 42 units: the emoji counts as two and the window is exactly full, so
        // nothing is cut.
        QTest::newRow("an emoji inside the leading window is kept whole")
            << as(10) + kGrin + as(30) + "hit"
            << "hit" << as(10) + kGrin + as(30) + "hit" << 42;
        // The window of 42 after the match would end on the emoji's first half.
        QTest::newRow("an emoji at the trailing cut is left out whole") << "hit" + as(41, u'b') + kGrin + "z"
                                                                        << "hit"
                                                                        << "hit" + as(41, u'b') + kEllipsis << 0;
        // The match is two units long here, so the hit runs from 3 to 5.
        QTest::newRow("an emoji in the query") << "go " + kGrin + " now" << kGrin << "go " + kGrin + " now" << 3;
    }
    void snippet()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(int, hitStart);
        const std::optional<ChatSearchSnippet> snippet = chatSearchSnippet(haystack, query);
        // A failed check returns from the slot, so an empty optional is not dereferenced below.
        QVERIFY(snippet);
        QCOMPARE(snippet->text, text);
        QCOMPARE(int(snippet->hitStart), hitStart);
        // The end is exclusive. This takes the match to be as long as the trimmed query, which
        // holds for the rows above; a row whose match differs in length from its query would need
        // a column of its own.
        QCOMPARE(int(snippet->hitEnd), hitStart + int(query.trimmed().size()));
        // The highlight covers the match itself, and no cut leaves half a character.
        QCOMPARE(snippet->text.mid(snippet->hitStart, snippet->hitEnd - snippet->hitStart).toCaseFolded(),
                 query.trimmed().toCaseFolded());
        // Looks at single code units: each half of a pair must have its partner beside it. The
        // bounds are tested first because at() must not be called outside the string.
        for (qsizetype i = 0; i < snippet->text.size(); ++i) {
            const QChar c = snippet->text.at(i);
            // A high half left alone is what a bad cut at the end would leave.
            if (c.isHighSurrogate())
                QVERIFY(i + 1 < snippet->text.size() && snippet->text.at(i + 1).isLowSurrogate());
            // A low half left alone is what a bad cut at the front would leave.
            if (c.isLowSurrogate())
                QVERIFY(i > 0 && snippet->text.at(i - 1).isHighSurrogate());
        }
    }

    void noSnippet_data()
    {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("query");
        QTest::newRow("an empty query") << "anything"
                                        << "";
        // Blanks are trimmed to an empty query, and an empty string would be found at position 0
        // of anything, so this must be turned away before the search.
        QTest::newRow("a query of blanks") << "anything"
                                           << "   ";
        // The two words share "thing"; a partial match is not enough.
        QTest::newRow("a query that does not occur") << "anything"
                                                     << "nothing";
    }
    void noSnippet()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, query);
        QVERIFY(!chatSearchSnippet(haystack, query));
    }

    void haystack_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("forward");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("shown");
        // Both texts hold the query when case is ignored, and the body wins.
        QTest::newRow("the body holds it") << "Trip plans"
                                           << "trip notes"
                                           << "TRIP"
                                           << "Trip plans";
        QTest::newRow("only the forwarded text holds it") << "see this"
                                                          << "Trip notes"
                                                          << "trip"
                                                          << "Trip notes";
        QTest::newRow("neither: the body") << "see this"
                                           << "notes"
                                           << "trip"
                                           << "see this";
        QTest::newRow("an empty query: the body") << "see this"
                                                  << "notes"
                                                  << " "
                                                  << "see this";
    }
    void haystack()
    {
        QFETCH(QString, body);
        QFETCH(QString, forward);
        QFETCH(QString, query);
        QFETCH(QString, shown);
        ChatMessage message;
        message.body = body;
        message.forwardBody = forward;
        // The chosen text comes back whole and in its own case, not cut to a snippet.
        QCOMPARE(chatSearchHaystack(message, query), shown);
    }

    // The label is the source without its closing colon and the blanks around it.
    void youLabel_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::newRow("English") << "You: "
                                 << "You";
        QTest::newRow("Russian") << "Вы: "
                                 << "Вы";
        QTest::newRow("Ukrainian") << "Ви: "
                                   << "Ви";
        QTest::newRow("no colon") << " You "
                                  << "You";
    }
    void youLabel()
    {
        QFETCH(QString, source);
        QFETCH(QString, label);
        QCOMPARE(chatSearchYouLabel(source), label);
    }
};

// Supplies main(), which runs the private slots. The .moc file is included after the class because
// Q_OBJECT stands in a .cpp file.
QTEST_MAIN(TestSearchText)
#include "test_search_text.moc"

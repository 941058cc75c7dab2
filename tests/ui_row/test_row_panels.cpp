// The row's panels: the reply quote found in the loaded window (stanza id or local id, first hit
// in the window's order) and absent for a missing or retracted original; a quoted body cut
// without splitting a surrogate pair; the forward panel's origin lines and its content; the
// decryption placeholders with their glyphs; and the body that only repeats the address.

#include "support/ui_test_font.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/kav_row_panels.h"

#include <QLabel>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

ChatMessage message(const QString &localId, const std::optional<QString> &stanzaId, const QString &body,
                    bool outgoing = false)
{
    ChatMessage m;
    m.localId = localId;
    m.stanzaId = stanzaId;
    m.body = body;
    m.isOutgoing = outgoing;
    m.fromJid = QStringLiteral("bob@h.example");
    return m;
}

// The order is part of the fixture: "shared" is the local id of the second message and the stanza
// id of the third, so a lookup of it shows which one is reached first. The fourth has no stanza id
// and can be found only by its local id. The retracted one keeps both ids, so a lookup can still
// hit it.
QList<ChatMessage> window()
{
    ChatMessage retracted = message(QStringLiteral("l-gone"), QStringLiteral("s-gone"), QString());
    retracted.isRetracted = true;
    return {message(QStringLiteral("l1"), QStringLiteral("s1"), QStringLiteral("first")),
            message(QStringLiteral("shared"), QStringLiteral("s2"), QStringLiteral("local id holder")),
            message(QStringLiteral("l3"), QStringLiteral("shared"), QStringLiteral("stanza id holder")),
            message(QStringLiteral("l4"), std::nullopt, QStringLiteral("mine\nsecond line"), true), retracted};
}

} // namespace

using OptText = std::optional<QString>;
// A cell must have exactly its column's type, hence OptText("s1") and OptText() in the rows. Plain
// literals work only in QString columns, where QTest converts them.
Q_DECLARE_METATYPE(OptText)

class TestRowPanels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void replyQuote_data();
    void replyQuote();
    void quotedBodyKeepsSurrogatePairs();
    void forwardPanel_data();
    void forwardPanel();
    void decryptPlaceholder_data();
    void decryptPlaceholder();
    void bodyRepeatingTheAddress_data();
    void bodyRepeatingTheAddress();
};

void TestRowPanels::replyQuote_data()
{
    QTest::addColumn<OptText>("toStanza");
    QTest::addColumn<OptText>("toLocal");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("retracted");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("body");
    QTest::newRow("by stanza id") << OptText("s1") << OptText() << false << false << "Bob"
                                  << "first";
    // The two ids point at different messages: s1 is "first" and l3 is "stanza id holder". Getting
    // "first" shows that the local id isn't consulted when a stanza id is given.
    QTest::newRow("stanza id first, local id unused") << OptText("s1") << OptText("l3") << false << false << "Bob"
                                                      << "first";
    QTest::newRow("by local id when no stanza id") << OptText() << OptText("l3") << false << false << "Bob"
                                                   << "stanza id holder";
    // The wanted stanza id is compared with both ids of each message in a single pass. The second
    // message matches by local id before the third matches by stanza id; trying all stanza ids
    // first would give "stanza id holder" instead.
    QTest::newRow("first hit in window order wins") << OptText("shared") << OptText() << false << false << "Bob"
                                                    << "local id holder";
    // The line break in the original's body becomes a blank, so the quote stays on one line.
    QTest::newRow("own original reads you, one line") << OptText() << OptText("l4") << false << false << "you"
                                                      << "mine second line";
    // The label changes from the "Bob" passed by the caller to "bob", the part of the sender's
    // address before the @.
    QTest::newRow("group names the member") << OptText("s1") << OptText() << true << false << "bob"
                                            << "first";
    QTest::newRow("original outside the window") << OptText("s-older") << OptText() << false << false << ""
                                                 << "";
    // The id does match a message in the window; it's the original's isRetracted flag that
    // suppresses the quote.
    QTest::newRow("original retracted since") << OptText("s-gone") << OptText() << false << false << ""
                                              << "";
    QTest::newRow("no reply") << OptText() << OptText() << false << false << ""
                              << "";
    // The same id gives a quote in the first row, so here the reply's own retraction is what
    // removes it.
    QTest::newRow("retracted reply shows none") << OptText("s1") << OptText() << false << true << ""
                                                << "";
}

void TestRowPanels::replyQuote()
{
    QFETCH(OptText, toStanza);
    QFETCH(OptText, toLocal);
    QFETCH(bool, group);
    QFETCH(bool, retracted);
    QFETCH(QString, label);
    QFETCH(QString, body);
    ChatMessage reply = message(QStringLiteral("r"), QStringLiteral("sr"), QStringLiteral("answer"));
    reply.replyToStanzaId = toStanza;
    reply.replyToLocalId = toLocal;
    reply.isRetracted = retracted;
    const std::optional<ReplyQuoteText> quote = replyQuoteFor(reply, window(), QStringLiteral("Bob"), group);
    // An empty label column stands for "no quote expected"; the body is compared only when there
    // is one.
    QCOMPARE(quote.has_value(), !label.isEmpty());
    if (quote) {
        QCOMPARE(quote->label, label);
        QCOMPARE(quote->body, body);
    }
}

void TestRowPanels::quotedBodyKeepsSurrogatePairs()
{
    // An emoji whose pair straddles the cut is left out whole.
    const QString emoji = QString::fromUtf8("😂");
    // One letter short of the limit puts the emoji's first half in the last allowed unit and its
    // second half just past it. With a limit of 10, nine letters fill units 0 to 8 and the pair
    // takes 9 and 10; a plain cut at 10 would keep half a character, so the result must be 9 units
    // long.
    QString body(KavRowPanelMetrics::kQuoteMaxUnits - 1, QLatin1Char('a'));
    body += emoji + QStringLiteral("tail");
    ChatMessage original = message(QStringLiteral("o"), QStringLiteral("so"), body);
    ChatMessage reply = message(QStringLiteral("r"), std::nullopt, QString());
    reply.replyToStanzaId = QStringLiteral("so");
    const std::optional<ReplyQuoteText> quote = replyQuoteFor(reply, {original}, QStringLiteral("Bob"), false);
    QVERIFY(quote);
    QCOMPARE(quote->body.size(), KavRowPanelMetrics::kQuoteMaxUnits - 1);
    QVERIFY(!quote->body.back().isHighSurrogate());
    KavReplyQuote view;
    view.setQuote(*quote);
    view.resize(200, view.sizeHint().height());
    // grab() paints the widget without showing it, so the shortened text also goes through drawing
    // at a width of 200.
    QVERIFY(!view.grab().isNull());
}

void TestRowPanels::forwardPanel_data()
{
    QTest::addColumn<OptText>("fromName");
    QTest::addColumn<OptText>("fromChat");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<OptText>("chatShown");
    // The chat differs from the name, yet outside a group chat() must stay empty.
    QTest::newRow("one-to-one never shows the chat")
        << OptText("Carol") << OptText("Team") << false << true << OptText();
    QTest::newRow("group shows a differing chat")
        << OptText("Carol") << OptText("Team") << true << true << OptText("Team");
    // "  carol " equals "Carol" once trimmed and compared without case, so naming the chat would
    // only repeat the person.
    QTest::newRow("group hides the same chat, case and blanks aside")
        << OptText("Carol") << OptText("  carol ") << true << true << OptText();
    QTest::newRow("no name: no panel") << OptText() << OptText("Team") << true << false << OptText();
    // An empty name counts as a missing one, and then the chat isn't reported either, although
    // "Team" is set.
    QTest::newRow("empty name: no panel") << OptText("") << OptText("Team") << true << false << OptText();
}

void TestRowPanels::forwardPanel()
{
    QFETCH(OptText, fromName);
    QFETCH(OptText, fromChat);
    QFETCH(bool, group);
    QFETCH(bool, shown);
    QFETCH(OptText, chatShown);
    ChatMessage forwarded = message(QStringLiteral("f"), std::nullopt, QString());
    forwarded.forwardFromName = fromName;
    forwarded.forwardFromChat = fromChat;
    KavForwardPanel panel;
    panel.setOrigin(forwarded, group);
    QCOMPARE(panel.hasOrigin(), shown);
    QCOMPARE(panel.chat(), chatShown);

    // The content goes under the header, one after the other, 4 px apart.
    auto *first = new QLabel(QStringLiteral("media"));
    auto *second = new QLabel(QStringLiteral("text"));
    // Has to be measured before setContent, as the baseline without content for the height check
    // further down.
    const int emptyHeight = panel.heightForWidth(300);
    // The labels are created without a parent. The panel becomes their parent here, and a Qt
    // parent deletes its children, so the test doesn't delete them.
    panel.setContent({first, second});
    panel.resize(300, panel.heightForWidth(300));
    QCOMPARE(first->parentWidget(), &panel);
    QVERIFY(first->geometry().bottom() < second->geometry().top());
    // QRect::bottom() is the last row inside the rectangle, not the one after it, hence the extra
    // 1. A label at top 20 with height 16 ends at 35; with a gap of 4 the next starts at 40, and
    // 40 - 35 - 1 = 4.
    QCOMPARE(second->geometry().top() - first->geometry().bottom() - 1,
             int(KavRowPanelMetrics::kForwardContentSpacing));
    QVERIFY(panel.height() > emptyHeight + first->height() + second->height());
    // With an inclusive bottom, the strict comparison means at least kForwardBelow free pixels
    // under the last item.
    QVERIFY(second->geometry().bottom() < panel.height() - int(KavRowPanelMetrics::kForwardBelow));
}

void TestRowPanels::decryptPlaceholder_data()
{
    QTest::addColumn<QString>("state");
    // The language travels as an int and is cast back in the test, so the enum needs no metatype
    // declaration.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("pending") << "pending" << int(UiLanguage::English) << "hourglass"
                             << "Decrypting…";
    QTest::newRow("failed") << "failed" << int(UiLanguage::English) << "shield-alert"
                            << "Could not decrypt this message";
    QTest::newRow("notForThisDevice") << "notForThisDevice" << int(UiLanguage::English) << "clock"
                                      << "Sent before this device was linked";
    // Same state as the English row above: the language changes the text but must leave the icon
    // alone.
    QTest::newRow("failed, Ukrainian") << "failed" << int(UiLanguage::Ukrainian) << "shield-alert"
                                       << "Не вдалося розшифрувати це повідомлення";
}

void TestRowPanels::decryptPlaceholder()
{
    QFETCH(QString, state);
    QFETCH(int, language);
    QFETCH(QString, icon);
    QFETCH(QString, text);
    KavDecryptPlaceholder placeholder;
    placeholder.setState(UiLanguage(language), state);
    QCOMPARE(placeholder.icon(), icon);
    QCOMPARE(placeholder.text(), text);
    // Narrow, a text of several words wraps onto more lines rather than being cut.
    if (text.contains(QLatin1Char(' ')))
        QVERIFY(placeholder.heightForWidth(80) > placeholder.heightForWidth(600));
    // 600 px is meant to be wide enough that nothing wraps, so the height equals the hint's.
    // "Decrypting…" skips the wrapping check above because it has no blank to break at.
    QCOMPARE(placeholder.heightForWidth(600), placeholder.sizeHint().height());
}

void TestRowPanels::bodyRepeatingTheAddress_data()
{
    QTest::addColumn<OptText>("url");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("duplicate");
    // Blanks sit on both sides, a leading one in the address and a trailing blank and newline in
    // the body, so both have to be trimmed before comparing.
    QTest::newRow("same, blanks aside") << OptText(" https://h.example/a.pdf") << "https://h.example/a.pdf \n" << true;
    QTest::newRow("other text") << OptText("https://h.example/a.pdf") << "see this" << false;
    QTest::newRow("no attachment, empty body") << OptText() << "" << false;
    // After trimming, both sides are empty and therefore equal, yet the answer is false: a
    // duplicate needs a real address, not just equal texts.
    QTest::newRow("blank address") << OptText("  ") << "  " << false;
}

void TestRowPanels::bodyRepeatingTheAddress()
{
    QFETCH(OptText, url);
    QFETCH(QString, body);
    QFETCH(bool, duplicate);
    ChatMessage m = message(QStringLiteral("m"), std::nullopt, body);
    m.attachment.url = url;
    QCOMPARE(bodyDuplicatesAttachmentUrl(m), duplicate);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file
// instead of a header.
QTEST_MAIN(TestRowPanels)
#include "test_row_panels.moc"

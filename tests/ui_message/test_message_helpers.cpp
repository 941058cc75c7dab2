// The message helpers and the URL utilities: type tests, grouping, chrome, sender labels and
// colours, copyable text and placeholders; the address pattern's first match, the link-only
// test, the site name, which addresses may open; and cuts that never split a surrogate pair.

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/link_preview_utils.h"
#include "varnel/ui/message/text_cut.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

// Registers the non-Qt types with the meta-type system so that addColumn and QFETCH can carry them
// through the data tables. The macro specialises a Qt template, so these lines must stay at global
// scope with fully qualified names, ahead of the first table that uses the types.
Q_DECLARE_METATYPE(varnel::ChatMessage)
Q_DECLARE_METATYPE(varnel::ui::MessageRowChrome)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Builds the smallest message the helpers accept as ordinary: a non-empty body, a sender and a
// direction, with everything else at its default. Tests change just the field under study, so a
// differing result can be traced to that field. The default sender is a bare address with no
// resource part.
ChatMessage message(bool outgoing, const QString &from = QStringLiteral("peer@example.org"))
{
    ChatMessage m;
    m.isOutgoing = outgoing;
    m.fromJid = from;
    m.body = QStringLiteral("hello");
    return m;
}

std::optional<QString> opt(const char *text)
{
    // A null pointer stands for an absent value, while "" gives a present but empty string. The
    // tables need both: opt(nullptr) and opt("") are separate rows for attachment addresses. The
    // exact optional type also matters, because a streamed value must match the type of its
    // column.
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

} // namespace

// Qt Test runs each slot once per row of the table built by the slot of the same name with _data
// appended, so renaming one of a pair means renaming the other. Within a table the columns come
// first, and each row must then stream its values in column order.
class TestMessageHelpers : public QObject {
    Q_OBJECT

private slots:
    void nudge_data();
    void nudge();
    void smileyOnly_data();
    void smileyOnly();
    void attachmentTypes_data();
    void attachmentTypes();
    void grouping_data();
    void grouping();
    void chrome_data();
    void chrome();
    void senderLabels_data();
    void senderLabels();
    void memberColour_data();
    void memberColour();
    void forwardOrigin_data();
    void forwardOrigin();
    void copyableText_data();
    void copyableText();
    void placeholders_data();
    void placeholders();
    void firstUrl_data();
    void firstUrl();
    void linkOnly_data();
    void linkOnly();
    void host_data();
    void host();
    void openableAddresses_data();
    void openableAddresses();
    void cutsKeepPairsWhole_data();
    void cutsKeepPairsWhole();
};

void TestMessageHelpers::nudge_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("body");
    QTest::addColumn<bool>("preview");
    // Both tests ignore surrounding blanks and letter case, but only the form with asterisks
    // counts as a body. A preview also accepts the bare word, so the next two rows differ in their
    // two results.
    QTest::newRow("blanks around capitals") << "  *NUDGE*  " << true << true;
    QTest::newRow("bare word is only a preview") << "nudge" << false << true;
    QTest::newRow("bare word in capitals with blanks") << " Nudge " << false << true;
    QTest::newRow("empty") << "" << false << false;
    // The whole trimmed text has to match; finding the marker somewhere inside a sentence is not
    // enough for either test.
    QTest::newRow("inside a sentence") << "a *nudge* here" << false << false;
}

void TestMessageHelpers::nudge()
{
    QFETCH(QString, text);
    QFETCH(bool, body);
    QFETCH(bool, preview);
    QCOMPARE(isNudgeBody(text), body);
    QCOMPARE(isNudgePreview(text), preview);
}

void TestMessageHelpers::smileyOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("smileyOnly");
    QTest::newRow("index 12") << ":12:" << true;
    QTest::newRow("name smile") << ":smile:" << true;
    QTest::newRow("blanks around a lone token") << "  :smile: \n" << true;
    // Rows 0, 48 and 49 pin both ends of the accepted index range: 0 and 48 are valid, 49 is the
    // first one refused.
    QTest::newRow("index 0") << ":0:" << true;
    QTest::newRow("index 48") << ":48:" << true;
    QTest::newRow("index 49") << ":49:" << false;
    // A number far too large for a machine integer must be refused, not wrapped or truncated into
    // a valid index.
    QTest::newRow("thirty digits") << ":123456789012345678901234567890:" << false;
    QTest::newRow("token then text") << ":smile: hi" << false;
    QTest::newRow("two tokens") << ":smile::sad:" << false;
    QTest::newRow("second set") << ":dax-beer:" << true;
    QTest::newRow("pixel set only does not count") << ":cool:" << false;
    // Names are matched with their case, unlike the nudge marker, so :Smile: is no token although
    // :smile: is one.
    QTest::newRow("capital name") << ":Smile:" << false;
    QTest::newRow("empty") << "   " << false;
}

void TestMessageHelpers::smileyOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, smileyOnly);
    QCOMPARE(isSmileyOnlyBody(text), smileyOnly);
}

void TestMessageHelpers::attachmentTypes_data()
{
    QTest::addColumn<std::optional<QString>>("url");
    QTest::addColumn<std::optional<QString>>("mime");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("local");
    QTest::newRow("MP4 in capitals without a type") << opt("https://h/c.MP4") << opt(nullptr) << true << false << false;
    QTest::newRow("JPEG in capitals without a type")
        << opt("https://h/c.JPEG") << opt(nullptr) << false << true << false;
    // The address has no extension, so the result can come only from the MIME type. The rows above
    // it show the opposite case, where the type is absent and the extension decides regardless of
    // its case.
    QTest::newRow("type wins over the name") << opt("https://h/file") << opt("video/webm") << true << false << false;
    QTest::newRow("image type") << opt("C:\\pics\\a") << opt("image/png") << false << true << true;
    QTest::newRow("file URL is local") << opt("file:///tmp/a.webp") << opt(nullptr) << false << true << true;
    // The extension is looked for at the very end of the whole address. With ?x=1 appended, the
    // string no longer ends in .mp4, and without a MIME type nothing else marks it as a video.
    QTest::newRow("extension must end the name")
        << opt("https://h/a.mp4?x=1") << opt(nullptr) << false << false << false;
    // A MIME type alone makes no attachment: with the address absent or empty, as in this row and
    // the next, both type tests answer false.
    QTest::newRow("no url") << opt(nullptr) << opt("video/mp4") << false << false << false;
    QTest::newRow("empty url") << opt("") << opt("image/png") << false << false << false;
    QTest::newRow("plain http is remote") << opt("http://h/a.gif") << opt(nullptr) << false << true << false;
}

void TestMessageHelpers::attachmentTypes()
{
    QFETCH(std::optional<QString>, url);
    QFETCH(std::optional<QString>, mime);
    QFETCH(bool, video);
    QFETCH(bool, image);
    QFETCH(bool, local);
    QCOMPARE(isVideoAttachment(url, mime), video);
    QCOMPARE(isImageAttachment(url, mime), image);
    // The locality test takes a plain string, so an absent address is passed as an empty one and
    // is expected not to be local.
    QCOMPARE(isLocalMediaPath(url.value_or(QString())), local);
}

void TestMessageHelpers::grouping_data()
{
    QTest::addColumn<ChatMessage>("older");
    QTest::addColumn<ChatMessage>("newer");
    QTest::addColumn<bool>("same");
    const ChatMessage own = message(true, QStringLiteral("me@example.org"));
    const ChatMessage peer = message(false);
    ChatMessage voice = own;
    voice.attachment.mime = QStringLiteral("audio/ogg");
    ChatMessage reply = own;
    reply.replyToStanzaId = QStringLiteral("s1");
    // Together with the previous variable this covers both ways a message can point at its
    // original. Either field, by stanza id or by local id, is enough to make it a reply.
    ChatMessage localReply = peer;
    localReply.replyToLocalId = QStringLiteral("l1");
    ChatMessage retracted = own;
    retracted.isRetracted = true;
    const ChatMessage otherMember = message(false, QStringLiteral("room@conference.example.org/carol"));
    const ChatMessage member = message(false, QStringLiteral("room@conference.example.org/dave"));
    QTest::newRow("two own messages") << own << own << true;
    QTest::newRow("two from the same peer") << peer << peer << true;
    QTest::newRow("own after peer") << peer << own << false;
    // Voice messages and replies are tried on both sides of a pair, since each must stand apart
    // from what comes before it as well as from what follows.
    QTest::newRow("voice before") << voice << own << false;
    QTest::newRow("voice after") << own << voice << false;
    QTest::newRow("a reply starts a group") << own << reply << false;
    QTest::newRow("the message after a reply starts another") << reply << own << false;
    QTest::newRow("reply by local id") << peer << localReply << false;
    QTest::newRow("retracted") << own << retracted << false;
    QTest::newRow("two members of a room") << otherMember << member << false;
}

void TestMessageHelpers::grouping()
{
    QFETCH(ChatMessage, older);
    QFETCH(ChatMessage, newer);
    QFETCH(bool, same);
    QCOMPARE(messageSameGroup(older, newer), same);
    // The two helpers must stay exact opposites for every pair, so a new grouping rule has to
    // reach both of them.
    QCOMPARE(messageBreaksGroup(older, newer), !same);
}

void TestMessageHelpers::chrome_data()
{
    QTest::addColumn<bool>("isOut");
    QTest::addColumn<bool>("isNudge");
    QTest::addColumn<bool>("retracted");
    QTest::addColumn<bool>("smileyOnly");
    QTest::addColumn<MessageRowChrome>("chrome");
    // The first flag is set for an own bubble, the second for a peer's, and the third for both.
    // Any one of nudge, retracted or smiley-only clears all of this to kNone, whichever side sent
    // the message.
    QTest::newRow("own bubble") << true << false << false << false << MessageRowChrome{true, false, true};
    QTest::newRow("peer bubble") << false << false << false << false << MessageRowChrome{false, true, true};
    QTest::newRow("nudge has none") << true << true << false << false << MessageRowChrome::kNone;
    QTest::newRow("retracted has none") << false << false << true << false << MessageRowChrome::kNone;
    QTest::newRow("smiley only has none") << false << false << false << true << MessageRowChrome::kNone;
}

void TestMessageHelpers::chrome()
{
    QFETCH(bool, isOut);
    QFETCH(bool, isNudge);
    QFETCH(bool, retracted);
    QFETCH(bool, smileyOnly);
    QFETCH(MessageRowChrome, chrome);
    ChatMessage m = message(isOut);
    // Retraction is read from the message itself, whereas the nudge and smiley-only states are
    // passed in as arguments already worked out by the caller.
    m.isRetracted = retracted;
    QCOMPARE(MessageRowChrome::forMessage(isOut, isNudge, m, smileyOnly), chrome);
}

void TestMessageHelpers::senderLabels_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    QTest::newRow("own message") << true << false << "me@example.org"
                                 << "you"
                                 << "senderName";
    QTest::newRow("own message in a room") << true << true << "me@example.org"
                                           << "you"
                                           << "senderName";
    QTest::newRow("peer in a chat") << false << false << "ann@example.org"
                                    << "Ann"
                                    << "heading";
    // In a room the label is the local part of the sender's address, abc, and neither the resource
    // x nor the chat title. The colour follows from the same part: abc falls in slot 0, which is
    // member1.
    QTest::newRow("member of a room") << false << true << "abc@example.org/x"
                                      << "abc"
                                      << "member1";
}

void TestMessageHelpers::senderLabels()
{
    QFETCH(bool, outgoing);
    QFETCH(bool, group);
    QFETCH(QString, from);
    QFETCH(QString, label);
    QFETCH(QString, colour);
    const ChatMessage m = message(outgoing, from);
    // Every row passes the same title, Ann, so the table shows when it is used: only for a peer in
    // a one-to-one chat. Own messages and room members ignore it.
    QCOMPARE(incomingSenderLabel(QStringLiteral("Ann"), group, m), label);
    const KavColors &c = KavColors::light();
    // The table names its colour by token, and the loop turns that name into an index. Starting at
    // -1 lets the check after the loop stop on a misspelt or renamed token before the index
    // reaches c.token().
    int index = -1;
    for (int i = 0; i < KavColors::kTokenCount; ++i) {
        if (QLatin1String(KavColors::tokenName(i)) == colour)
            index = i;
    }
    QVERIFY(index >= 0);
    QCOMPARE(incomingSenderNameColor(group, m, c), c.token(index));
}

void TestMessageHelpers::memberColour_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<int>("slot");
    // h = h * 31 + unit over the lower-cased local part, kept to 31 bits; abc gives 96354.
    QTest::newRow("abc") << "abc@example.org" << 0;
    // Worked through: 116, then 116 * 31 + 101 = 3697, then 114722, then 3556498, which leaves 1
    // when divided by the three slots. In the same way user2 ends at 111578567, which leaves 2.
    QTest::newRow("test") << "test@example.org" << 1;
    QTest::newRow("user2") << "user2@example.org" << 2;
    QTest::newRow("case folded") << "ABC@example.org" << 0;
    // The running value outgrows 31 bits here, so this row guards the masking. Changing the width
    // or the signedness of the hash could move such long names to another colour while the short
    // ones stay put.
    QTest::newRow("long name wraps in 31 bits") << "a-very-long-member-name-that-overflows@x" << 0;
}

void TestMessageHelpers::memberColour()
{
    QFETCH(QString, jid);
    QFETCH(int, slot);
    QCOMPARE(memberColorSlot(jid), slot);
    // The slot does not depend on the theme: the same member keeps the same slot in both palettes,
    // and only the colour stored there differs.
    for (const KavColors *c : {&KavColors::light(), &KavColors::dark()}) {
        const QColor expected = slot == 0 ? c->member1 : slot == 1 ? c->member2 : c->member3;
        QCOMPARE(memberColorForSender(jid, *c), expected);
    }
}

void TestMessageHelpers::forwardOrigin_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<std::optional<QString>>("chat");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<bool>("show");
    QTest::newRow("room differs from sender") << true << opt("Team") << opt("Ann") << true;
    // Chat and sender names are compared after trimming and without regard to case. Here both
    // reduce to the same word, so naming the chat would only repeat the sender.
    QTest::newRow("same but for case and blanks") << true << opt(" team ") << opt("TEAM") << false;
    QTest::newRow("not a room") << false << opt("Team") << opt("Ann") << false;
    QTest::newRow("blank chat") << true << opt("  ") << opt("Ann") << false;
    QTest::newRow("no chat") << true << opt(nullptr) << opt("Ann") << false;
    // With no sender name there is nothing the chat could duplicate, so a room forward still shows
    // it.
    QTest::newRow("no sender name") << true << opt("Team") << opt(nullptr) << true;
}

void TestMessageHelpers::forwardOrigin()
{
    QFETCH(bool, group);
    QFETCH(std::optional<QString>, chat);
    QFETCH(std::optional<QString>, name);
    QFETCH(bool, show);
    QCOMPARE(shouldShowForwardFromChat(chat, name, group), show);
    // The label helper takes plain strings, so it is called only when both values exist and the
    // chat is not blank. Its arguments also come in another order, name, group, chat, and only the
    // presence of a label is compared, not its wording.
    if (chat && name && !chat->trimmed().isEmpty()) {
        const std::optional<QString> label = forwardFromChatLabel(*name, group, *chat);
        QCOMPARE(label.has_value(), show);
    }
}

void TestMessageHelpers::copyableText_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<std::optional<QString>>("forwarded");
    QTest::addColumn<bool>("retracted");
    QTest::addColumn<std::optional<QString>>("text");
    QTest::newRow("body trimmed") << "  hi  " << opt(nullptr) << false << opt("hi");
    // The two texts are compared after trimming, so " same " counts as a repeat and is dropped.
    // Texts that differ are joined by a blank line, body first, as in the next row.
    QTest::newRow("equal body and forward once") << "same" << opt(" same ") << false << opt("same");
    QTest::newRow("body then forward") << "look" << opt("original") << false << opt("look\n\noriginal");
    QTest::newRow("forward only") << "" << opt("original") << false << opt("original");
    // Nothing to copy is reported as an absent value and not as an empty string, so a caller can
    // tell the two apart. Nudges and retracted messages give the same result even though their
    // body is not empty.
    QTest::newRow("attachment only") << "" << opt(nullptr) << false << opt(nullptr);
    QTest::newRow("nudge") << "*nudge*" << opt(nullptr) << false << opt(nullptr);
    QTest::newRow("retracted") << "gone" << opt(nullptr) << true << opt(nullptr);
}

void TestMessageHelpers::copyableText()
{
    QFETCH(QString, body);
    QFETCH(std::optional<QString>, forwarded);
    QFETCH(bool, retracted);
    QFETCH(std::optional<QString>, text);
    ChatMessage m = message(false);
    // Replaces the helper's default "hello"; otherwise the rows with an empty body would still
    // have text to copy.
    m.body = body;
    m.forwardBody = forwarded;
    m.isRetracted = retracted;
    QCOMPARE(copyableMessageText(m), text);
}

void TestMessageHelpers::placeholders_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("language");
    QTest::addColumn<std::optional<QString>>("text");
    const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);
    QTest::newRow("not for this device") << "notForThisDevice" << en << opt("Sent before this device was linked");
    QTest::newRow("failed, Russian") << "failed" << ru << opt("Не удалось расшифровать это сообщение");
    QTest::newRow("pending, Ukrainian") << "pending" << uk << opt("Розшифрування…");
    QTest::newRow("ok has none") << "ok" << en << opt(nullptr);
    // State words are matched with their case: "failed" has a placeholder, "Failed" is treated as
    // unknown and yields none.
    QTest::newRow("unknown word has none") << "Failed" << en << opt(nullptr);
}

void TestMessageHelpers::placeholders()
{
    QFETCH(QString, state);
    QFETCH(int, language);
    QFETCH(std::optional<QString>, text);
    // The language travels through the table as an int and is turned back into the enumeration
    // here.
    QCOMPARE(decryptPlaceholderText(UiLanguage(language), state), text);
}

void TestMessageHelpers::firstUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("url");
    QTest::newRow("comma and more words") << "see https://a.example/x, then more" << opt("https://a.example/x");
    QTest::newRow("none") << "no address here" << opt(nullptr);
    // Punctuation at the end is taken off repeatedly, not just once: both the full stop and the
    // parenthesis before it go, leaving /p as the end of the path.
    QTest::newRow("closing parenthesis and full stop") << "(at https://a.example/p)." << opt("https://a.example/p");
    // The scheme is recognised in any case, but the match is returned as written, without
    // lower-casing.
    QTest::newRow("capitals") << "HTTPS://A.EXAMPLE/Q" << opt("HTTPS://A.EXAMPLE/Q");
    QTest::newRow("stops at less-than") << "https://a.example/x<b>" << opt("https://a.example/x");
    QTest::newRow("the first of two") << "http://one.example and https://two.example" << opt("http://one.example");
    QTest::newRow("quote ends it") << "\"https://a.example/q\"" << opt("https://a.example/q");
    QTest::newRow("scheme alone is no address") << "https://" << opt(nullptr);
    QTest::newRow("other schemes are not addresses") << "ftp://a.example javascript:alert(1)" << opt(nullptr);
}

void TestMessageHelpers::firstUrl()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, url);
    QCOMPARE(firstUrlInText(text), url);
}

void TestMessageHelpers::linkOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("linkOnly");
    QTest::newRow("spaces and line breaks around") << " \n https://a.example/x \n" << true;
    QTest::newRow("followed by a word") << "https://a.example/x look" << false;
    QTest::newRow("two addresses") << "https://a.example https://b.example" << false;
    QTest::newRow("empty") << "" << false;
    // The pattern leaves the final full stop out of the address, so one character of ordinary text
    // remains around the link and the text is no longer link-only.
    QTest::newRow("trailing full stop stays as text") << "https://a.example." << false;
}

void TestMessageHelpers::linkOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, linkOnly);
    // Text without an address gives an empty second argument, which by itself makes the answer
    // false.
    QCOMPARE(isLinkOnlyText(text, firstUrlInText(text).value_or(QString())), linkOnly);
    // Only the argument's emptiness counts; the address comes from the text.
    QCOMPARE(isLinkOnlyText(text, QStringLiteral("x")), linkOnly);
    // Holds even for the row whose text is nothing but a link: an empty argument overrides
    // whatever the text contains.
    QVERIFY(!isLinkOnlyText(text, QString()));
}

void TestMessageHelpers::host_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::newRow("www, port, path and query go") << "https://www.Example.org:8443/a/b?q=1#f"
                                                  << "example.org";
    QTest::newRow("only one www") << "http://www.www.example.org"
                                  << "www.example.org";
    QTest::newRow("no www") << "https://news.example.org/x"
                            << "news.example.org";
    // When no host can be extracted, the input comes back unchanged, so the caller still has
    // something to display instead of an empty name.
    QTest::newRow("unparseable comes back") << "http://exa mple.org/%zz"
                                            << "http://exa mple.org/%zz";
}

void TestMessageHelpers::host()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QCOMPARE(hostFromUrl(url), host);
}

void TestMessageHelpers::openableAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.org/a" << true;
    QTest::newRow("http in capitals") << "HTTP://EXAMPLE.ORG" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::newRow("relative") << "/local/path" << false;
    QTest::newRow("no host") << "https:///path" << false;
    QTest::newRow("host with a space") << "https://exa mple.org" << false;
    // Characters that strict URL syntax would want escaped are tolerated in the path, while a
    // space in the host, as in the row before, makes the address unusable.
    QTest::newRow("pipe and braces in the path") << "https://example.org/a|b{c}" << true;
    // This address does have a host, so checking for a host alone would let it through; the scheme
    // has to be tested as well.
    QTest::newRow("javascript dressed with slashes") << "javascript://example.org/%0Aalert(1)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMessageHelpers::openableAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    QList<QUrl> opened;
    // Replaces the real opener with one that records the address, so no browser starts during the
    // test. It reports success, which means a false result from openWebUrl comes from its own
    // refusal.
    setKavUrlOpener([&opened](const QUrl &u) {
        opened << u;
        return true;
    });
    QCOMPARE(openWebUrl(url), opens);
    // The return value alone is not enough: a refused address must not reach the opener at all,
    // and an accepted one must reach it exactly once.
    QCOMPARE(opened.size(), opens ? 1 : 0);
    setKavUrlOpener({});
}

void TestMessageHelpers::cutsKeepPairsWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("cut");
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one code point, two units
    // The text has three units: a, then the high and low halves of the pair. A cut at 2 would fall
    // between the halves, so it moves back to 1 and leaves just a. In the next row a cut at 3
    // falls after the pair and keeps it.
    QTest::newRow("cut would split the pair") << QString(u'a' + face) << 2 << "a";
    QTest::newRow("cut after the pair") << QString(u'a' + face + u'b') << 3 << QString(u'a' + face);
    // Moving back from 1 reaches the start of the text, so the result is empty instead of half a
    // character.
    QTest::newRow("first unit of a leading pair") << face << 1 << "";
    QTest::newRow("plain text") << "hello" << 3 << "hel";
    // Lengths outside the text are clamped: 10 on a two-unit string returns it whole, and a
    // negative length returns an empty string.
    QTest::newRow("past the end") << "hi" << 10 << "hi";
    QTest::newRow("negative") << "hi" << -1 << "";
}

void TestMessageHelpers::cutsKeepPairsWhole()
{
    QFETCH(QString, text);
    QFETCH(int, units);
    QFETCH(QString, cut);
    QCOMPARE(cutAtCodePoint(text, units), cut);
    const QString first = firstCodePoint(text);
    QVERIFY(text.startsWith(first));
    // The emptiness test must come first, because back() may not be called on an empty string. A
    // result ending in a high surrogate would mean that the pair had been split.
    QVERIFY(first.isEmpty() || !first.back().isHighSurrogate());
}

// Runs the slots under a QCoreApplication, so no display is needed; QColor is a plain value type
// and works without a GUI application. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMessageHelpers)
#include "test_message_helpers.moc"

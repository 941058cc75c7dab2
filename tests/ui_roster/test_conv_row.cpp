// What a conversation row shows, as values: the kind, the preview line and its nudge and forward
// rules, the time label, the reaction chips, the presence, the avatar, and cuts that never split
// a surrogate pair. Also the shell's search filter and the tree's buckets.

#include "support/ui_test_font.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_conv_row.h"
#include "varnel/ui/roster/kav_roster_filter.h"
#include "varnel/ui/roster/kav_roster_paint.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <ctime>

using namespace varnel;
using namespace varnel::ui;

namespace {

// The account's own address, handed to the row view, the sort and the buckets. A session whose JID
// equals it is shown as the notes chat, whatever display name it carries.
const QString kOwn = QStringLiteral("me@home.example");
// No test sets a flag that says "room": sessions built from this address differ from a person's
// only in the JID, so the address alone has to make the row a group.
const QString kRoom = QStringLiteral("lounge@conference.home.example");

// Leaves displayName unset, not empty, when no name is given, so title and initial have to fall
// back to the JID. Despite its name it also builds the rooms and the own chat.
ChatSession person(const QString &jid, const QString &name = {})
{
    ChatSession s;
    s.remoteJid = jid;
    if (!name.isEmpty())
        s.displayName = name;
    return s;
}

// Builds a stored reaction entry: the emoji, a NUL, then the count in decimal. reaction(kThumb, 3)
// is four code units: the surrogate pair, U+0000 and "3".
QString reaction(const QString &emoji, int count)
{
    return emoji + QChar(0) + QString::number(count);
}

const QString kGrin = QString::fromUtf8("😀"); // outside the BMP: two code units
const QString kThumb = QString::fromUtf8("👍");
const QString kHeart = QString::fromUtf8("❤"); // inside the BMP: one code unit

} // namespace

// Lets addColumn and QFETCH carry these types through QVariant. The macro specialises a Qt
// template, so it has to stand at global scope, outside the anonymous namespace and ahead of the
// first use in the class.
Q_DECLARE_METATYPE(varnel::ChatSession)
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

class TestConvRow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function. Both the zone and the font are
    // process-wide state that the later label and pixel comparisons rest on.
    void initTestCase()
    {
        // A zone with summer time, so the clock labels cross its changes.
        qputenv("TZ", "Europe/Berlin");
        // Changing the variable alone need not reach a C library that has already loaded a zone;
        // this makes it read TZ again.
        tzset();
        varnel::test::loadTestFont();
    }

    // newRow stores a copy of the session as it stands at that moment, so one object is changed
    // step by step between rows. Whatever a row sets stays set for the rows below it: moving or
    // removing a row can change what the next ones test.
    void previewLine_data()
    {
        QTest::addColumn<ChatSession>("session");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("preview");

        ChatSession own = person(kOwn);
        // The own chat without a message invites a note, where another person's chat would show
        // presence.
        QTest::newRow("own chat without message") << own << UiLanguage::English << QStringLiteral("Write a note…");
        own.lastMessage = QStringLiteral("milk");
        own.lastMessageFromMe = true;
        QTest::newRow("own chat with message") << own << UiLanguage::English << QStringLiteral("You: milk");

        ChatSession room = person(kRoom);
        room.lastMessage = QStringLiteral("hello");
        // Message and typing state are both set, so the row settles which of them wins.
        room.chatState = QStringLiteral("composing");
        QTest::newRow("typing wins over a last message") << room << UiLanguage::Russian << QStringLiteral("печатает");
        // Both go back to unset, so neither the typing line nor the message stands before the
        // subject in the next rows. The subject is then shown trimmed.
        room.chatState.reset();
        room.lastMessage.reset();
        room.groupSubject = QStringLiteral("  Friday plans  ");
        QTest::newRow("room without message shows subject")
            << room << UiLanguage::English << QStringLiteral("Friday plans");
        // Only blanks, so trimming leaves nothing. A room then has an empty preview; it does not
        // fall back to "offline" as a person does.
        room.groupSubject = QStringLiteral("   ");
        QTest::newRow("blank subject shows nothing") << room << UiLanguage::English << QString();

        ChatSession anna = person(QStringLiteral("anna@home.example"), QStringLiteral("Anna"));
        QTest::newRow("offline person without message") << anna << UiLanguage::Ukrainian << QStringLiteral("офлайн");
        anna.isOnline = true;
        QTest::newRow("online person without status") << anna << UiLanguage::English << QStringLiteral("Online");
        // A nudge is still recognised in capitals, between a pair of asterisks and with a blank
        // after it. The bare word counts too, as the room row further down shows.
        anna.lastMessage = QStringLiteral("*NUDGE* ");
        QTest::newRow("nudge from a person") << anna << UiLanguage::English << QStringLiteral("Anna nudged you");
        // For an own nudge the text changes from naming the sender to "You:" and the verb, here in
        // Russian.
        anna.lastMessageFromMe = true;
        QTest::newRow("own nudge") << anna << UiLanguage::Russian << QStringLiteral("Вы: толкнули");
        anna.lastMessage = QStringLiteral("see this");
        // lastMessageFromMe is still true from the nudge row, so the preview carries both "You: "
        // and the arrow. Clearing it two lines down leaves the arrow alone.
        anna.lastMessageForwarded = true;
        QTest::newRow("own forward to a person") << anna << UiLanguage::English << QStringLiteral("You: ↪ see this");
        anna.lastMessageFromMe = false;
        QTest::newRow("forward from a person") << anna << UiLanguage::English << QStringLiteral("↪ see this");

        ChatSession roomMsg = person(kRoom, QStringLiteral("Lounge"));
        roomMsg.lastMessage = QStringLiteral("see this");
        roomMsg.lastMessageFromMe = true;
        roomMsg.lastMessageForwarded = true;
        // In a room the forward arrow replaces "You: ", while in a chat with a person both are
        // shown. The next row clears only the forward flag and "You: " comes back.
        QTest::newRow("own forward in a room has no You")
            << roomMsg << UiLanguage::English << QStringLiteral("↪ see this");
        roomMsg.lastMessageForwarded = false;
        QTest::newRow("own message in a room") << roomMsg << UiLanguage::English << QStringLiteral("You: see this");
        roomMsg.lastMessage = QStringLiteral("nudge");
        roomMsg.lastMessageFromMe = false;
        QTest::newRow("nudge in a room") << roomMsg << UiLanguage::English << QStringLiteral("Lounge nudged the chat");
        // An asterisk without its partner makes this ordinary text, and the preview keeps the
        // leading blank: message text is not trimmed the way a subject is.
        roomMsg.lastMessage = QStringLiteral(" *nudge");
        QTest::newRow("half a nudge is a message") << roomMsg << UiLanguage::English << QStringLiteral(" *nudge");
        roomMsg.lastMessage = QStringLiteral("Nudges");
        QTest::newRow("a longer word is a message") << roomMsg << UiLanguage::English << QStringLiteral("Nudges");
    }
    void previewLine()
    {
        QFETCH(ChatSession, session);
        QFETCH(UiLanguage, language);
        QFETCH(QString, preview);
        QCOMPARE(rosterRowView(session, kOwn, std::nullopt, language).preview, preview);
    }

    void titleKindAndWeight_data()
    {
        QTest::addColumn<ChatSession>("session");
        QTest::addColumn<QString>("title");
        // The kind travels as int, so the enum needs no metatype declaration of its own.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("bold");
        // The name "Me" is there to be ignored: the own address outranks it and gives the fixed
        // title.
        ChatSession own = person(kOwn, QStringLiteral("Me"));
        QTest::newRow("own notes") << own << QStringLiteral("Saved messages") << int(RosterRowKind::Self) << false;
        // An address with no local part, only the service's domain, still counts as a group. With
        // no name set, the title is "# " and the address.
        ChatSession room = person(QStringLiteral("conference.home.example"));
        QTest::newRow("room service address")
            << room << QStringLiteral("# conference.home.example") << int(RosterRowKind::Group) << false;
        ChatSession busy = person(QStringLiteral("bob@home.example"), QStringLiteral("  Bob  "));
        // Large enough to show that the view hands on the raw count, 1500, without a cap. Any
        // shortening for display is not the view's work.
        busy.unreadCount = 1500;
        QTest::newRow("unread person is bold") << busy << QStringLiteral("Bob") << int(RosterRowKind::Person) << true;
    }
    void titleKindAndWeight()
    {
        QFETCH(ChatSession, session);
        QFETCH(QString, title);
        QFETCH(int, kind);
        QFETCH(bool, bold);
        const RosterRowView view = rosterRowView(session, kOwn, std::nullopt, UiLanguage::English);
        QCOMPARE(view.title, title);
        QCOMPARE(int(view.kind), kind);
        QCOMPARE(view.bold, bold);
        QCOMPARE(view.unread, session.unreadCount);
    }

    void timeLabel_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("label");
        // The rows made from this date are built in local time, so their labels hold in whatever
        // zone is set. The rows made with utc() below are fixed instants and depend on the Berlin
        // zone.
        const QDate today = QDate::currentDate();
        QTest::newRow("seven past midnight") << QDateTime(today, QTime(0, 7)).toMSecsSinceEpoch() << "00:07";
        QTest::newRow("a week ago shows only the time")
            << QDateTime(today.addDays(-7), QTime(21, 45)).toMSecsSinceEpoch() << "21:45";
        QTest::newRow("morning with leading zeros") << QDateTime(today, QTime(9, 5)).toMSecsSinceEpoch() << "09:05";
        const auto utc = [](int y, int mo, int d, int h, int mi) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
        };
        // Berlin goes from UTC+1 to UTC+2 at 01:00 UTC on this day. 00:59 UTC is 01:59 local, and
        // one minute later the clock reads 03:00; no label between 02:00 and 02:59 exists that
        // night.
        QTest::newRow("last minute of winter time") << utc(2026, 3, 29, 0, 59) << "01:59";
        QTest::newRow("first minute of summer time") << utc(2026, 3, 29, 1, 0) << "03:00";
        // The change back, also at 01:00 UTC: 00:59 UTC is 02:59 at UTC+2, and the next minute is
        // 02:00 at UTC+1. The later instant gets the earlier label.
        QTest::newRow("last minute of summer time") << utc(2026, 10, 25, 0, 59) << "02:59";
        QTest::newRow("the hour again in winter time") << utc(2026, 10, 25, 1, 0) << "02:00";
        QTest::newRow("local day ahead of UTC") << utc(2026, 7, 1, 23, 30) << "01:30";
        // Ninety minutes before the epoch, so the value is -5400000 ms. Plain division and
        // remainder on a negative number would give a wrong clock time; the label must still be
        // 23:30.
        QTest::newRow("before 1970") << utc(1969, 12, 31, 22, 30) << "23:30";
    }
    void timeLabel()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, label);
        QCOMPARE(kavRosterTime(ms), label);
        ChatSession s = person(QStringLiteral("a@b.c"));
        s.lastActivityAt = ms;
        // An activity time alone gives no label. The time belongs to the last message, so it
        // appears only once one is set.
        QCOMPARE(rosterRowView(s, kOwn, std::nullopt, UiLanguage::English).time, QString());
        s.lastMessage = QStringLiteral("hi");
        QCOMPARE(rosterRowView(s, kOwn, std::nullopt, UiLanguage::English).time, label);
    }

    void reactionChips_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("overflow");
        QTest::newRow("none") << QStringList{} << 0 << 0;
        QTest::newRow("exactly three, no overflow")
            << QStringList{reaction(kThumb, 3), reaction(kHeart, 2), reaction(kGrin, 1)} << 3 << 0;
        // The overflow counts hidden entries, not their reactions: the last two entries hold 2 + 1
        // reactions, yet the result is 2. Entries that repeat an emoji are not merged, so five
        // stay five.
        QTest::newRow("five: three and +2") << QStringList{reaction(kThumb, 5), reaction(kHeart, 4), reaction(kGrin, 3),
                                                           reaction(kThumb, 2), reaction(kHeart, 1)}
                                            << 3 << 2;
        // Dropped are an entry with no NUL, one with a count of zero and one with no emoji before
        // the NUL. Two of five remain, so nothing overflows; counting before dropping would have
        // given an overflow of 2.
        QTest::newRow("unreadable entries are dropped before counting")
            << QStringList{QStringLiteral("bad"), reaction(kThumb, 0), QChar(0) + QStringLiteral("2"),
                           reaction(kHeart, 2), reaction(kGrin, 7)}
            << 2 << 0;
    }
    void reactionChips()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, shown);
        QFETCH(int, overflow);
        const RosterChips chips = rosterReactionChips(entries);
        QCOMPARE(chips.shown.size(), shown);
        QCOMPARE(chips.overflow, overflow);
        if (overflow > 0)
            QCOMPARE(rosterOverflowLabel(overflow), QStringLiteral("+") + QString::number(overflow));
    }

    // A chip's emoji comes from a layout kept per emoji: laid out or kept, it lands on the very
    // pixels drawText gives, at fractional places, in boxes too short for the line (clipped),
    // and for texts drawText rewrites first.
    void emojiLandsWhereDrawTextPutsIt_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QRectF>("box");
        QTest::newRow("whole pixels") << kThumb << QRectF(4, 4, 18, 20);
        QTest::newRow("fractional place") << kThumb << QRectF(4.37, 3.5, 18.25, 19.75);
        QTest::newRow("box shorter than the line") << kGrin << QRectF(6.5, 8.2, 16, 9);
        QTest::newRow("box narrower than the emoji") << kGrin << QRectF(6, 4, 7.5, 20);
        QTest::newRow("in the BMP") << kHeart << QRectF(2.75, 5.25, 14, 18);
        QTest::newRow("with the emoji selector") << kHeart + QChar(0xFE0F) << QRectF(3, 4.5, 16, 18);
        QTest::newRow("with a skin tone") << QString::fromUtf8("👍🏽") << QRectF(3.5, 4, 30, 21);
        QTest::newRow("blank before it") << QStringLiteral(" ") + kThumb << QRectF(1, 2.5, 30, 20);
        QTest::newRow("a tab inside") << kThumb + QStringLiteral("\t") + kGrin << QRectF(1, 2, 50, 20);
        // Qt::TextSingleLine makes drawText treat the newline as a space, so the expected picture
        // has both emoji on one line.
        QTest::newRow("two lines") << kThumb + QStringLiteral("\n") + kGrin << QRectF(1, 2, 50, 30);
    }
    void emojiLandsWhereDrawTextPutsIt()
    {
        QFETCH(QString, emoji);
        QFETCH(QRectF, box);
        const QFont font = KavType::emojiStyle(KavConvRowMetrics::kChipEmoji).font;
        // Paints on a fresh image with the same ground, font, pen and hints each time, so two
        // results can differ only by what the callback draws.
        auto paint = [&](const std::function<void(QPainter &)> &draw) {
            QImage image(64, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(0xf3, 0xf6, 0xf1));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setFont(font);
            p.setPen(QColor(0x20, 0x30, 0x40));
            draw(p);
            // The painter has to let go of the image before the image is returned.
            p.end();
            return image;
        };
        const QImage expected =
            paint([&](QPainter &p) { p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, emoji); });
        // Guards against an empty success: if the font drew nothing, both sides would be blank and
        // the comparisons below would pass.
        QVERIFY(expected != paint([](QPainter &) {}));
        // The same call twice on purpose: the first may have to lay the emoji out, the second
        // finds the layout kept. Both must match drawText exactly, without tolerance.
        QCOMPARE(paint([&](QPainter &p) { paintRosterEmoji(p, box, emoji); }), expected);
        QCOMPARE(paint([&](QPainter &p) { paintRosterEmoji(p, box, emoji); }), expected);
    }

    void chipsKeepStoredOrderAndCounts()
    {
        const RosterChips chips = rosterReactionChips({reaction(kGrin, 12), reaction(kHeart, 1)});
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. A count of 12 also shows that all digits after the NUL are read.
        QCOMPARE(chips.shown, (QList<RosterChip>{{kGrin, 12}, {kHeart, 1}}));
    }

    void presence_data()
    {
        QTest::addColumn<ChatSession>("session");
        QTest::addColumn<QString>("standardId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("xstatusId");
        ChatSession lunch = person(QStringLiteral("anna@home.example"));
        lunch.isOnline = true;
        lunch.statusText = QString::fromUtf8("Обедаю");
        // The expected id is looked up from the caption, not written out. The label is then asked
        // for in English, so a Russian caption must be recognised whatever language the interface
        // uses.
        const QString lunchId = stdIdForCaption(lunch.statusText.value());
        QTest::newRow("Russian lunch caption reads in English")
            << lunch << lunchId << QStringLiteral("Out to lunch") << QString();
        ChatSession away = person(QStringLiteral("b@home.example"));
        // Neither a caption nor a stored id is set here, so show is the only source for the
        // status.
        away.isOnline = true;
        away.show = QStringLiteral("away");
        QTest::newRow("show value alone")
            << away << standardStatusById(QStringLiteral("away"))->id
            << stdStatusLabel(UiLanguage::English, standardStatusById("away")->id) << QString();
        ChatSession offline = person(QStringLiteral("c@home.example"));
        // Both ids are set while isOnline stays false. The x-status survives, but "dnd" must not,
        // as an offline contact has no standard status to show.
        offline.xstatusId = QStringLiteral("status_038");
        offline.standardId = QStringLiteral("dnd");
        QTest::newRow("offline keeps its x-status, drops its standard one")
            << offline << QString() << QStringLiteral("offline") << QStringLiteral("status_038");
    }
    void presence()
    {
        QFETCH(ChatSession, session);
        QFETCH(QString, standardId);
        QFETCH(QString, label);
        QFETCH(QString, xstatusId);
        const RosterPresence p = rosterPresence(session, UiLanguage::English);
        QCOMPARE(p.standardId, standardId);
        QCOMPARE(p.label, label);
        QCOMPARE(p.xstatusId, xstatusId);
        // Offline, standardId is empty and cannot name an icon, so the offline icon is expected by
        // its own name.
        QCOMPARE(p.badgeIcon, session.isOnline ? standardIconById(standardId) : standardStatusIcon("offline"));
        const RosterRowView view = rosterRowView(session, kOwn, std::nullopt, UiLanguage::English);
        QCOMPARE(view.hasInlineStatus(), !xstatusId.isEmpty());
        // Without a last message the preview falls back to the presence label, which ties the two
        // functions together.
        if (!session.isOnline && !session.lastMessage)
            QCOMPARE(view.preview, QStringLiteral("offline"));
    }

    void cutsKeepSurrogatePairsWhole_data()
    {
        QTest::addColumn<QString>("text");
        // The limit counts code points, not code units.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("cut");
        QTest::newRow("BMP text is cut by character as before")
            << QStringLiteral("Привет мир") << 6 << QStringLiteral("Привет");
        // Three code points make five code units here: two pairs and one letter.
        QTest::newRow("a pair counts as one")
            << (kGrin + kGrin + QStringLiteral("ab")) << 3 << (kGrin + kGrin + QStringLiteral("a"));
        // Four code points are five code units. A cut after four units would leave the emoji's
        // high surrogate alone at the end.
        QTest::newRow("cut before a pair never keeps half")
            << (QStringLiteral("abc") + kGrin) << 4 << (QStringLiteral("abc") + kGrin);
        QTest::newRow("limit reached just before the pair")
            << (QStringLiteral("abc") + kGrin) << 3 << QStringLiteral("abc");
        // A high surrogate with no low one after it must not swallow the next letter. It uses up
        // one of the two places, and "x" takes the other.
        QTest::newRow("a lone high surrogate counts alone")
            << (QString(QChar(0xD83D)) + QStringLiteral("xy")) << 2 << (QString(QChar(0xD83D)) + QStringLiteral("x"));
        QTest::newRow("nothing asked") << QStringLiteral("abc") << 0 << QString();
    }
    void cutsKeepSurrogatePairsWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, cut);
        QCOMPARE(cutAtCodePoints(text, limit), cut);
    }

    void longPreviewIsCutOnCodePoints()
    {
        ChatSession s = person(QStringLiteral("a@b.c"));
        QString body;
        // 200 emoji are 400 code units, and every whole pair is two. An odd length or a final high
        // surrogate would therefore show a split.
        for (int i = 0; i < 200; ++i)
            body += kGrin;
        s.lastMessage = body;
        const QString preview = rosterRowView(s, kOwn, std::nullopt, UiLanguage::English).preview;
        QVERIFY(!preview.isEmpty());
        QVERIFY(!preview.back().isHighSurrogate());
        QCOMPARE(preview.size() % 2, 0);
        // The preview is a plain prefix of the message, with no ellipsis added. The test does not
        // fix the limit itself, so that can change freely.
        QVERIFY(body.startsWith(preview));
    }

    void avatar_data()
    {
        QTest::addColumn<ChatSession>("session");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("glyph");
        // The initial is a whole code point: taking the first QChar would give half a pair.
        QTest::newRow("name starting with an emoji keeps the whole emoji")
            << person(QStringLiteral("x@home.example"), kGrin + QStringLiteral(" party")) << kGrin << QString();
        // With no name the initial comes from the JID, "zoe" giving "Z".
        QTest::newRow("lower-case initial is raised") << person(QStringLiteral("zoe@home.example")) << "Z" << QString();
        QTest::newRow("Cyrillic initial")
            << person(QStringLiteral("a@b.c"), QString::fromUtf8("ёжик")) << QString::fromUtf8("Ё") << QString();
        QTest::newRow("own notes draw a bookmark") << person(kOwn) << QString() << QStringLiteral("bookmark");
        QTest::newRow("rooms draw a hash") << person(kRoom) << QString() << QStringLiteral("hash");
    }
    void avatar()
    {
        QFETCH(ChatSession, session);
        QFETCH(QString, text);
        QFETCH(QString, glyph);
        // The view holds no colours; they come from the palette passed in, so each look is checked
        // against light and dark.
        for (const KavColors *c : {&KavColors::light(), &KavColors::dark()}) {
            const RosterRowView view = rosterRowView(session, kOwn, std::nullopt, UiLanguage::English);
            const RosterAvatarLook look = rosterAvatarLook(view, *c);
            QCOMPARE(look.text, text);
            QCOMPARE(look.glyph, glyph);
            // Only the notes chat has a gradient with ink meant for the accent. People and rooms
            // share the plain fill, border and secondary ink.
            if (view.kind == RosterRowKind::Self) {
                QVERIFY(look.gradient);
                QCOMPARE(look.ink, c->onAccent);
            } else {
                QCOMPARE(look.fill, c->bgElevated);
                QCOMPARE(look.border, c->border);
                QCOMPARE(look.ink, c->textSecondary);
            }
        }
        QCOMPARE(rosterInitialOf(QString()), QStringLiteral("?"));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("jids");
        // Three blanks count as no search. The own chat leads although its activity, 1, is the
        // lowest; the others follow newest first, 300 before 200.
        QTest::newRow("blanks keep all, own chat first")
            << "   " << QStringList{kOwn, "anna@home.example", "bob@work.example"};
        QTest::newRow("capitals match a lower-case label") << "ANN" << QStringList{"anna@home.example"};
        // The name "Bob" does not contain this text, so only the JID can match.
        QTest::newRow("a domain part matches through the JID") << "work.ex" << QStringList{"bob@work.example"};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, jids);
        ChatSession anna = person("anna@home.example", "anna");
        anna.lastActivityAt = 300;
        ChatSession bob = person("bob@work.example", "Bob");
        bob.lastActivityAt = 200;
        ChatSession own = person(kOwn);
        own.lastActivityAt = 1;
        QStringList got;
        // The sessions go in as bob, own, anna, so the expected order can come only from the sort.
        for (const ChatSession &s : sortRosterSessions(matchRosterSessions({bob, own, anna}, query), kOwn))
            got << s.remoteJid;
        QCOMPARE(got, jids);
    }

    // The shell's search keeps the list's order for the grouped tree, which orders rows itself;
    // with no search the list is handed on as it is, not copied.
    void match_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("jids");
        QTest::addColumn<bool>("shared");
        QTest::newRow("blank: the list itself")
            << " " << QStringList{"bob@work.example", kOwn, "anna@home.example"} << true;
        // This query matches all three sessions, and the result is still a new list. Only a blank
        // query hands back the shared one.
        QTest::newRow("matches in the list's order")
            << "EXAMPLE" << QStringList{"bob@work.example", kOwn, "anna@home.example"} << false;
        QTest::newRow("one match") << "ann" << QStringList{"anna@home.example"} << false;
        QTest::newRow("no match") << "zzz" << QStringList{} << false;
    }
    void match()
    {
        QFETCH(QString, query);
        QFETCH(bool, shared);
        // Both lists are const for a reason: a range-for over a mutable QList detaches it when it
        // is shared, and the sharing check below would then fail.
        const QList<ChatSession> list{person("bob@work.example", "Bob"), person(kOwn),
                                      person("anna@home.example", "anna")};
        const QList<ChatSession> kept = matchRosterSessions(list, query);
        QStringList got;
        for (const ChatSession &s : kept)
            got << s.remoteJid;
        // QTEST fetches the "jids" column itself, which is why there is no QFETCH for it above.
        QTEST(got, "jids");
        QCOMPARE(kept.isSharedWith(list), shared);
    }

    void buckets()
    {
        ChatSession room = person(kRoom);
        // One unread message moves the room out of Groups into Unread; it must not appear in both.
        room.unreadCount = 1;
        // Two more shapes of group address: a room on a "muc." domain and a bare conference
        // service. Neither has unread messages, so both belong in Groups.
        ChatSession muc = person(QStringLiteral("x@muc.example"));
        ChatSession service = person(QStringLiteral("conference.example"));
        ChatSession own = person(kOwn);
        own.lastActivityAt = 1;
        ChatSession anna = person(QStringLiteral("anna@home.example"));
        anna.isOnline = true;
        // Anna is online and far more recent than the own chat, 999 against 1, and the own chat
        // must still come first among the friends.
        anna.lastActivityAt = 999;
        RosterTreeBuckets b = RosterTreeBuckets::fromSessions({room, muc, anna, service, own}, kOwn);
        auto jids = [](const QList<ChatSession> &list) {
            QStringList out;
            for (const ChatSession &s : list)
                out << s.remoteJid;
            return out;
        };
        QCOMPARE(jids(b.unread), QStringList{kRoom});
        QCOMPARE(jids(b.friends), (QStringList{kOwn, "anna@home.example"}));
        QCOMPARE(jids(b.groups), (QStringList{"x@muc.example", "conference.example"}));
        // Read, the room moves to Groups.
        room.unreadCount = 0;
        // The list holds copies of the sessions, so the changed count shows only in buckets built
        // anew.
        b = RosterTreeBuckets::fromSessions({room, muc}, kOwn);
        QVERIFY(b.unread.isEmpty());
        QCOMPARE(b.groups.size(), 2);
    }
};

// The application object has to exist before the tests load fonts and paint. qExec's result, zero
// when nothing failed, becomes the exit code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestConvRow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_conv_row.moc"

// Pure parts of the store: JID and feedback helpers, database names, the message record's own
// operations (delivery status, reactions, order) and the conversation helpers.

#include "varnel/store/app_paths.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"
#include "varnel/store/jid_helpers.h"

#include <QCryptographicHash>
#include <QTest>

using namespace varnel;

namespace {

// Separator inside the stored reaction strings. A message's raw entry is the emoji, then each
// reactor, joined by NUL; a roster entry is the emoji, NUL and a count.
const QChar kNul(0);

// Builds one raw reaction entry in the form reactionsRaw holds. With "👍" and {"me", "b@x"} it
// yields 👍 NUL me NUL b@x. With no reactors the join adds no separator, so only the bare emoji
// comes back, which the decoder leaves out.
QString entry(const QString &emoji, const QStringList &reactors)
{
    return QStringList(QStringList{emoji} + reactors).join(kNul);
}

// Sets only the JID and the two keys the roster order works from. Everything else, id and
// unreadCount included, keeps ChatSession's defaults, so a test that depends on those must set
// them itself.
ChatSession session(const QString &jid, qint64 activity, bool online = false)
{
    ChatSession s;
    s.remoteJid = jid;
    s.lastActivityAt = activity;
    s.isOnline = online;
    return s;
}

// Reduces a list to its JIDs so that an order can be compared as plain strings. Duplicates are
// kept, but two rows with the same JID can no longer be told apart in the result.
QStringList jids(const QList<ChatSession> &sessions)
{
    QStringList out;
    for (const ChatSession &s : sessions)
        out << s.remoteJid;
    return out;
}

} // namespace

// These let the types travel through QTest's data columns as QVariant values. The macro has to
// stand at global scope, hence its place after the anonymous namespace closes and the qualified
// type names.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(varnel::ChatSession)
Q_DECLARE_METATYPE(varnel::OptionalText)

class TestStoreRecords : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in declaration order. Where a slot has a partner with the
    // same name plus _data, the partner fills the table first and the slot then runs once per row.
    // Renaming one without the other breaks the pairing. The class has no fields, so nothing is
    // carried from one slot to the next.
    void jidParts_data();
    void jidParts();
    void displayLabel_data();
    void displayLabel();
    void groupChat_data();
    void groupChat();
    void rosterReaction_data();
    void rosterReaction();
    void feedbackInbox_data();
    void feedbackInbox();
    void feedbackTarget_data();
    void feedbackTarget();
    void feedbackDraftText();
    void dbName_data();
    void dbName();

    void storedWords();
    void deliveryRaise_data();
    void deliveryRaise();
    void orderTimeAndRetraction();
    void wireTargetId_data();
    void wireTargetId();
    void reactionsDecode_data();
    void reactionsDecode();
    void reactionEdits();
    void reactionSummary_data();
    void reactionSummary();
    void canonicalOrder();
    void placeOfACopy_data();
    void placeOfACopy();

    void previewText_data();
    void previewText();
    void rosterOrder();
    void rosterOrderSharesSortedList_data();
    void rosterOrderSharesSortedList();
    void dedupePlan();
    void optionalText_data();
    void optionalText();
};

void TestStoreRecords::jidParts_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("bare");
    // A separate column because bareJid only cuts text, while bareOf goes through the JID library
    // and can differ from it in letter case.
    QTest::addColumn<QString>("library"); // bareOf: the library's bare form where the text parses
    QTest::addColumn<QString>("local");
    QTest::newRow("bare stays") << "a@x.org"
                                << "a@x.org"
                                << "a@x.org"
                                << "a";
    QTest::newRow("empty stays") << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("resource cut") << "a@x.org/desk"
                                  << "a@x.org"
                                  << "a@x.org"
                                  << "a";
    QTest::newRow("resource with slash cut at first") << "a@x.org/r/s"
                                                      << "a@x.org"
                                                      << "a@x.org"
                                                      << "a";
    // Without an @ there is no node, and localpart gives the whole bare text, here "x.org", rather
    // than an empty string.
    QTest::newRow("domain only") << "x.org/r"
                                 << "x.org"
                                 << "x.org"
                                 << "x.org";
    // Only the node is folded by bareOf: "Anna" becomes "anna" while "X.org" keeps its capital.
    // Text from bareJid and bareOf therefore must not be compared with each other
    // case-sensitively.
    QTest::newRow("letter case kept; the library folds the node") << "Anna@X.org/Desk"
                                                                  << "Anna@X.org"
                                                                  << "anna@X.org"
                                                                  << "Anna";
    // Two @ signs make the text unparsable, so bareOf falls back to the plain cut and agrees with
    // bareJid. The local part ends at the first @, giving "bad".
    QTest::newRow("no JID: both cut at the first slash") << "bad@@x/r/s"
                                                         << "bad@@x"
                                                         << "bad@@x"
                                                         << "bad";
}

void TestStoreRecords::jidParts()
{
    QFETCH(QString, jid);
    QTEST(bareJid(jid), "bare");
    QTEST(bareOf(jid), "library");
    QTEST(localpart(jid), "local");
}

void TestStoreRecords::displayLabel_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain name trimmed") << std::optional<QString>(" Anna ") << "a@x"
                                        << "Anna";
    // The name is trimmed before it is tested for being empty, so three spaces count as no name
    // and the label comes from the JID, without its resource.
    QTest::newRow("spaces only: jid local part") << std::optional<QString>("   ") << "anna@x/r"
                                                 << "anna";
    // A name that is itself an address is shortened to its own local part. The result is "bob"
    // from the name, not "a" from the JID.
    QTest::newRow("name is a jid: its local part") << std::optional<QString>("bob@y.org") << "a@x"
                                                   << "bob";
    QTest::newRow("no name") << std::optional<QString>() << "carl@x"
                             << "carl";
}

void TestStoreRecords::displayLabel()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, jid);
    // The namespace is needed here: inside the class the plain name finds the test slot, which
    // takes no arguments and hides the function under test.
    QTEST(varnel::displayLabel(name, jid), "label");
}

// Group chats are recognised by the host part alone, in any letter case. The address of the
// service itself, with no room before it, counts as well.
void TestStoreRecords::groupChat_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<bool>("group");
    QTest::newRow("conference host") << "room@conference.x.org" << true;
    QTest::newRow("muc host any case") << "Room@MUC.x.org" << true;
    QTest::newRow("service itself") << "Conference.x.org" << true;
    QTest::newRow("plain user") << "anna@x.org" << false;
}

void TestStoreRecords::groupChat()
{
    QFETCH(QString, jid);
    QTEST(isGroupChatJid(jid), "group");
}

void TestStoreRecords::rosterReaction_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("emoji");
    // The smallest valid entry: a non-empty emoji, a NUL and a count above zero.
    // reactionSummaryForMessage writes this same form, so the two must change together.
    QTest::newRow("emoji and count") << (QStringLiteral("👍") + kNul + "3") << 3 << QStringLiteral("👍");
    QTest::newRow("no NUL") << "👍3" << 0 << "";
    // The NUL is there but the emoji before it is empty, so the entry is refused even though its
    // count is good.
    QTest::newRow("starts with NUL") << (kNul + QStringLiteral("3")) << 0 << "";
    // A count of zero is refused like a malformed one, so a caller that gets a result can rely on
    // a positive count.
    QTest::newRow("count 0") << (QStringLiteral("👍") + kNul + "0") << 0 << "";
    QTest::newRow("count not a number") << (QStringLiteral("👍") + kNul + "x") << 0 << "";
}

void TestStoreRecords::rosterReaction()
{
    QFETCH(QString, entry);
    QFETCH(int, count);
    const auto parsed = parseRosterReaction(entry);
    // A count of 0 in the table means that no result is expected. The early return keeps the test
    // from dereferencing an empty optional, and the emoji column goes unread for these rows.
    if (count == 0) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->count, count);
    QTEST(parsed->emoji, "emoji");
}

void TestStoreRecords::feedbackInbox_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("inbox");
    QTest::newRow("own inbox") << "feedback@home.example"
                               << "me@home.example/desk" << true;
    QTest::newRow("own inbox any case, resource, spaces") << "  FeedBack@Home.Example/r "
                                                          << "me@home.example" << true;
    // The local part alone does not decide. The domain must be the account's own, or a contact
    // elsewhere who happens to be called feedback would be taken for the inbox.
    QTest::newRow("feedback at another domain is a peer") << "feedback@evil.example"
                                                          << "me@home.example" << false;
    // No domain is filled in for the JID side. Only an account without a domain gets the default
    // one.
    QTest::newRow("bare word feedback is not the inbox") << "feedback"
                                                         << "me@home.example" << false;
    QTest::newRow("other local part") << "support@home.example"
                                      << "me@home.example" << false;
    // The expected JID is built from defaultServiceDomain(), so the row holds whatever domain that
    // function returns.
    QTest::newRow("account without domain: default domain")
        << (QStringLiteral("feedback@") + defaultServiceDomain()) << "me" << true;
}

void TestStoreRecords::feedbackInbox()
{
    QFETCH(QString, jid);
    QFETCH(QString, account);
    QTEST(isFeedbackInboxJid(jid, account), "inbox");
}

void TestStoreRecords::feedbackTarget_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("target");
    // Both the spaces around the account and its resource must go before the domain is taken, or
    // they would end up in the target address.
    QTest::newRow("account domain") << " me@home.example/desk "
                                    << "feedback@home.example";
    QTest::newRow("no @: default domain") << "me"
                                          << "feedback@default.example";
    // An empty domain after the @ is treated like a missing one; otherwise the target would be the
    // unusable "feedback@".
    QTest::newRow("ends in @: default domain") << "me@"
                                               << "feedback@default.example";
}

void TestStoreRecords::feedbackTarget()
{
    QFETCH(QString, account);
    // The default domain is passed in explicitly, which keeps the expected values of the table
    // independent of defaultServiceDomain().
    QTEST(feedbackTargetJid(account, QStringLiteral("default.example")), "target");
}

void TestStoreRecords::feedbackDraftText()
{
    const QString dot = QStringLiteral(" \u00b7 ");
    // Taken from the function under test's own helper, so the expected drafts hold on whichever
    // platform the test runs.
    const QString platform = feedbackPlatformLabel();
    // With the second and third arguments empty, the draft is one line: version, platform and
    // architecture, ended by a newline. Neither a lone "+" nor an empty second line appears.
    QCOMPARE(feedbackDraft(QStringLiteral("x64"), QString(), QString(), QStringLiteral("1.2.0")),
             QStringLiteral("1.2.0") + dot + platform + dot + "x64\n");
    // Each argument is trimmed first. " 42 " is then attached to the version as "1.2.0+42", and "
    // 8 GB " becomes a second line of its own.
    QCOMPARE(feedbackDraft(QStringLiteral(" x64 "), QStringLiteral(" 42 "), QStringLiteral(" 8 GB "),
                           QStringLiteral(" 1.2.0 ")),
             QStringLiteral("1.2.0+42") + dot + platform + dot + "x64\n8 GB\n");
    // Pins the label to x64, so this check passes only where feedbackArchLabel() reports that
    // architecture.
    QCOMPARE(feedbackArchLabel(), QStringLiteral("x64"));
}

void TestStoreRecords::dbName_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("name");
    // Replacing the @ does not by itself call for a hash suffix. Dots and hyphens pass through
    // unchanged, and capitals are lower-cased.
    QTest::newRow("ascii jid lower-cased, @ replaced, no suffix") << "Anna.B@X-Y.org"
                                                                  << "varnel_v2_anna.b_x-y.org";
    QTest::newRow("resource: slash replaced, hash of bare jid")
        << "Anna@X.org/Desk"
        << "varnel_v2_anna_x.org_desk_" +
               QString::fromLatin1(QCryptographicHash::hash("anna@x.org", QCryptographicHash::Sha256).toHex().left(8));
    // Four letters become four underscores and the @ a fifth, so another four-letter Cyrillic name
    // at the same host would give the same readable part. The hash of the JID's UTF-8 bytes keeps
    // the two names apart.
    QTest::newRow("cyrillic: one _ per letter, hash suffix")
        << QStringLiteral("иван@x")
        << "varnel_v2_" + QStringLiteral("____") + "_x_" +
               QString::fromLatin1(
                   QCryptographicHash::hash(QStringLiteral("иван@x").toUtf8(), QCryptographicHash::Sha256)
                       .toHex()
                       .left(8));
}

void TestStoreRecords::dbName()
{
    QFETCH(QString, jid);
    QTEST(dbNameForJid(jid), "name");
}

void TestStoreRecords::storedWords()
{
    // The words are spelled out here rather than taken from the enum, so a changed spelling fails
    // the test instead of passing unnoticed in both directions. Each one must survive parsing and
    // writing back unaltered.
    const QStringList states{"ok", "pending", "failed", "notForThisDevice"};
    for (const QString &word : states)
        QCOMPARE(toString(*decryptStateFromString(word)), word);
    const QStringList outcomes{"completed", "missed", "declined", "canceled", "noAnswer", "busy"};
    for (const QString &word : outcomes)
        QCOMPARE(toString(*callOutcomeFromString(word)), word);
    QCOMPARE(toString(CallDirection::Incoming), QString("incoming"));
    QVERIFY(callDirectionFromString("outgoing") == CallDirection::Outgoing);
    QVERIFY(!decryptStateFromString("OK")); // exact names only
    // The accepted spelling is "noAnswer"; the form with an underscore is not an alias for it.
    QVERIFY(!callOutcomeFromString("no_answer"));
    // The message holds its state as the stored word, not as the enum, and a fresh message starts
    // as "ok".
    QCOMPARE(ChatMessage().decryptState, toString(DecryptState::Ok));
}

// Levels 0 to 2 form a rising scale and 3 stands for failure. A raise takes effect only when the
// level is above the current one and no higher than 2, and the return value tells whether anything
// changed.
void TestStoreRecords::deliveryRaise_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("after");
    QTest::newRow("0 to 1") << 0 << 1 << true << 1;
    // Steps may be skipped: a message at 0 goes to 2 without having been at 1.
    QTest::newRow("0 straight to 2") << 0 << 2 << true << 2;
    QTest::newRow("1 to 1") << 1 << 1 << false << 1;
    QTest::newRow("1 down to 0") << 1 << 0 << false << 1;
    // Although 3 is greater than 1, the raise is refused and the status stays 1. A plain "take the
    // larger number" would mark the message as failed.
    QTest::newRow("raise never sets failure") << 1 << 3 << false << 1;
    QTest::newRow("failure is final") << 3 << 2 << false << 3;
    QTest::newRow("beyond the range") << 0 << 4 << false << 0;
}

void TestStoreRecords::deliveryRaise()
{
    QFETCH(int, from);
    QFETCH(int, level);
    ChatMessage m;
    m.deliveryStatus = from;
    QTEST(m.raiseDeliveryStatus(level), "changed");
    QTEST(m.deliveryStatus, "after");
}

void TestStoreRecords::orderTimeAndRetraction()
{
    ChatMessage m;
    m.timestamp = 500;
    m.normalizeOrderTime();
    // Without a server timestamp there is nothing to take over, so the local time stays.
    QCOMPARE(m.timestamp, 500);
    m.serverTimestamp = 100;
    m.normalizeOrderTime();
    QCOMPARE(m.timestamp, 100); // even when that moves the message earlier

    m.body = QStringLiteral("photo");
    m.attachment.url = QStringLiteral("https://x/p.jpg");
    m.reactionsRaw = {entry(QStringLiteral("👍"), {QStringLiteral("me")})};
    // Retracts a copy, so that the untouched message is still there to compare the attachment and
    // reactions against.
    ChatMessage retracted = m;
    retracted.retract();
    QVERIFY(retracted.isRetracted);
    QCOMPARE(retracted.body, QString());
    // Retraction empties the body only. The attachment and the raw reactions remain in the record,
    // so code that shows a message has to look at isRetracted rather than expect those fields to
    // be empty.
    QCOMPARE(retracted.attachment.url, m.attachment.url);
    QCOMPARE(retracted.reactionsRaw, m.reactionsRaw);
}

void TestStoreRecords::wireTargetId_data()
{
    QTest::addColumn<QString>("wireFormat");
    QTest::addColumn<std::optional<QString>>("stanzaId");
    QTest::addColumn<QString>("target");
    // The local id wins for this format even though a stanza id is present.
    QTest::newRow("e2e uses local id") << "e2e" << std::optional<QString>("s1") << "L";
    QTest::newRow("other format uses stanza id") << "" << std::optional<QString>("s1") << "s1";
    // The choice depends on whether a stanza id is present, not on whether it has text. A present
    // but empty one gives an empty target and does not fall back to "L".
    QTest::newRow("other format, empty stanza id") << "plain" << std::optional<QString>("") << "";
    QTest::newRow("other format without stanza id") << "plain" << std::optional<QString>() << "L";
}

void TestStoreRecords::wireTargetId()
{
    ChatMessage m;
    m.localId = QStringLiteral("L");
    QFETCH(QString, wireFormat);
    m.wireFormat = wireFormat;
    QFETCH(std::optional<QString>, stanzaId);
    m.stanzaId = stanzaId;
    QTEST(m.wireTargetId(), "target");
}

void TestStoreRecords::reactionsDecode_data()
{
    QTest::addColumn<QStringList>("raw");
    // Decoded entries are flattened to one string each, so that order, emoji and reactors are all
    // checked by a single list comparison.
    QTest::addColumn<QStringList>("decoded"); // "emoji:reactor,reactor" per entry
    QTest::addColumn<QStringList>("mine");
    const QString thumbs = QStringLiteral("👍"), heart = QStringLiteral("❤");
    // The two NULs in a row leave an empty part between "me" and "b@x". It is dropped and does not
    // become a reactor with no name.
    QTest::newRow("empty reactor parts skipped") << QStringList{thumbs + kNul + "me" + kNul + kNul + "b@x"}
                                                 << QStringList{thumbs + ":me,b@x"} << QStringList{thumbs};
    // The first entry has a reactor but an empty emoji, the second an emoji but no reactor. Either
    // lack is enough to leave an entry out.
    QTest::newRow("no emoji and no reactors left out")
        << QStringList{kNul + QStringLiteral("me"), heart} << QStringList{} << QStringList{};
    // A repeated emoji is replaced, not merged: the reactors become b@x alone and a@x is lost,
    // while the entry keeps its place ahead of the heart.
    QTest::newRow("second entry wins at first position")
        << QStringList{entry(thumbs, {"a@x"}), entry(heart, {"me"}), entry(thumbs, {"b@x"})}
        << QStringList{thumbs + ":b@x", heart + ":me"} << QStringList{heart};
}

void TestStoreRecords::reactionsDecode()
{
    ChatMessage m;
    QFETCH(QStringList, raw);
    m.reactionsRaw = raw;
    QStringList decoded;
    for (const auto &[emoji, reactors] : m.reactions().entries())
        decoded << emoji + ":" + reactors.join(",");
    QTEST(decoded, "decoded");
    QTEST(m.myReactions(), "mine");
    // hasReactions looks only at whether the raw list is empty. For the row whose two entries both
    // fail to decode it is therefore true while reactions() gives nothing.
    QCOMPARE(m.hasReactions(), !m.reactionsRaw.isEmpty()); // undecodable entries still count
}

void TestStoreRecords::reactionEdits()
{
    const QString thumbs = QStringLiteral("👍"), heart = QStringLiteral("❤"), fire = QStringLiteral("🔥");
    ChatMessage m;
    // The return value tells the state after the toggle: true when the reaction is now set, false
    // when it was taken away.
    QVERIFY(m.toggleMyReaction(thumbs));
    QVERIFY(m.toggleMyReaction(heart));
    QCOMPARE(m.reactionsRaw, (QStringList{entry(thumbs, {"me"}), entry(heart, {"me"})}));
    QVERIFY(!m.toggleMyReaction(thumbs)); // "me" was its only reactor: the entry goes
    QCOMPARE(m.reactionsRaw, QStringList{entry(heart, {"me"})});

    // setReactorReactions: the reactor's complete set; empty emoji ignored, entries keep order.
    m.reactionsRaw = {entry(thumbs, {"a@x", "b@x"}), entry(heart, {"b@x"}), entry(fire, {"me"})};
    // The given set replaces what b@x had before. b@x leaves the thumbs, where a@x remains; the
    // heart loses its only reactor and disappears; the fire gains b@x after "me".
    m.setReactorReactions(QStringLiteral("b@x"), {QString(), fire});
    QCOMPARE(m.reactionsRaw, (QStringList{entry(thumbs, {"a@x"}), entry(fire, {"me", "b@x"})}));
    // An empty set withdraws all of a reactor's reactions. a@x was the last one on the thumbs, so
    // that entry goes too.
    m.setReactorReactions(QStringLiteral("a@x"), {});
    QCOMPARE(m.reactionsRaw, QStringList{entry(fire, {"me", "b@x"})});
    // An undecodable entry is dropped by the next encode.
    m.reactionsRaw.prepend(heart);
    // The thumbs entry was removed earlier, so toggling it on appends it at the end instead of
    // restoring its old first place.
    QVERIFY(m.toggleMyReaction(thumbs));
    QCOMPARE(m.reactionsRaw, (QStringList{entry(fire, {"me", "b@x"}), entry(thumbs, {"me"})}));
}

void TestStoreRecords::reactionSummary_data()
{
    QTest::addColumn<QStringList>("raw");
    QTest::addColumn<QStringList>("summary");
    const QString a = QStringLiteral("👍"), b = QStringLiteral("❤");
    // The thumbs have two reactors and the heart one, so the thumbs move ahead although they are
    // stored second.
    QTest::newRow("larger count first") << QStringList{entry(b, {"x@x"}), entry(a, {"me", "y@x"})}
                                        << QStringList{a + kNul + "2", b + kNul + "1"};
    // Ties need a stable order. Otherwise the reactions of a conversation could change places with
    // no change in the message.
    QTest::newRow("equal counts keep stored order")
        << QStringList{entry(b, {"x@x"}), entry(a, {"me"})} << QStringList{b + kNul + "1", a + kNul + "1"};
    QTest::newRow("no reactions") << QStringList{} << QStringList{};
}

void TestStoreRecords::reactionSummary()
{
    ChatMessage m;
    QFETCH(QStringList, raw);
    m.reactionsRaw = raw;
    QTEST(reactionSummaryForMessage(m), "summary");
}

// Where a row stands after a copy of its message comes: live rows take the archive's stamp and
// place, a later page of the same second renumbers only rows no page has placed yet, and a place a
// page gave moves only back to an earlier stamp.
void TestStoreRecords::placeOfACopy_data()
{
    // The first four columns are the stored row, the next two what its copy brings, and the last
    // four the expected return value and the row's state afterwards.
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<std::optional<qint64>>("serverTimestamp");
    QTest::addColumn<qint64>("arrivalSeq");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<std::optional<qint64>>("copyStamp");
    QTest::addColumn<qint64>("copySeq");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<qint64>("timestampAfter");
    QTest::addColumn<qint64>("arrivalSeqAfter");
    QTest::addColumn<bool>("settledAfter");

    using Stamp = std::optional<qint64>;
    // A live row at this machine's clock, and the archive's whole second before it.
    QTest::newRow("live row, page copy") << 5'250LL << Stamp(5'250) << 7LL << false << Stamp(5'000) << 40LL << true
                                         << 5'000LL << 40LL << true;
    // A sequence of 0 goes with copies that carry no place from a page. The stamp is the one the
    // row already has, so nothing moves and the row stays open for a later page to place.
    QTest::newRow("live row, live repeat")
        << 5'250LL << Stamp(5'250) << 7LL << false << Stamp(5'250) << 0LL << false << 5'250LL << 7LL << false;
    // The row has no server stamp yet and takes 5000 from the echo. The copy brings no sequence,
    // so arrivalSeq stays 7 and the row is still unsettled, although it did move.
    QTest::newRow("own row before its echo")
        << 5'250LL << Stamp() << 7LL << false << Stamp(5'000) << 0LL << true << 5'000LL << 7LL << false;
    // The stamp is equal, yet the row moves: its 7 came from live arrival, and the page's 40
    // replaces it and settles it.
    QTest::newRow("same second, later page, not placed by a page")
        << 5'000LL << Stamp(5'000) << 7LL << false << Stamp(5'000) << 40LL << true << 5'000LL << 40LL << true;
    // Same stamps as the row above, but here a page already gave the place. Sequence 90 is
    // ignored, so fetching overlapping pages does not reshuffle settled rows.
    QTest::newRow("same second, later page, placed by a page")
        << 5'000LL << Stamp(5'000) << 40LL << true << Stamp(5'000) << 90LL << false << 5'000LL << 40LL << true;
    // Sequence -3 is below the row's 40, so even an unsettled row with the same stamp is neither
    // renumbered nor marked as settled.
    QTest::newRow("same second, walk back")
        << 5'000LL << Stamp(5'000) << 40LL << false << Stamp(5'000) << -3LL << false << 5'000LL << 40LL << false;
    // A later stamp cannot pull a settled row forward: 9000 against 5000 leaves both the time and
    // the sequence alone.
    QTest::newRow("placed by a page, re-sent copy archived later")
        << 5'000LL << Stamp(5'000) << 40LL << true << Stamp(9'000) << 90LL << false << 5'000LL << 40LL << true;
    // The one way a settled row moves. The earlier stamp 5000 replaces 9000, and the sequence goes
    // with it, from 40 to 90, because a sequence belongs to the page that gave the stamp.
    QTest::newRow("placed by a page, first archiving earlier")
        << 9'000LL << Stamp(9'000) << 40LL << true << Stamp(5'000) << 90LL << true << 5'000LL << 90LL << true;
    // Without a stamp the copy's sequence counts for nothing: 40 is not taken, even though the row
    // is unsettled.
    QTest::newRow("no stamp") << 5'250LL << Stamp(5'250) << 7LL << false << Stamp() << 40LL << false << 5'250LL << 7LL
                              << false;
}

// settlePlace changes the row in place and returns whether it moved. In the first row a message at
// 5250 with sequence 7 meets a page copy at 5000 with sequence 40; it ends at 5000 with sequence
// 40, settled, and the call returns true.
void TestStoreRecords::placeOfACopy()
{
    QFETCH(qint64, timestamp);
    QFETCH(std::optional<qint64>, serverTimestamp);
    QFETCH(qint64, arrivalSeq);
    QFETCH(bool, settled);
    QFETCH(std::optional<qint64>, copyStamp);
    QFETCH(qint64, copySeq);
    ChatMessage row;
    row.timestamp = timestamp;
    row.serverTimestamp = serverTimestamp;
    row.arrivalSeq = arrivalSeq;
    row.placeSettled = settled;
    QTEST(row.settlePlace(copyStamp, copySeq), "moved");
    QTEST(row.timestamp, "timestampAfter");
    QTEST(row.arrivalSeq, "arrivalSeqAfter");
    QTEST(row.placeSettled, "settledAfter");
}

// Messages with equal timestamps are ordered by localId. That makes the order total for these
// rows, which matters because std::sort does not keep equal elements in their given order.
void TestStoreRecords::canonicalOrder()
{
    ChatMessage a, b, c;
    a.timestamp = 10;
    a.localId = QStringLiteral("b");
    b.timestamp = 10;
    b.localId = QStringLiteral("a");
    c.timestamp = 5;
    c.localId = QStringLiteral("z");
    QList<ChatMessage> list{a, b, c};
    std::sort(list.begin(), list.end(), canonicalLessAsc);
    // c comes first with time 5 although its id "z" is the largest, so time goes before id.
    // Between the two at 10, id "a" precedes id "b".
    QCOMPARE(list, (QList<ChatMessage>{c, b, a}));
    // The descending order must be the exact reverse, with the ids reversed as well. Turning round
    // only the time would give b, a, c.
    std::sort(list.begin(), list.end(), canonicalLessDesc);
    QCOMPARE(list, (QList<ChatMessage>{a, b, c}));
}

void TestStoreRecords::previewText_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<std::optional<QString>>("url");
    QTest::addColumn<std::optional<QString>>("mime");
    QTest::addColumn<QString>("preview");
    using S = std::optional<QString>;
    QTest::newRow("text trimmed") << "  hi  " << S() << S() << "hi";
    // A body of spaces counts as no text, so the preview falls through to the attachment's type.
    QTest::newRow("blank text with image") << "   " << S("https://x/a") << S("image/png") << "Photo";
    QTest::newRow("voice") << "" << S("https://x/a") << S("audio/ogg") << "Voice message";
    QTest::newRow("video") << "" << S("https://x/a") << S("video/mp4") << "Video";
    QTest::newRow("no mime") << "" << S("https://x/a") << S() << "Attachment";
    // "Image/png" does not match the lower-case prefix and gets the general word, the same as an
    // attachment with no type at all.
    QTest::newRow("prefix case-sensitive") << "" << S("https://x/a") << S("Image/png") << "Attachment";
    // An url that is present but empty means there is no attachment, and the type alone does not
    // produce a label.
    QTest::newRow("nothing at all") << "" << S("") << S("image/png") << "";
}

void TestStoreRecords::previewText()
{
    ChatMessage m;
    QFETCH(QString, body);
    m.body = body;
    QFETCH(std::optional<QString>, url);
    m.attachment.url = url;
    QFETCH(std::optional<QString>, mime);
    m.attachment.mime = mime;
    QTEST(rosterPreviewForMessage(m), "preview");
}

void TestStoreRecords::rosterOrder()
{
    // The own JID appears twice, with activities 0 and 5, and neither row is the newest. Its first
    // place in the result can therefore only come from the rule for the own account.
    const QList<ChatSession> list{session("old@x", 1), session("on-old@x", 2, true), session("new@x", 9),
                                  session("me@x", 0),  session("on-new@x", 8, true), session("me@x", 5)};
    // The own conversation leads and its second row is dropped, so six rows become five. Then come
    // the online ones, and within each group the more recent activity goes first.
    QCOMPARE(jids(sortRosterSessions(list, QStringLiteral("me@x"))),
             (QStringList{"me@x", "on-new@x", "on-old@x", "new@x", "old@x"}));
    // Without an own JID both me@x rows are ordinary and both are kept: after the online pair the
    // activities run 9, 5, 1, 0.
    QCOMPARE(jids(sortRosterSessions(list, std::nullopt)),
             (QStringList{"on-new@x", "on-old@x", "new@x", "me@x", "old@x", "me@x"}));
    const QList<ChatSession> single{session("a@x", 1)};
    // When the list has no own conversation, none is added for it.
    QCOMPARE(sortRosterSessions(single, QStringLiteral("me@x")), single);
    // Equal keys compare as equal, with no tie-break on the JID, so any order among such rows
    // counts as sorted.
    QCOMPARE(compareRosterSessions(session("a@x", 3), session("b@x", 3)), 0);
}

// A list the sort would leave as it is comes back as the same list, not a copy (a thousand
// conversations are about half a megabyte); any other comes back in roster order.
void TestStoreRecords::rosterOrderSharesSortedList_data()
{
    QTest::addColumn<QList<ChatSession>>("list");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QStringList>("order");
    // Offline with activity 0, this row would sort last by the ordinary rules, so a test that
    // finds it first shows the own-account rule at work.
    const ChatSession me = session("me@x", 0);
    QTest::newRow("own first, rest in order")
        << QList<ChatSession>{me, session("on@x", 1, true), session("new@x", 9), session("old@x", 1)} << true
        << QStringList{"me@x", "on@x", "new@x", "old@x"};
    // Rows that compare equal are already in order, whichever comes first, so they do not force a
    // copy.
    QTest::newRow("no own, equal keys") << QList<ChatSession>{session("a@x", 3), session("b@x", 3)} << true
                                        << QStringList{"a@x", "b@x"};
    QTest::newRow("own not first") << QList<ChatSession>{session("new@x", 9), me} << false
                                   << QStringList{"me@x", "new@x"};
    // The own row is already in front, but the second one has to be removed, which rules out
    // handing back the same list.
    QTest::newRow("own twice") << QList<ChatSession>{me, session("new@x", 9), session("me@x", 5)} << false
                               << QStringList{"me@x", "new@x"};
    // Online status outranks activity: on@x with activity 1 must move ahead of new@x with 9.
    QTest::newRow("online after offline") << QList<ChatSession>{me, session("new@x", 9), session("on@x", 1, true)}
                                          << false << QStringList{"me@x", "on@x", "new@x"};
    QTest::newRow("older before newer") << QList<ChatSession>{me, session("old@x", 1), session("new@x", 9)} << false
                                        << QStringList{"me@x", "new@x", "old@x"};
}

void TestStoreRecords::rosterOrderSharesSortedList()
{
    QFETCH(QList<ChatSession>, list);
    QFETCH(bool, shared);
    const QList<ChatSession> sorted = sortRosterSessions(list, QStringLiteral("me@x"));
    QTEST(jids(sorted), "order");
    // isSharedWith compares the underlying storage, not the contents. Any non-const access to the
    // list before this point could detach it and make the check fail for a list that was returned
    // as it came.
    QCOMPARE(sorted.isSharedWith(list), shared);
}

// Covers the kinds of row a clean-up meets: two rows for one JID, a JID without a domain, a JID
// with a resource, and a row that needs nothing.
void TestStoreRecords::dedupePlan()
{
    ChatSession newer = session("a@x", 20);
    newer.id = 2;
    newer.unreadCount = 2000;
    // The less recent row is the one that is online and has a name, so the merge is seen to carry
    // both over to the row that stays.
    ChatSession older = session("a@x", 10, true);
    older.id = 1;
    older.unreadCount = 9000;
    older.displayName = QStringLiteral("Anna");
    ChatSession noDomain = session("nodomain", 5);
    noDomain.id = 3;
    ChatSession withResource = session("b@x/r", 5);
    withResource.id = 4;
    ChatSession single = session("c@x", 5);
    single.id = 5;

    // The older duplicate is passed first, so keeping id 2 must follow from its activity and not
    // from its position.
    const SessionMergePlan plan = planSessionDedupe({older, newer, noDomain, withResource, single});
    // Rows with unusable JIDs come first in their input order, then the duplicate that was merged
    // away.
    QCOMPARE(plan.deleteIds, (QList<qint64>{3, 4, 1}));
    // Messages are purged only for the unusable JIDs. a@x must not appear here: its messages
    // belong to the row that is kept, even though one of its rows is deleted.
    QCOMPARE(plan.purgeMessagesOf, (QStringList{"nodomain", "b@x/r"}));
    // Only the merged a@x row needs writing. c@x is in order already and appears in no part of the
    // plan.
    QCOMPARE(plan.rewrite.size(), 1);
    const ChatSession &kept = plan.rewrite.first();
    QCOMPARE(kept.id, 2);             // the more recently active row stays
    QCOMPARE(kept.unreadCount, 9999); // 2000 + 9000, clamped
    QCOMPARE(kept.displayName, QString("Anna"));
    QVERIFY(kept.isOnline);
    // A list with nothing to repair gives an empty plan, so a caller can skip the work.
    QVERIFY(planSessionDedupe({single}).isEmpty());
}

// A conversation's optional texts keep std::optional's meaning in a QString's room: absent and
// present-but-empty stay apart through copies, comparisons and the way to and from std::optional.
void TestStoreRecords::optionalText_data()
{
    QTest::addColumn<OptionalText>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::newRow("made empty") << OptionalText() << false << QString();
    QTest::newRow("from nullopt") << OptionalText(std::nullopt) << false << QString();
    QTest::newRow("from an empty std::optional") << OptionalText(std::optional<QString>()) << false << QString();
    // The case that is easiest to break: a null QString given as a value is a present text. Only
    // nullopt, an empty std::optional or default construction means absent.
    QTest::newRow("a null QString is an empty text") << OptionalText(QString()) << true << QString();
    QTest::newRow("a std::optional holding a null QString")
        << OptionalText(std::optional<QString>(QString())) << true << QString();
    QTest::newRow("an empty text") << OptionalText(QStringLiteral("")) << true << QString();
    QTest::newRow("a text") << OptionalText(QStringLiteral("Anna")) << true << QStringLiteral("Anna");
    QTest::newRow("from a latin-1 literal") << OptionalText(QLatin1String("away")) << true << QStringLiteral("away");
}

void TestStoreRecords::optionalText()
{
    QFETCH(OptionalText, value);
    QFETCH(bool, present);
    QFETCH(QString, text);
    QCOMPARE(value.has_value(), present);
    QCOMPARE(bool(value), present);
    // The implicit conversion must carry presence over, not only the text, or an absent value
    // would come out as an empty string.
    const std::optional<QString> standard = value;
    QCOMPARE(standard.has_value(), present);
    QVERIFY(value == standard);
    QCOMPARE(value == std::nullopt, !present);
    QCOMPARE(value.value_or(QStringLiteral("none")), present ? text : QStringLiteral("none"));
    QCOMPARE(value == OptionalText(), !present);
    // A null and an empty QString count as the same text here, so the rows made from either equal
    // OptionalText(""), while an absent value does not.
    QCOMPARE(value == OptionalText(QStringLiteral("")), present && text.isEmpty());
    if (present) {
        QCOMPARE(*value, text);
        QCOMPARE(value.value(), text);
        QVERIFY(value == text);
        QVERIFY(OptionalText(*value) == value);
    } else {
        // Like std::optional, value() throws when absent. The other branch may use operator*
        // because presence is known there.
        QVERIFY_THROWS_EXCEPTION(std::bad_optional_access, value.value());
        QVERIFY(!(value == QString()));
    }

    // Copies and a row holding it keep what it was; reset() makes it absent.
    ChatSession row;
    row.displayName = value;
    ChatSession copy = row;
    QVERIFY(copy == row);
    QCOMPARE(copy.displayName.has_value(), present);
    ChatSession other = row;
    // Flips presence while keeping the text as close as possible. For an absent value this
    // compares absent with a null QString, which a comparison of the text alone would call equal.
    other.displayName = present ? OptionalText() : OptionalText(QString());
    QVERIFY(!(other == row));
    copy.displayName.reset();
    QVERIFY(!copy.displayName);
}

// Runs the slots under a QCoreApplication, since nothing here needs a GUI. The .moc file is
// included at the end because the Q_OBJECT class is defined in this source file and its generated
// code needs the full definition above it.
QTEST_GUILESS_MAIN(TestStoreRecords)
#include "test_store_records.moc"

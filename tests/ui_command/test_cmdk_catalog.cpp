// The palette's catalogue: query prefixes, the default view's groups with their limits and the
// open chat left out, search by texts and by message hits, in the three languages.
#include "varnel/ui/command/cmdk_catalog.h"

#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

// The account's own address: inputs() passes it as selfJid and its title callback compares against
// it, so the session with this jid is the "Saved messages" chat.
const QString kSelf = QStringLiteral("me@example.org");

// Name and last message are set only when the argument is not empty. A session without a name
// therefore has no displayName at all, and the title callback's value_or() falls back to the jid
// instead of showing a blank title.
ChatSession session(const QString &jid, const QString &name = {}, qint64 unread = 0, const QString &last = {})
{
    ChatSession s;
    s.remoteJid = jid;
    if (!name.isEmpty())
        s.displayName = name;
    s.unreadCount = unread;
    if (!last.isEmpty())
        s.lastMessage = last;
    return s;
}

// Builds a complete set of inputs for one query. The rooms are derived here once from the given
// sessions, so a test that needs other sessions must change them before calling this; query,
// activeJid, labels and the flags can be changed on the result afterwards.
CmdkCatalogInputs inputs(const QString &query, QList<ChatSession> sessions, UiLanguage language = UiLanguage::English)
{
    CmdkCatalogInputs in;
    in.query = query;
    in.sessions = std::move(sessions);
    in.selfJid = kSelf;
    in.labels = CmdkLabels::in(language);
    in.title = [](const ChatSession &s) {
        return s.remoteJid == kSelf ? QStringLiteral("Saved messages") : s.displayName.value_or(s.remoteJid);
    };
    in.preview = [](const ChatSession &s) { return s.lastMessage.value_or(QString()); };
    // Reads in.sessions because the parameter was moved from above, and has to come after
    // in.preview is set because it takes that callback too.
    SessionCmdkRoomSource source{in.sessions, {}, in.preview};
    in.rooms = source.load();
    return in;
}

// Keeps the model's order, so comparing the result checks the order of the groups as well as their
// names.
QStringList groupLabels(const CommandPaletteModel &model)
{
    QStringList out;
    for (const CmdkGroup &group : model.groups)
        out.append(group.label);
    return out;
}

QStringList ids(const QList<CmdkItem> &items)
{
    QStringList out;
    for (const CmdkItem &item : items)
        out.append(item.id);
    return out;
}

// Takes the first group with this label. A group that is absent and one that is empty both give an
// empty list. Labels are compared as shown, so once a test switches the language it reads flat()
// instead.
QStringList idsIn(const CommandPaletteModel &model, const QString &label)
{
    for (const CmdkGroup &group : model.groups) {
        if (group.label == label)
            return ids(group.items);
    }
    return {};
}

// One session for each case the tests need: the own chat, a quiet chat with markup in its last
// message, an unread chat, a quiet one with a Cyrillic name, and rooms on a conference and a muc
// host, of which the first is unread. The order matters: expected lists follow it, and
// typingReplacesThePreview() takes Anna by index 1.
QList<ChatSession> roster()
{
    return {session(kSelf),
            session(QStringLiteral("anna@example.org"), QStringLiteral("Anna"), 0, QStringLiteral("<b>see</b>   you")),
            session(QStringLiteral("boris@example.org"), QStringLiteral("Борис"), 2),
            session(QStringLiteral("olena@example.org"), QStringLiteral("Олена")),
            session(QStringLiteral("team@conference.example.org"), QStringLiteral("#Team"), 3),
            session(QStringLiteral("lobby@muc.example.org"), QStringLiteral("Lobby"))};
}

} // namespace

class TestCmdkCatalog : public QObject {
    Q_OBJECT
private slots:
    void parsesPrefixes_data()
    {
        QTest::addColumn<QString>("text");
        // The mode travels as an int and is compared as one, so the enum needs no metatype of its
        // own.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("rest");
        QTest::newRow("plain") << QStringLiteral("  Anna ") << int(CmdkMode::all) << QStringLiteral("anna");
        // Spaces go on both sides of the prefix: "  >  SET" becomes commands mode with the text
        // "set".
        QTest::newRow("commands") << QStringLiteral("  >  SET") << int(CmdkMode::commands) << QStringLiteral("set");
        QTest::newRow("contacts") << QStringLiteral("@Bo") << int(CmdkMode::contacts) << QStringLiteral("bo");
        // A prefix with nothing after it still picks the mode and leaves the text empty.
        QTest::newRow("rooms alone") << QStringLiteral("#") << int(CmdkMode::rooms) << QString();
        QTest::newRow("cyrillic lowered") << QStringLiteral("ОЛЕНА") << int(CmdkMode::all) << QStringLiteral("олена");
        // Only one prefix is taken off: "@" sets the mode, and the "#" after it remains part of
        // the text.
        QTest::newRow("prefix only first") << QStringLiteral("@#x") << int(CmdkMode::contacts) << QStringLiteral("#x");
    }
    void parsesPrefixes()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(QString, rest);
        const CmdkQuery query = parseCmdkQuery(text);
        QCOMPARE(int(query.mode), mode);
        QCOMPARE(query.text, rest);
    }

    // These rows fix the order of the steps: tags turn into spaces first, then runs of spaces
    // shrink to one and the ends are trimmed. The other way round, "<b>see</b>   you" would keep
    // two spaces between its words.
    void plainTextDropsMarkupAndSpaces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("tags and a run of spaces") << "  <i>hello</i>   \n world "
                                                  << "hello world";
        QTest::newRow("a tag between words is a space") << "one<br>two"
                                                        << "one two";
        // The tag starts at the first "<" and ends at the first ">", so "<b <c>" goes as one tag
        // and " d> e" stays, its lone ">" included.
        QTest::newRow("a tag runs to its first closing mark") << "a <b <c> d> e"
                                                              << "a d> e";
        // A tag needs at least one character between its brackets.
        QTest::newRow("empty angle brackets stay") << "a <> b"
                                                   << "a <> b";
        QTest::newRow("an unclosed tag stays") << "x < y and z"
                                               << "x < y and z";
        QTest::newRow("a tag may span lines") << "a<span\nclass=x>b"
                                              << "a b";
        QTest::newRow("tabs, form feeds and returns") << "a\t\tb\f\rc\vd"
                                                      << "a b c d";
        // A no-break space is not merged with the ordinary space next to it, so both remain. At
        // the ends, as the next row shows, wider Unicode spaces are trimmed as well.
        QTest::newRow("no-break space inside stays") << "a\u00A0 b"
                                                     << "a\u00A0 b";
        QTest::newRow("no-break space at the ends goes") << "\u00A0<i>x</i>\u2003"
                                                         << "x";
        QTest::newRow("only markup") << "<p></p>"
                                     << "";
        QTest::newRow("emoji and Cyrillic pass") << "<b>Привет</b> 👋🏽"
                                                 << "Привет 👋🏽";
    }
    void plainTextDropsMarkupAndSpaces()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(cmdkPlain(text), plain);
    }

    // Every session has one place at most: Boris is unread and so is listed under "Needs
    // attention" and not again under "Messages", while the unread room stays in "Rooms". Anna,
    // being open, is in none of the groups.
    void defaultGroupsLeaveOutTheOpenChat()
    {
        CmdkCatalogInputs in = inputs(QString(), roster());
        in.activeJid = QStringLiteral("anna@example.org");
        const CommandPaletteModel model = buildCommandPalette(in);
        QVERIFY(model.isDefault);
        QCOMPARE(groupLabels(model), (QStringList{"Needs attention", "Messages", "Rooms", "Views", "Actions"}));
        QCOMPARE(idsIn(model, "Needs attention"), QStringList{"c:boris@example.org"});
        QCOMPARE(idsIn(model, "Messages"), (QStringList{"c:me@example.org", "c:olena@example.org"}));
        // The unread room comes before the quiet one.
        QCOMPARE(idsIn(model, "Rooms"), (QStringList{"r:team@conference.example.org", "r:lobby@muc.example.org"}));
        QCOMPARE(idsIn(model, "Views"), (QStringList{"v:messages", "v:settings"}));
        // With a chat open the third action is "a:find"; defaultGroupsKeepTheirLimits(), which
        // opens none, gets "a:settings" in that place.
        QCOMPARE(idsIn(model, "Actions"), (QStringList{"a:new-chat", "a:feedback", "a:find"}));

        // A search still finds the open chat.
        in.query = QStringLiteral("anna");
        QCOMPARE(idsIn(buildCommandPalette(in), "Messages"), QStringList{"c:anna@example.org"});

        // An open room is left out of Rooms.
        in.query.clear();
        // The query was emptied first because only the default view leaves out what is open; with
        // "anna" still in it this would be a search.
        in.activeJid = QStringLiteral("team@conference.example.org");
        QCOMPARE(idsIn(buildCommandPalette(in), "Rooms"), QStringList{"r:lobby@muc.example.org"});
    }

    // Where calls can be placed: the calls view for a search (the default list keeps the views
    // of the table: Messages and Settings without the demo), and a call to the open one-to-one
    // chat.
    void callEntriesWhereCallsCanBePlaced_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("messagesView");
        QTest::addColumn<QString>("callSubtitle"); // empty: no "a:call"
        QTest::newRow("a one-to-one chat") << "anna@example.org" << true << "Anna";
        QTest::newRow("a room") << "team@conference.example.org" << true << "";
        QTest::newRow("the self chat") << kSelf << true << "";
        QTest::newRow("no chat") << "" << true << "";
        // Anna's chat is still the active one here, but the messages view is not showing, and that
        // alone removes the call action.
        QTest::newRow("another view") << "anna@example.org" << false << "";
    }
    void callEntriesWhereCallsCanBePlaced()
    {
        QFETCH(QString, active);
        QFETCH(bool, messagesView);
        QFETCH(QString, callSubtitle);
        CmdkCatalogInputs in = inputs(QString(), roster());
        // The "no chat" row leaves activeJid as it was made instead of setting it to an empty
        // string.
        if (!active.isEmpty())
            in.activeJid = active;
        in.onMessagesView = messagesView;
        // Checked before calls is switched on, so that the entries found below can only come from
        // that flag.
        QVERIFY(!ids(buildCommandPalette(in).flat()).contains("v:calls"));
        QVERIFY(!ids(buildCommandPalette(in).flat()).contains("a:call"));
        in.calls = true;
        const CommandPaletteModel model = buildCommandPalette(in);
        QCOMPARE(idsIn(model, "Views"), (QStringList{"v:messages", "v:settings"}));
        // The iterator found below points into this list, so the list is kept in a local that
        // outlives it.
        const QList<CmdkItem> flat = model.flat();
        const auto call = std::find_if(flat.begin(), flat.end(), [](const CmdkItem &i) { return i.id == u"a:call"; });
        // One comparison covers both directions: a missing entry where a subtitle is expected
        // fails, and so does an entry where the column is empty.
        QCOMPARE(call != flat.end(), !callSubtitle.isEmpty());
        if (call != flat.end()) {
            QCOMPARE(call->title, QStringLiteral("Call"));
            QCOMPARE(call->subtitle, callSubtitle);
        }
        in.demo = true;
        QCOMPARE(idsIn(buildCommandPalette(in), "Views"), (QStringList{"v:messages", "v:settings", "v:rooms"}));
        // Switched back off because demo adds views of its own, which would change the exact list
        // expected for ">".
        in.demo = false;
        in.query = QStringLiteral(">");
        QCOMPARE(idsIn(buildCommandPalette(in), "Views"), (QStringList{"v:messages", "v:settings", "v:calls"}));
        // The query is Ukrainian, so the labels are replaced as well; inputs() had filled in the
        // English ones. The answer is the same for each row, so this word does not bring up the
        // call action even when a chat is open.
        in.query = QStringLiteral("дзвін");
        in.labels = CmdkLabels::in(UiLanguage::Ukrainian);
        QCOMPARE(ids(buildCommandPalette(in).flat()), QStringList{"v:calls"});
    }

    // Each group gets more candidates than it may show: 7 unread chats for 6 places, the own chat
    // and 7 quiet ones for 5, and 6 rooms for 4.
    void defaultGroupsKeepTheirLimits()
    {
        QList<ChatSession> sessions{session(kSelf)};
        for (int i = 0; i < 7; ++i)
            sessions.append(session(QStringLiteral("u%1@example.org").arg(i), QStringLiteral("Unread %1").arg(i), 1));
        for (int i = 0; i < 7; ++i)
            sessions.append(session(QStringLiteral("q%1@example.org").arg(i), QStringLiteral("Quiet %1").arg(i)));
        for (int i = 0; i < 6; ++i)
            sessions.append(session(QStringLiteral("r%1@conference.example.org").arg(i)));
        CmdkCatalogInputs in = inputs(QString(), sessions);
        in.demo = true;
        in.isAdmin = true;
        const CommandPaletteModel model = buildCommandPalette(in);
        QCOMPARE(idsIn(model, "Needs attention").size(), 6);
        // A default-made item in the list would be a blank row.
        QVERIFY(!model.flat().contains(CmdkItem{}));
        // The seventh unread chat is cut off by the limit and must not move down into "Messages",
        // so the whole list is searched and not just one group.
        QVERIFY(!ids(model.flat()).contains("c:u6@example.org"));
        QCOMPARE(idsIn(model, "Messages").size(), 5);
        QCOMPARE(idsIn(model, "Rooms").size(), 4);
        QCOMPARE(idsIn(model, "Views"), (QStringList{"v:messages", "v:settings", "v:rooms"}));
        // Without an open chat, and never "Create invite".
        QCOMPARE(idsIn(model, "Actions"), (QStringList{"a:new-chat", "a:feedback", "a:settings"}));
        QVERIFY(!ids(model.flat()).contains("p:x"));
    }

    void demoPeopleAndViewsOnlyWithDemo()
    {
        CmdkCatalogInputs in = inputs(QStringLiteral("@"), roster());
        // The second contact has the address of an existing chat but another name, which shows
        // that duplicates are told apart by address.
        in.contacts = {CmdkContact{"Mara", "mara@demo", "Designer", "Studio"},
                       CmdkContact{"Anna again", "anna@example.org", "", ""}};
        // "@" lists the one-to-one chats but the own one, and the contacts not already chats.
        const CommandPaletteModel model = buildCommandPalette(in);
        QCOMPARE(ids(model.flat()),
                 (QStringList{"c:anna@example.org", "c:boris@example.org", "c:olena@example.org", "p:mara@demo"}));
        in.query = QStringLiteral("studio");
        // "Studio" is only in the contact's last field, so a search looks beyond names; without a
        // prefix it reaches contacts too.
        QCOMPARE(ids(buildCommandPalette(in).flat()), QStringList{"p:mara@demo"});
        in.query = QStringLiteral(">");
        QVERIFY(!ids(buildCommandPalette(in).flat()).contains("v:mail"));
        in.demo = true;
        QVERIFY(ids(buildCommandPalette(in).flat()).contains("v:mail"));
    }

    void searchFindsByTextsAndHits_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("hits");
        QTest::addColumn<QStringList>("expected");
        const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);
        // Both entries match "set", and the view comes before the action.
        QTest::newRow("commands settings")
            << QStringLiteral("  >  SET") << en << QStringList() << QStringList{"v:settings", "a:settings"};
        QTest::newRow("rooms") << QStringLiteral("#") << en << QStringList()
                               << QStringList{"r:team@conference.example.org", "r:lobby@muc.example.org"};
        // Anna's last message is "<b>see</b>   you"; the query matches only once it has been
        // reduced to "see you".
        QTest::newRow("preview plain") << QStringLiteral("see you") << en << QStringList()
                                       << QStringList{"c:anna@example.org"};
        // No text in the roster contains "invoice": the chat is found through its message hit
        // alone.
        QTest::newRow("body hit") << QStringLiteral("invoice") << en << QStringList{"olena@example.org"}
                                  << QStringList{"c:olena@example.org"};
        // The mode also filters hits: Olena's chat has one, but "#" lets only rooms through.
        QTest::newRow("room body hit") << QStringLiteral("#deploy") << en
                                       << QStringList{"lobby@muc.example.org", "olena@example.org"}
                                       << QStringList{"r:lobby@muc.example.org"};
        QTest::newRow("cyrillic any case")
            << QStringLiteral("БОРИС") << en << QStringList() << QStringList{"c:boris@example.org"};
        QTest::newRow("russian keyword") << QStringLiteral(">настр") << ru << QStringList()
                                         << QStringList{"v:settings", "a:settings"};
        QTest::newRow("ukrainian keyword")
            << QStringLiteral("НАЛАШТ") << uk << QStringList() << QStringList{"v:settings", "a:settings"};
        QTest::newRow("ukrainian new chat")
            << QStringLiteral(">новий") << uk << QStringList() << QStringList{"a:new-chat"};
        // English keywords work under Russian labels too. "prefs" belongs to the action only,
        // while "настр" above finds the view as well.
        QTest::newRow("english keyword in russian")
            << QStringLiteral(">prefs") << ru << QStringList() << QStringList{"a:settings"};
        QTest::newRow("nothing") << QStringLiteral("zzz") << en << QStringList() << QStringList();
    }
    void searchFindsByTextsAndHits()
    {
        QFETCH(QString, query);
        QFETCH(int, language);
        QFETCH(QStringList, hits);
        QFETCH(QStringList, expected);
        CmdkCatalogInputs in = inputs(query, roster(), UiLanguage(language));
        in.bodyHits = QSet<QString>(hits.begin(), hits.end());
        const CommandPaletteModel model = buildCommandPalette(in);
        // Any row's query leaves the default view, even "#" with no text after it and "zzz" with
        // no results.
        QVERIFY(!model.isDefault);
        QCOMPARE(ids(model.flat()), expected);
    }

    // The preview callback returns just the last message, so the Russian typing text that matches
    // here is supplied by the catalogue from chatState.
    void typingReplacesThePreview()
    {
        QList<ChatSession> sessions = roster();
        sessions[1].chatState = QStringLiteral("composing");
        const CommandPaletteModel model =
            buildCommandPalette(inputs(QStringLiteral("печатает"), sessions, UiLanguage::Russian));
        QCOMPARE(ids(model.flat()), QStringList{"c:anna@example.org"});
    }
};

// No widgets are involved, so the test runs without a GUI application. The .moc include has to
// follow the class, since the class is declared in this source file.
QTEST_GUILESS_MAIN(TestCmdkCatalog)
#include "test_cmdk_catalog.moc"

// The administration service against scripted replies: the request texts it writes, how it
// reads the server's command replies (including failures that the server software reports as
// a completed command with an error note), the note readers and the bulk-delete fallback.
#include "scripted_admin_server.h"
#include "support/manual_clock.h"
#include "support/xml_compare.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include "sorvo/log/log_capture.h"

#include <QTest>

using namespace varnel;
using varnel::test::Done;
using varnel::test::ManualClock;
using varnel::test::Outcome;
using varnel::test::ScriptedAdminServer;

// Test data columns hold their values through Qt's meta-type system, so both types are declared to
// it. The macro has to stand at global scope, before formXml_data() and formXml() name the types.
Q_DECLARE_METATYPE(varnel::AdminFields)
Q_DECLARE_METATYPE(varnel::AdminMultiFields)

namespace {

const QString kOwnJid = QStringLiteral("admin@example.org");
const QString kCommandsNs = QStringLiteral("http://jabber.org/protocol/commands");

// A reply as the server software writes it.
QString reply(const QString &commandAttributes, const QString &content)
{
    // The %1 stays open here and is filled with the request's id when the scripted server answers.
    // For that reason content must not hold a percent sign followed by a digit of its own, and it
    // goes in as raw XML, already escaped. The attributes are a parameter so that a row can leave
    // the status out.
    return QStringLiteral("<iq type='result' id='%1' from='example.org' to='admin@example.org/desk'>"
                          "<command xmlns='http://jabber.org/protocol/commands' node='n' ") +
           commandAttributes + QLatin1Char('>') + content + QStringLiteral("</command></iq>");
}
QString completed(const QString &content)
{
    // The session id is present although the command is over, so a caller must go by the status
    // and not by the id when it decides whether a second step is due.
    return reply(QStringLiteral("sessionid='s1' status='completed'"), content);
}
QString note(const QString &type, const QString &text)
{
    // Both places are filled in one pass, so a %2 inside type would not be replaced again. The
    // text is not escaped: characters such as an ampersand must be passed as entities, or the
    // reply does not parse.
    return QStringLiteral("<note type='%1'>%2</note>").arg(type, text);
}

// Every id the service asks for, in order.
XmppAdminService::IdGenerator countingIds()
{
    // The counter sits behind a shared pointer, so copies of the returned function go on with one
    // count instead of starting again. It is raised before use, which makes the first id req-1,
    // and a new call of countingIds() starts a new count.
    auto next = std::make_shared<int>(0);
    return [next] { return QStringLiteral("req-%1").arg(++*next); };
}

// The command element of a request the service sent.
sorvo::XmlElement commandOf(const QString &request)
{
    // The element found belongs to the parsed tree, and that tree ends with this function, so the
    // result is a detached copy. A request without a command gives an empty element, which makes
    // the caller's comparison fail instead of following a null pointer.
    const sorvo::XmlElement iq = sorvo::parseXmlDocument(request);
    const sorvo::XmlElement *command = iq.firstChildElement(u"command");
    return command ? command->detachedCopy() : sorvo::XmlElement();
}

// var -> values of the submitted form, in order.
QList<std::pair<QString, QStringList>> submittedFields(const QString &request)
{
    // A list of pairs is used instead of a map because the order of the fields is part of what is
    // tested. FORM_TYPE comes first, so index 0 is the form type and index 1 the first real field;
    // deleteUsers() relies on this.
    QList<std::pair<QString, QStringList>> fields;
    const sorvo::XmlElement command = commandOf(request);
    const sorvo::XmlElement *form = command.firstChildElement(u"x");
    if (!form)
        return fields;
    for (const sorvo::XmlElement *field : form->childElements(u"field")) {
        QStringList values;
        // The values are read after parsing, so entities are resolved: a password sent as "n&w"
        // comes back in that form. A field without values stays in the list with an empty value
        // list.
        for (const sorvo::XmlElement *value : field->childElements(u"value"))
            values.append(value->text());
        fields.append({field->attributeValue(u"var"), values});
    }
    return fields;
}

} // namespace

// The tests share one pattern: script the server, build a service on it, capture() the task into
// an Outcome, then check the outcome and the recorded requests. Scripted replies are there at
// once, so a task can be finished when capture() returns and no event loop is run. Declare the
// server before the service and the Outcome before the task, since the later ones point to the
// earlier ones. The clock is shared by the tests, so they move it by amounts and do not rely on
// its absolute time.
class TestServiceAdmin : public QObject {
    Q_OBJECT

    ManualClock clock_;

    std::unique_ptr<XmppAdminService> serviceOn(ScriptedAdminServer &server)
    {
        // The request function keeps a plain pointer to the server, which therefore has to outlive
        // the service. The fresh id generator makes the ids start at req-1 again for each service,
        // as the expected texts require.
        return std::make_unique<XmppAdminService>(kOwnJid, server.rawIq(), clock_, countingIds());
    }

private slots:
    // Request texts.

    void formXml_data()
    {
        QTest::addColumn<QString>("formType");
        QTest::addColumn<AdminFields>("fields");
        QTest::addColumn<AdminMultiFields>("multiFields");
        QTest::addColumn<QString>("expected");
        // The common start breaks off inside the value of FORM_TYPE, so a row first supplies the
        // form type and then closes value and field itself.
        const QString head = QStringLiteral("<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>");
        QTest::newRow("form type only") << "urn:x" << AdminFields{} << AdminMultiFields{}
                                        << head + "urn:x</value></field></x>";
        // Several values of one name become several value elements within a single field, not
        // several fields. The fields given as multi fields follow the single ones even though they
        // arrive in a separate argument.
        QTest::newRow("single fields in order, then multi fields")
            << "http://jabber.org/protocol/admin" << AdminFields{{"accountjid", "bob@example.org"}, {"password", "pw"}}
            << AdminMultiFields{{"accountjids", {"a@example.org", "b@example.org"}}}
            << head + "http://jabber.org/protocol/admin</value></field>"
                      "<field var='accountjid'><value>bob@example.org</value></field>"
                      "<field var='password'><value>pw</value></field>"
                      "<field var='accountjids'><value>a@example.org</value><value>b@example.org</value></field></x>";
        // A quote of the same kind would end an attribute early, so field names have both quotes
        // written as entities. In element text quotes do no harm and stay as they are, while the
        // ampersand and the angle brackets are escaped in both places.
        QTest::newRow("names escaped for attributes, values and form type for text")
            << "a&b<c>'\"" << AdminFields{{"n'\"&<>", "v'\"&<>"}} << AdminMultiFields{{"m'", {"&", "<"}}}
            << head + "a&amp;b&lt;c&gt;'\"</value></field>"
                      "<field var='n&apos;&quot;&amp;&lt;&gt;'><value>v'\"&amp;&lt;&gt;</value></field>"
                      "<field var='m&apos;'><value>&amp;</value><value>&lt;</value></field></x>";
        // An empty value list still writes its field, so the server sees the name with no value
        // rather than no field.
        QTest::newRow("multi field without values") << "t" << AdminFields{} << AdminMultiFields{{"accountjids", {}}}
                                                    << head + "t</value></field><field var='accountjids'></field></x>";
    }

    void formXml()
    {
        QFETCH(QString, formType);
        QFETCH(AdminFields, fields);
        QFETCH(AdminMultiFields, multiFields);
        QFETCH(QString, expected);
        // Both texts are brought into canonical form first, so the comparison is made on that form
        // and not on the raw strings.
        QCOMPARE(varnel::test::canonicalXml(XmppAdminService::buildForm(formType, fields, multiFields)),
                 varnel::test::canonicalXml(expected));
        // What is written is one well-formed element.
        QCOMPARE(sorvo::parseXmlDocument(expected).localName(), QStringLiteral("x"));
    }

    void commandIq_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("expected");
        // An empty session id means that no sessionid attribute is written at all, which is how
        // the first request of a command looks.
        QTest::newRow("first step")
            << "http://jabber.org/protocol/admin#add-user"
            << ""
            << "<iq type='set' id='req-1' to='example.org' from='admin@example.org'>"
               "<command xmlns='http://jabber.org/protocol/commands' node='http://jabber.org/protocol/admin#add-user'"
               " action='execute'><x xmlns='jabber:x:data'/></command></iq>";
        // A session id is chosen by the server and returned to it, so it can hold characters that
        // would break the attribute. The id s'1"&< has to survive as four entities around the two
        // plain characters.
        QTest::newRow("node and session id escaped for attributes")
            << "urn:a&b'#c"
            << "s'1\"&<"
            << "<iq type='set' id='req-1' to='example.org' from='admin@example.org'>"
               "<command xmlns='http://jabber.org/protocol/commands' node='urn:a&amp;b&apos;#c' action='execute'"
               " sessionid='s&apos;1&quot;&amp;&lt;'><x xmlns='jabber:x:data'/></command></iq>";
    }

    void commandIq()
    {
        QFETCH(QString, node);
        QFETCH(QString, sessionId);
        QFETCH(QString, expected);
        ScriptedAdminServer server;
        const auto service = serviceOn(server);
        // The form is an empty element made by hand, so this test depends on the envelope alone
        // and not on buildForm(). The request id is passed in directly as well, without the
        // generator.
        const sorvo::XmlElement form(QStringLiteral("x"), QStringLiteral("jabber:x:data"));
        QCOMPARE(varnel::test::canonicalXml(service->buildCommandIq(QStringLiteral("req-1"), node,
                                                                    QStringLiteral("execute"), form, sessionId)),
                 varnel::test::canonicalXml(expected));
    }

    void oneStepCommandSendsOneRequest()
    {
        ScriptedAdminServer server;
        server.script({completed(note("info", "done"))});
        const auto service = serviceOn(server);
        Outcome<QString> out;
        auto run = capture(service->disableUser(QStringLiteral("bob@example.org")), &out);
        // The reply is available without waiting, so the whole command has run by now. A task
        // still waiting here would mean that the service had asked for something more than the
        // script holds.
        QVERIFY(out.done);
        QCOMPARE(out.value, QStringLiteral("done"));
        QCOMPARE(server.sent.size(), 1);
        // The whole request is compared once here; other tests look at parts of it. The service's
        // namespace appears twice: with "#disable-user" added it is the node, and alone it is the
        // form type. This command names its field jid, where the password command uses accountjid.
        QCOMPARE(varnel::test::canonicalXml(server.sent.first()),
                 varnel::test::canonicalXml(
                     QStringLiteral("<iq type='set' id='req-1' to='example.org' from='admin@example.org'>"
                                    "<command xmlns='http://jabber.org/protocol/commands' node='") +
                     wire::admin::kService +
                     QStringLiteral("#disable-user' action='execute'><x xmlns='jabber:x:data' type='submit'>"
                                    "<field var='FORM_TYPE'><value>") +
                     wire::admin::kService +
                     QStringLiteral("</value></field><field var='jid'><value>bob@example.org</value></field>"
                                    "</x></command></iq>")));
        QCOMPARE(server.ids, QStringList{QStringLiteral("req-1")});
    }

    void executingReplyGetsTheFormAgainWithItsSession()
    {
        ScriptedAdminServer server;
        // The first reply leaves the command open under session srv-7, and the second closes it.
        // The result is the note of the closing reply.
        server.script({reply(QStringLiteral("sessionid='srv-7' status='executing'"), QString()),
                       completed(note("info", "changed"))});
        const auto service = serviceOn(server);
        Outcome<QString> out;
        auto run = capture(service->resetPassword(QStringLiteral("bob@example.org"), QStringLiteral("n&w")), &out);
        QVERIFY(out.done);
        QCOMPARE(out.value, QStringLiteral("changed"));
        QCOMPARE(server.sent.size(), 2);
        const sorvo::XmlElement first = commandOf(server.sent[0]);
        const sorvo::XmlElement second = commandOf(server.sent[1]);
        QCOMPARE(first.attributeValue(u"action"), QStringLiteral("execute"));
        // No session exists before the server has answered, so the first request must not name
        // one. The second takes over srv-7, keeps the node and changes the action from execute to
        // complete.
        QVERIFY(!first.hasAttribute(u"sessionid"));
        QCOMPARE(second.attributeValue(u"action"), QStringLiteral("complete"));
        QCOMPARE(second.attributeValue(u"sessionid"), QStringLiteral("srv-7"));
        QCOMPARE(second.attributeValue(u"node"), first.attributeValue(u"node"));
        // The second step submits the same form in full, and it is a request of its own with a new
        // id, req-2, so that its reply can be told from the first.
        QCOMPARE(submittedFields(server.sent[1]), submittedFields(server.sent[0]));
        QCOMPARE(submittedFields(server.sent[0]),
                 (QList<std::pair<QString, QStringList>>{{"FORM_TYPE", {"http://jabber.org/protocol/admin"}},
                                                         {"accountjid", {"bob@example.org"}},
                                                         {"password", {"n&w"}}}));
        QCOMPARE(server.ids, (QStringList{"req-1", "req-2"}));
    }

    // Reading the replies.

    void commandOutcome_data()
    {
        // The replies are used up in order, one for each request. An empty error column marks a
        // row that must succeed; in the other rows the notes column is not looked at.
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QString>("notes"); // the result when error is empty
        QTest::addColumn<QString>("error"); // the AdminException message
        QTest::newRow("completed: notes joined and trimmed")
            << QStringList{completed(note("info", "  first") + note("info", "second \n"))} << "first\nsecond"
            << "";
        // Without a status attribute the status comes from a child element. The first child here
        // is blank and is passed over, and the second counts after trimming.
        QTest::newRow("status read from a status child")
            << QStringList{reply("", "<status> </status><status> completed </status>" + note("info", "ok"))} << "ok"
            << "";
        QTest::newRow("completed with an error note is a failure")
            << QStringList{completed(note("error", " Account already exists "))} << ""
            << "Account already exists";
        // The message is the text of the warn note: the info note before it and the error note
        // after it are both left out. A status of completed does not outweigh such a note.
        QTest::newRow("completed with a warn note is a failure")
            << QStringList{completed(note("info", "partly") + note("warn", "careful") + note("error", "later"))} << ""
            << "careful";
        // A note with nothing but blanks still makes the command fail, and a fixed text takes its
        // place so that the exception has a message.
        QTest::newRow("completed with an empty error note") << QStringList{completed(note("error", "  "))} << ""
                                                            << "Command failed";
        QTest::newRow("canceled without notes") << QStringList{reply("status='canceled'", "")} << ""
                                                << "Command failed (canceled)";
        // When the status itself is the failure, info notes serve as the explanation, joined by
        // line breaks. The row above shows the fallback, which puts the status in brackets.
        QTest::newRow("canceled with notes gives the notes")
            << QStringList{reply("status='canceled'", note("info", "a") + note("info", "b"))} << ""
            << "a\nb";
        // A blank note counts as no note, so the fallback text is used, with the word null in the
        // place of the absent status.
        QTest::newRow("no status at all") << QStringList{reply("", note("info", "  "))} << ""
                                          << "Command failed (null)";
        // Without a session id there is nothing to continue, so no second request may go out. If
        // one did, the script would be empty and the error would be "Server did not respond"
        // instead.
        QTest::newRow("executing without a session id") << QStringList{reply("status='executing'", "")} << ""
                                                        << "Admin command incomplete";
        // The exchange ends after two requests even when the server still says executing. A third
        // would find the script empty and give a different message, so the text checked here also
        // proves the limit.
        QTest::newRow("executing again after the second step")
            << QStringList{reply("sessionid='s' status='executing'", ""), reply("sessionid='s' status='executing'", "")}
            << ""
            << "Command failed (executing)";
        // The error's own text wins over the status of the command element that the server sends
        // back with it.
        QTest::newRow("error reply: its text")
            << QStringList{"<iq type='error' id='%1' from='example.org'>"
                           "<command xmlns='http://jabber.org/protocol/commands' node='n' status='canceled'/>"
                           "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                           "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>You don't have permission to execute "
                           "this command</text></error></iq>"}
            << ""
            << "You don't have permission to execute this command";
        // The next choice after the text is the type attribute of the error, here cancel, and not
        // the name of the condition, item-not-found.
        QTest::newRow("error reply without text: the error type")
            << QStringList{"<iq type='error' id='%1'><error type='cancel'>"
                           "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"}
            << ""
            << "cancel";
        QTest::newRow("error reply without an error element") << QStringList{"<iq type='error' id='%1'/>"} << ""
                                                              << "Permission denied";
        QTest::newRow("result without a command") << QStringList{"<iq type='result' id='%1'/>"} << ""
                                                  << "Invalid admin response";
        // The element has the right name and a completed status, yet it is refused, because the
        // namespace is part of the match.
        QTest::newRow("command in another namespace")
            << QStringList{"<iq type='result' id='%1'><command xmlns='urn:other' status='completed'/></iq>"} << ""
            << "Invalid admin response";
        // The empty script makes the server answer with nothing at once, so this row gets the
        // time-out's message without moving the clock.
        QTest::newRow("no reply") << QStringList{} << ""
                                  << "Server did not respond";
    }

    void commandOutcome()
    {
        QFETCH(QStringList, replies);
        QFETCH(QString, notes);
        QFETCH(QString, error);
        ScriptedAdminServer server;
        QList<ScriptedAdminServer::Reply> script;
        for (const QString &text : replies)
            script.append(text);
        server.script(script);
        const auto service = serviceOn(server);
        Outcome<QString> out;
        auto run = capture(service->runCommand(QStringLiteral("urn:x#y"), QStringLiteral("urn:x")), &out);
        QVERIFY(out.done);
        // An exception of another type also ends the task, so it is ruled out first; otherwise it
        // would show up as nothing more than a missing value or message.
        QVERIFY(!out.otherError);
        if (error.isEmpty()) {
            QCOMPARE(out.adminError, std::nullopt);
            QCOMPARE(out.value, notes);
        } else {
            QCOMPARE(out.adminError, error);
        }
    }

    void silentServerTimesOut()
    {
        ScriptedAdminServer server;
        server.script({std::nullopt});
        const auto service = serviceOn(server);
        Outcome<QString> out;
        auto run = capture(service->endUserSession(QStringLiteral("bob@example.org")), &out);
        // The scripted nullopt leaves the request open, so the clock alone can end it. After 14999
        // ms the task must still wait, and the next millisecond completes the 15 seconds.
        clock_.advance(14999);
        QVERIFY(!out.done);
        clock_.advance(1);
        QVERIFY(out.done);
        QCOMPARE(out.adminError, QStringLiteral("Server did not respond"));
    }

    // Commands with their own readers.

    void checkIsAdmin_data()
    {
        QTest::addColumn<QString>("serverReply");
        QTest::addColumn<bool>("admin");
        // The answer " OK\n" is trimmed and compared without regard to case. The last row shows
        // that the same word in an error note does not count, as the command has failed.
        QTest::newRow("ok in any case, trimmed") << completed(note("info", " OK\n")) << true;
        QTest::newRow("another answer") << completed(note("info", "pong")) << false;
        QTest::newRow("forbidden")
            << "<iq type='error' id='%1'><error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
               "</error></iq>"
            << false;
        QTest::newRow("completed with an error note") << completed(note("error", "ok")) << false;
    }

    void checkIsAdmin()
    {
        QFETCH(QString, serverReply);
        QFETCH(bool, admin);
        ScriptedAdminServer server;
        server.script({serverReply});
        const auto service = serviceOn(server);
        Outcome<bool> out;
        auto run = capture(service->checkIsAdmin(), &out);
        QVERIFY(out.done);
        // An exception would leave the value empty, and empty is not equal to false. The rows that
        // expect false therefore also prove that failures are turned into a plain answer and not
        // passed on to the caller.
        QCOMPARE(out.value, admin);
        // value(0) gives an empty string if nothing was sent, where the index operator would go
        // out of range.
        QCOMPARE(commandOf(server.sent.value(0)).attributeValue(u"node"),
                 wire::admin::kService + QStringLiteral("#ping"));
    }

    void checkIsAdminWithoutAnswerIsFalse()
    {
        ScriptedAdminServer server;
        server.script({std::nullopt});
        const auto service = serviceOn(server);
        Outcome<bool> out;
        auto run = capture(service->checkIsAdmin(), &out);
        // A time-out ends like a refusal here: the caller gets false and no exception.
        clock_.advance(15000);
        QVERIFY(out.done);
        QCOMPARE(out.value, false);
    }

    void addUserCreatesTheAccountThenItsCard_data()
    {
        QTest::addColumn<QString>("vcardReply");
        QTest::addColumn<QStringList>("logged");
        // The column holds the reply to the second request; the account itself is created in both
        // rows. A refused card must therefore leave a warning in the log and no error for the
        // caller.
        QTest::newRow("card written") << completed(note("info", "vCard set")) << QStringList{};
        QTest::newRow("card refused: still added, and logged")
            << completed(note("error", "no such user"))
            << QStringList{"warning [admin] vCard for carol@example.org not written: no such user"};
    }

    void addUserCreatesTheAccountThenItsCard()
    {
        QFETCH(QString, vcardReply);
        QFETCH(QStringList, logged);
        // The capture has to exist before addUser() runs, as the warning is written during that
        // call.
        sorvo::LogCapture logs;
        ScriptedAdminServer server;
        server.script({completed(note("info", "Account successfully created")), vcardReply});
        const auto service = serviceOn(server);
        Outcome<Done> out;
        auto run = capture(service->addUser(QStringLiteral("carol"), QStringLiteral("pa'ss")), &out);
        QVERIFY(out.done);
        QCOMPARE(out.adminError, std::nullopt);
        QCOMPARE(server.sent.size(), 2);
        QCOMPARE(commandOf(server.sent[0]).attributeValue(u"node"),
                 QStringLiteral("http://jabber.org/protocol/admin#add-user"));
        // The plain name has been completed to a full account address, and the password is sent
        // twice, once as its own confirmation.
        QCOMPARE(submittedFields(server.sent[0]),
                 (QList<std::pair<QString, QStringList>>{{"FORM_TYPE", {"http://jabber.org/protocol/admin"}},
                                                         {"accountjid", {"carol@example.org"}},
                                                         {"password", {"pa'ss"}},
                                                         {"password-verify", {"pa'ss"}}}));
        QCOMPARE(commandOf(server.sent[1]).attributeValue(u"node"),
                 wire::admin::kService + QStringLiteral("#set-vcard"));
        QCOMPARE(submittedFields(server.sent[1]),
                 (QList<std::pair<QString, QStringList>>{{"FORM_TYPE", {wire::admin::kService}},
                                                         {"jid", {"carol@example.org"}}}));
        // The filter keeps the lines of the admin category, so log output from elsewhere does not
        // disturb the comparison. In the first row the list must be empty.
        QCOMPARE(logs.hookTexts().filter(QStringLiteral("[admin]")), logged);
    }

    void addUserFailureStopsBeforeTheCard()
    {
        ScriptedAdminServer server;
        server.script({completed(note("error", "Account already exists"))});
        const auto service = serviceOn(server);
        Outcome<Done> out;
        auto run = capture(service->addUser(QStringLiteral("carol"), QStringLiteral("x")), &out);
        QCOMPARE(out.adminError, QStringLiteral("Account already exists"));
        // The script holds a single reply, but the count is what proves the stop: a card request
        // would have been recorded even without an answer.
        QCOMPARE(server.sent.size(), 1);
    }

    // The service's own list: one full JID a line, sorted by account; blank and odd lines skipped.
    void onlineSessionsFromTheServicesList()
    {
        ScriptedAdminServer server;
        // Six lines give four sessions: the blank one and "not-a-jid" drop out. The resource
        // starts after the first slash, so "desk/a" keeps its own slash. The line for amy ends
        // with a slash, which gives an empty resource, and fullJid() then returns the bare address
        // without it.
        server.script({completed(note("info", "zed@example.org/phone\n bob@example.org/desk/a \n \n"
                                              "not-a-jid\namy@example.org/\nbob@example.org/laptop"))});
        const auto service = serviceOn(server);
        Outcome<QList<AdminOnlineSession>> out;
        auto run = capture(service->listOnlineSessions(), &out);
        QVERIFY(out.done);
        // The value is checked before it is dereferenced, so a failed command ends the test here
        // instead of reading an empty optional.
        QVERIFY(out.value);
        const QList<AdminOnlineSession> sessions = *out.value;
        QCOMPARE(sessions.size(), 4);
        QCOMPARE(sessions[0], (AdminOnlineSession{"amy@example.org", "amy", QString()}));
        QCOMPARE(sessions[0].fullJid(), QStringLiteral("amy@example.org"));
        QCOMPARE(sessions[1], (AdminOnlineSession{"bob@example.org", "bob", QStringLiteral("desk/a")}));
        QCOMPARE(sessions[1].fullJid(), QStringLiteral("bob@example.org/desk/a"));
        QCOMPARE(sessions[2].fullJid(), QStringLiteral("bob@example.org/laptop"));
        QCOMPARE(sessions[3], (AdminOnlineSession{"zed@example.org", "zed", QStringLiteral("phone")}));
    }

    void onlineSessionsWithoutFormAreEmpty()
    {
        ScriptedAdminServer server;
        // A completed command without notes means that nobody is online, so the result is an empty
        // list and not an error.
        server.script({completed(QString())});
        const auto service = serviceOn(server);
        Outcome<QList<AdminOnlineSession>> out;
        auto run = capture(service->listOnlineSessions(), &out);
        QCOMPARE(out.value, QList<AdminOnlineSession>{});
    }

    void modulesSorted()
    {
        ScriptedAdminServer server;
        // This answer comes in a field of a result form, not in a note, so it takes a different
        // reader. The values arrive unsorted and must come back in order.
        server.script({completed("<x xmlns='jabber:x:data' type='result'><field var='modules' type='text-multi'>"
                                 "<value>roster</value><value>adhoc</value><value>mam</value></field></x>")});
        const auto service = serviceOn(server);
        Outcome<QStringList> out;
        auto run = capture(service->listModules(), &out);
        QCOMPARE(out.value, (QStringList{"adhoc", "mam", "roster"}));
        QCOMPARE(commandOf(server.sent[0]).attributeValue(u"node"),
                 QStringLiteral("http://prosody.im/protocol/modules#list"));
        QCOMPARE(submittedFields(server.sent[0]).value(0).second,
                 QStringList{QStringLiteral("http://prosody.im/protocol/modules")});
    }

    void createInvite_data()
    {
        QTest::addColumn<QString>("serverReply");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("error");
        QTest::newRow("link") << completed(note("info", " xmpp:example.org?register;preauth=abc "))
                              << "xmpp:example.org?register;preauth=abc"
                              << "";
        // The command has completed, but without a note there is no link to hand over, so success
        // without content is treated as a failure here.
        QTest::newRow("no notes") << completed(QString()) << ""
                                  << "Invite link missing";
    }

    void createInvite()
    {
        QFETCH(QString, serverReply);
        QFETCH(QString, link);
        QFETCH(QString, error);
        ScriptedAdminServer server;
        server.script({serverReply});
        const auto service = serviceOn(server);
        Outcome<QString> out;
        auto run = capture(service->createInvite(), &out);
        if (error.isEmpty())
            QCOMPARE(out.value, link);
        else
            QCOMPARE(out.adminError, error);
    }

    // Deleting users.

    void deleteUsers_data()
    {
        QTest::addColumn<QStringList>("jids");
        QTest::addColumn<QStringList>("replies");
        // An inner list stands for one request, so a row fixes how many requests are sent, in what
        // order and for which accounts.
        QTest::addColumn<QList<QStringList>>("requests"); // accountjids of each request
        QTest::addColumn<QString>("error");
        const QString ok = completed(note("info", "deleted"));
        const QString failed = completed(note("error", "nope"));
        QTest::newRow("one bulk command")
            << QStringList{"a@x", "b@x"} << QStringList{ok} << QList<QStringList>{{"a@x", "b@x"}} << "";
        // The refusal costs one reply, and the three single commands use the other three. They
        // keep the caller's order, c, a, b, and are not sorted.
        QTest::newRow("bulk refused: one command each, in order")
            << QStringList{"c@x", "a@x", "b@x"} << QStringList{failed, ok, ok, ok}
            << QList<QStringList>{{"c@x", "a@x", "b@x"}, {"c@x"}, {"a@x"}, {"b@x"}} << "";
        // The fourth reply is never used: the failure for b@x ends the run, c@x is not asked for,
        // and the message is that of the single command.
        QTest::newRow("a single failure ends the fallback")
            << QStringList{"a@x", "b@x", "c@x"} << QStringList{failed, ok, failed, ok}
            << QList<QStringList>{{"a@x", "b@x", "c@x"}, {"a@x"}, {"b@x"}} << "nope";
        // A fallback would only repeat the same request, so with one JID the first failure is
        // final.
        QTest::newRow("one JID: its failure is the answer")
            << QStringList{"a@x"} << QStringList{failed} << QList<QStringList>{{"a@x"}} << "nope";
        // The server software names refused accounts in a completed command's info note.
        const QString partly = completed(note("info", "The following accounts were successfully deleted:\na@x\n"
                                                      "The following accounts could not be deleted:\nb@x"));
        const QString refusedB = completed(note("info", "The following accounts could not be deleted:\nb@x"));
        const QString deletedB = completed(note("info", "The following accounts were successfully deleted:\nb@x\n"));
        // The result is read from the text, since the command has completed with an info note. b@x
        // is named as not deleted and is tried again; c@x is in neither list and is not.
        QTest::newRow("bulk names a refused one: only it again")
            << QStringList{"a@x", "b@x", "c@x"} << QStringList{partly, deletedB}
            << QList<QStringList>{{"a@x", "b@x", "c@x"}, {"b@x"}} << "";
        // The second refusal ends the matter: there is no third request, and the whole note
        // becomes the error message.
        QTest::newRow("refused again: the reply's text")
            << QStringList{"a@x", "b@x"} << QStringList{partly, refusedB} << QList<QStringList>{{"a@x", "b@x"}, {"b@x"}}
            << "The following accounts could not be deleted:\nb@x";
        QTest::newRow("one JID named as not deleted")
            << QStringList{"b@x"} << QStringList{refusedB} << QList<QStringList>{{"b@x"}}
            << "The following accounts could not be deleted:\nb@x";
        // The entry " a@x " is trimmed, while "bob" and the empty string have no @ and are dropped
        // before the request is built. If nothing is left, as in the next row, no request is sent
        // and the call succeeds.
        QTest::newRow("trimmed, without @ dropped")
            << QStringList{" a@x ", "bob", ""} << QStringList{ok} << QList<QStringList>{{"a@x"}} << "";
        QTest::newRow("nothing to delete") << QStringList{"bob", " "} << QStringList{} << QList<QStringList>{} << "";
    }

    void deleteUsers()
    {
        QFETCH(QStringList, jids);
        QFETCH(QStringList, replies);
        QFETCH(QList<QStringList>, requests);
        QFETCH(QString, error);
        ScriptedAdminServer server;
        QList<ScriptedAdminServer::Reply> script;
        for (const QString &text : replies)
            script.append(text);
        server.script(script);
        const auto service = serviceOn(server);
        Outcome<Done> out;
        auto run = capture(service->deleteUsers(jids), &out);
        QVERIFY(out.done);
        QList<QStringList> sentJids;
        for (const QString &request : server.sent) {
            QCOMPARE(commandOf(request).attributeValue(u"node"),
                     QStringLiteral("http://jabber.org/protocol/admin#delete-user"));
            // The accounts are the second field, after FORM_TYPE. If it were absent, value(1)
            // would give an empty pair and the comparison below would show it.
            sentJids.append(submittedFields(request).value(1).second);
        }
        QCOMPARE(sentJids, requests);
        if (error.isEmpty())
            QCOMPARE(out.adminError, std::nullopt);
        else
            QCOMPARE(out.adminError, error);
    }

    void deleteTimeouts_data()
    {
        QTest::addColumn<QStringList>("jids");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("one JID: 15 s") << QStringList{"a@x"} << 15000;
        QTest::newRow("several: 30 s") << QStringList{"a@x", "b@x"} << 30000;
    }

    void deleteTimeouts()
    {
        QFETCH(QStringList, jids);
        QFETCH(int, timeoutMs);
        ScriptedAdminServer server;
        server.script({std::nullopt}); // the bulk command; the singles then get no answer either
        const auto service = serviceOn(server);
        Outcome<Done> out;
        auto run = capture(service->deleteUsers(jids), &out);
        clock_.advance(timeoutMs - 1);
        // One millisecond before the limit the bulk command must still be the only request, which
        // shows that the fallback has not started early.
        QCOMPARE(server.sent.size(), 1);
        QVERIFY(!out.done);
        clock_.advance(1);
        QVERIFY(out.done);
        QCOMPARE(out.adminError, QStringLiteral("Server did not respond"));
        // With two JIDs the time-out of the bulk command starts the fallback. The script is empty
        // by then, so the command for a@x gets no answer at once and ends the run: two requests,
        // and none for b@x.
        QCOMPARE(server.sent.size(), jids.size() == 1 ? 1 : 2);
    }

    // Note readers.

    void userList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<AdminUserRow>>("rows");
        const QSet<QString> online{"amy@x", "bob@x"};
        // A line holds a JID and, after a tab, an optional flag. In the rows the third value is
        // online and the fourth disabled. The flag 0 leaves bob enabled, and zed is offline
        // because the set passed in userList() holds just amy@x and bob@x.
        QTest::newRow("sorted by user, online from the set")
            << "zed@x\nbob@x\t0\n  amy@x  \n"
            << QList<AdminUserRow>{
                   {"amy", "amy@x", true, false}, {"bob", "bob@x", true, false}, {"zed", "zed@x", false, false}};
        // The words disabled, 1, yes and true count as set, after trimming and in either case;
        // "no" does not. amy and bob are in the online set but are still shown as offline, because
        // the disabled flag comes first.
        QTest::newRow("disabled flags, any case; a disabled user is never online")
            << "amy@x\tDisabled\nbob@x\t1\ncid@x\t yes \ndan@x\tTRUE\neve@x\tno"
            << QList<AdminUserRow>{{"amy", "amy@x", false, true},
                                   {"bob", "bob@x", false, true},
                                   {"cid", "cid@x", false, true},
                                   {"dan", "dan@x", false, true},
                                   {"eve", "eve@x", false, false}};
        // The @ is looked for in the JID part, so a remark such as "note: 2 users" is passed over
        // even though a valid flag follows its tab.
        QTest::newRow("lines without @ and empty lines skipped")
            << "\n  \nlocalhost\nnote: 2 users\tdisabled\namy@x" << QList<AdminUserRow>{{"amy", "amy@x", true, false}};
        QTest::newRow("code-unit order: upper case first")
            << "bob@x\nBea@x\n"
            << QList<AdminUserRow>{{"Bea", "Bea@x", false, false}, {"bob", "bob@x", true, false}};
    }

    void userList()
    {
        QFETCH(QString, text);
        QFETCH(QList<AdminUserRow>, rows);
        QCOMPARE(parseAdminUserList(text, {"amy@x", "bob@x"}), rows);
    }

    void inviteRequests_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<AdminInviteRequest>>("requests");
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000);
        // The time is given in seconds since 1970 and becomes a local QDateTime. Blanks around
        // both parts are removed, and z stays before a, unlike in the user list, which is sorted.
        QTest::newRow("times in local time, order kept")
            << "z@mail.example\t1700000000\n a@mail.example \t 1700000000 "
            << QList<AdminInviteRequest>{{"z@mail.example", at}, {"a@mail.example", at}};
        // A bad time does not cost the request its place: the address is kept with an empty
        // QDateTime. The text must be a plain whole number, so 17e8 is not read as 1700000000.
        QTest::newRow("zero, negative, unreadable or missing time gives none")
            << "a@m\t0\nb@m\t-5\nc@m\tsoon\nd@m\ne@m\t\nf@m\t17e8"
            << QList<AdminInviteRequest>{{"a@m", {}}, {"b@m", {}}, {"c@m", {}}, {"d@m", {}}, {"e@m", {}}, {"f@m", {}}};
        // The second line has a good time but nothing before the tab, so it is skipped: the
        // address decides whether a line counts.
        QTest::newRow("lines without @ skipped")
            << "nobody\n\t1700000000\n\nq@m" << QList<AdminInviteRequest>{{"q@m", {}}};
    }

    void inviteRequests()
    {
        QFETCH(QString, text);
        QFETCH(QList<AdminInviteRequest>, requests);
        QCOMPARE(parseInviteRequests(text), requests);
    }
};

// The tests need no windows, so the main function sets up a core application without the GUI. As
// the class with Q_OBJECT is defined in a .cpp file, its moc code has to be included after it.
QTEST_GUILESS_MAIN(TestServiceAdmin)
#include "test_service_admin.moc"

// The test server's modules for the service's own extensions, on a real Prosody over the native
// transport: conversation deletion with its notifications, sync and restore; push registration
// and read sync; and the administration service against the server's commands, its own and
// Prosody's, as administrator and as an ordinary user.
#include "raw_xmpp_session.h"
#include "scripted_admin_server.h"
#include "support/server_available.h"
#include "test_server.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// Drives one running server from several client sessions and checks both the direct replies and
// what other sessions see afterwards. The deletion and push tests write IQs as text and read the
// parsed replies. The administration tests hand a session's raw IQ function to XmppAdminService
// and drive its coroutines to their end with run(). Replies and notices arrive through the event
// loop, so waits go through RawXmppSession::waitFor. Accounts, deletion records and invite
// requests stay on the server from one test function to the next, so the order of the functions
// matters.
const QString kDeletionNs = QStringLiteral("urn:yourapp:conversation-delete:1");
const QString kPushNs = QStringLiteral("urn:varnel:push:0");

// Drives a coroutine to its end from plain test code: capture() fills out, and waitFor runs the
// event loop that delivers the replies. The 20 s limit leaves room for an unanswered request,
// which rawIq() ends with nothing after 8 s. Two of those in a row take 16 s and still end inside
// the wait.
template <typename T> Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> out;
    auto runner = capture(std::move(task), &out);
    RawXmppSession::waitFor([&] { return out.done; }, 20000);
    return out;
}

// Overload for tasks without a result, with Done in the place of the value type. Being no
// template, it wins over the template above for a Task<void>. Callers read the outcome from
// adminError.
Outcome<Done> run(QCoro::Task<void> task)
{
    Outcome<Done> out;
    auto runner = capture(std::move(task), &out);
    RawXmppSession::waitFor([&] { return out.done; }, 20000);
    return out;
}

// Text for failure messages, usable when no reply came, so a check that fails on a missing reply
// doesn't have to dereference it.
QString describe(const std::optional<sorvo::XmlElement> &element)
{
    return element ? element->toString() : QStringLiteral("(no reply)");
}

} // namespace

// Holds the server shared by the test functions, which Qt Test runs in the order they are
// declared. Some expectations rest on that order: the exact user lists in
// adminListsAddsAndDeletesUsers hold because no earlier function leaves an added account behind,
// while ivy, added further down, stays.
class TestServerModules : public QObject {
    Q_OBJECT

    TestServer server_;

    // Relies on the password rule of initTestCase, "pw-" plus the user name. A failed sign-in
    // gives a warning and still returns the session, so callers that depend on it check fullJid(),
    // which stays empty until a resource is bound. The session lives on the heap because its event
    // listener holds its address and it can't be copied.
    std::unique_ptr<RawXmppSession> signIn(const QString &user, const QString &resource)
    {
        auto session = std::make_unique<RawXmppSession>();
        if (!session->signIn(server_.httpPort(), server_.domain(), user, QStringLiteral("pw-") + user, resource))
            qWarning("%s", qPrintable(user + QStringLiteral(": ") + session->error()));
        return session;
    }

    // The attributes go into the element as raw XML, so a test can leave some out or send bad
    // ones. Without an address the request goes to the session's own bare JID. The arguments are
    // filled in by one arg() call, so a percent sign inside one of them isn't taken for a
    // placeholder.
    std::optional<sorvo::XmlElement> deleteRequest(RawXmppSession &session, const QString &attributes,
                                                   const QString &to = QString())
    {
        const QString id = RawXmppSession::newId();
        return session.request(
            QStringLiteral("<iq type='set' id='%1' to='%2'><delete-conversation xmlns='%3' %4/></iq>")
                .arg(id, to.isEmpty() ? session.bareJid() : to, kDeletionNs, attributes),
            id);
    }

    // conversation-id -> (revision, deleted-at) of the account's sync reply.
    QMap<QString, std::pair<QString, QString>> syncList(RawXmppSession &session)
    {
        const QString id = RawXmppSession::newId();
        const auto reply = session.request(
            QStringLiteral("<iq type='get' id='%1' to='%2'><deleted-conversations-sync xmlns='%3'/></iq>")
                .arg(id, session.bareJid(), kDeletionNs),
            id);
        QMap<QString, std::pair<QString, QString>> list;
        const sorvo::XmlElement *sync = reply ? reply->firstChildElement(u"deleted-conversations-sync") : nullptr;
        // The element is looked up by name, so its namespace is checked on its own before the
        // content is read as a sync list.
        if (!sync || sync->namespaceUri() != kDeletionNs) {
            qWarning("bad sync reply: %s", qPrintable(describe(reply)));
            return list;
        }
        // QMap keeps its keys sorted, so tests can compare keys() whatever order the server sends.
        // A conversation listed twice would keep its last entry.
        for (const sorvo::XmlElement *item : sync->childElements(u"deleted-conversation"))
            list.insert(item->attributeValue(u"conversation-id"),
                        {item->attributeValue(u"revision"), item->attributeValue(u"deleted-at")});
        return list;
    }

    // Finds the oldest deletion notice the session still holds; a later one doesn't replace it.
    // The pointer leads into the session's received list, which can move when a stanza is
    // appended, so read what is needed before the event loop runs again.
    static const sorvo::XmlElement *deletionNotice(const RawXmppSession &session)
    {
        for (const sorvo::XmlElement &message : session.received()) {
            // The reply to a deletion request carries a conversation-deleted child too and stays
            // in the received list. Without this filter the asking session's own IQ result would
            // pass for a notice.
            if (message.localName() != QLatin1String("message"))
                continue;
            for (const sorvo::XmlElement *child : message.childElements(u"conversation-deleted")) {
                if (child->namespaceUri() == kDeletionNs)
                    return child;
            }
        }
        return nullptr;
    }

    // Gives the whole message around the notice, for checks of the stanza's own attributes such as
    // the sender. The pointer has the same short life as the one from deletionNotice.
    static const sorvo::XmlElement *deletionMessage(const RawXmppSession &session)
    {
        for (const sorvo::XmlElement &message : session.received()) {
            if (message.localName() == QLatin1String("message") && message.firstChildElement(u"conversation-deleted"))
                return &message;
        }
        return nullptr;
    }

private slots:
    // Qt Test calls this once before the test functions and runs none of them if it fails or
    // skips.
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options;
        // signIn() builds its passwords by the same rule, and adminListsAddsAndDeletesUsers
        // expects exactly these seven names, so a change here has to be made there too.
        for (const char *user : {"admin", "alice", "bob", "carl", "dave", "erin", "fred"})
            options.accounts.append({QString::fromLatin1(user), QStringLiteral("pw-") + QString::fromLatin1(user), {}});
        options.admins = {QStringLiteral("admin@localhost")};
        options.extraModules = TestServer::serviceModules();
        // The server gets the administration namespace from the constant the client code uses, so
        // both sides agree on it. The two invite requests are seeded with Unix seconds and are
        // used up in part by inviteRequestsAndInvites.
        options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"%1\"").arg(wire::admin::kService),
                                  QStringLiteral("varnel_invite_requests_seed = { [\"zoe@mail.example\"] = 1700000000, "
                                                 "[\"yan@mail.example\"] = 1600000000 }")};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        // A successful start isn't taken as enough: failures in the server's log also stop the run
        // here, before they could show up as puzzling errors in single tests.
        QVERIFY2(server_.logFailures().isEmpty(), qPrintable(server_.logFailures().join('\n')));
    }

    // Conversation deletion.

    void deletionRepliesNotifiesAndSyncs()
    {
        auto alice1 = signIn("alice", "one");
        auto alice2 = signIn("alice", "two");
        auto bob = signIn("bob", "desk");
        // The later checks need all three sessions online. signIn() returns only once the server
        // has answered a ping sent after the presence, so the notices are routed to live sessions.
        QVERIFY(!alice1->fullJid().isEmpty() && !alice2->fullJid().isEmpty() && !bob->fullJid().isEmpty());

        // Lower bound for the server's deleted-at, in milliseconds. A value in seconds, such as
        // 1700000000 against 1700000000000, would fail the range check below, which allows one
        // second of slack on either side.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto reply = deleteRequest(*alice1, QStringLiteral("conversation-id='bob@localhost' scope='both'"));
        QVERIFY2(reply && reply->attributeValue(u"type") == QLatin1String("result"), qPrintable(describe(reply)));
        const sorvo::XmlElement *deleted = reply->firstChildElement(u"conversation-deleted");
        QVERIFY(deleted);
        QCOMPARE(deleted->namespaceUri(), kDeletionNs);
        // Revision 1 requires that no earlier test has deleted alice's conversation with bob on
        // this server.
        QCOMPARE(deleted->attributeValue(u"revision"), QStringLiteral("1"));

        // The account's other resource and the peer hear of it from the server; the asking
        // resource does not.
        QVERIFY(RawXmppSession::waitFor([&] { return deletionNotice(*alice2) && deletionNotice(*bob); }));
        const sorvo::XmlElement *own = deletionNotice(*alice2);
        QCOMPARE(own->attributeValue(u"conversation-id"), QStringLiteral("bob@localhost"));
        QCOMPARE(own->attributeValue(u"revision"), QStringLiteral("1"));
        const qint64 at = own->attributeValue(u"deleted-at").toLongLong();
        QVERIFY2(at >= before - 1000 && at <= QDateTime::currentMSecsSinceEpoch() + 1000, qPrintable(own->toString()));
        // The notice comes from the server's domain, not from the account or resource that asked
        // for the deletion.
        QCOMPARE(deletionMessage(*alice2)->attributeValue(u"from"), QStringLiteral("localhost"));
        const sorvo::XmlElement *peer = deletionNotice(*bob);
        // The peer's notice names both parties joined by a bar, while alice's own notice names
        // just the other side. Bob's sync list further down uses the plain form again, with
        // alice's bare JID.
        QCOMPARE(peer->attributeValue(u"conversation-id"), QStringLiteral("alice@localhost|bob@localhost"));
        QCOMPARE(peer->attributeValue(u"deleted-at"), QString::number(at));
        QCOMPARE(deletionMessage(*bob)->attributeValue(u"from"), QStringLiteral("localhost"));
        // Checked after the other two sessions have their notices, so the server has already sent
        // this round out.
        QCOMPARE(deletionNotice(*alice1), nullptr);

        // A second deletion raises the revision; both sides list the conversation.
        const auto again = deleteRequest(*alice2, QStringLiteral("conversation-id='bob@localhost/desk' scope='both'"));
        // The request comes from alice's other resource and names bob with a resource. Revision 2
        // shows that the count belongs to the account and that bob@localhost/desk is the same
        // conversation as bob@localhost; the single key in the list below confirms it.
        QVERIFY2(again && again->selectFirst(u"conversation-deleted"), qPrintable(describe(again)));
        QCOMPARE(again->selectFirst(u"conversation-deleted")->attributeValue(u"revision"), QStringLiteral("2"));
        const auto aliceList = syncList(*alice1);
        QCOMPARE(aliceList.keys(), QStringList{QStringLiteral("bob@localhost")});
        QCOMPARE(aliceList.value("bob@localhost").first, QStringLiteral("2"));
        // The record carries the time of the latest deletion, which can't lie before that of the
        // first.
        QVERIFY(aliceList.value("bob@localhost").second.toLongLong() >= at);
        QCOMPARE(syncList(*bob).keys(), QStringList{QStringLiteral("alice@localhost")});

        // Writing again with the restore element lifts the record on both sides; the next
        // deletion still counts on.
        alice1->sendText(QStringLiteral("<message to='bob@localhost' type='chat' id='m1'><body>hi</body>"
                                        "<conversation-restore xmlns='%1'/></message>")
                             .arg(kDeletionNs));
        // Bob receiving the message shows that the server has handled it. Asking for the sync
        // lists before that could still find the old records, above all on bob's side, whose
        // stream is a separate one.
        QVERIFY(RawXmppSession::waitFor([&] {
            for (const auto &message : bob->messages())
                if (message.attributeValue(u"id") == QLatin1String("m1"))
                    return true;
            return false;
        }));
        QVERIFY(syncList(*alice1).isEmpty());
        QVERIFY(syncList(*bob).isEmpty());
        const auto third = deleteRequest(*alice1, QStringLiteral("conversation-id='bob@localhost' scope='both'"));
        // Lifting a record doesn't reset its counter: after revisions 1 and 2 and a restore, the
        // next one is 3, not 1.
        QCOMPARE(third->selectFirst(u"conversation-deleted")->attributeValue(u"revision"), QStringLiteral("3"));
    }

    void restoreFromAnotherAccountLiftsNothingOfOthers()
    {
        // carl deletes his chat with fred. A restore element from a third account touches
        // only that account's own conversation with carl, never carl's chat with fred.
        auto carl = signIn("carl", "c");
        auto fred = signIn("fred", "f");
        auto erin = signIn("erin", "e");
        // Checks just that a reply came; that the deletion took effect shows in fred's notice and
        // in the sync lists at the end.
        QVERIFY(deleteRequest(*carl, QStringLiteral("conversation-id='fred@localhost' scope='both'")));
        erin->sendText(QStringLiteral("<message to='carl@localhost' id='x1'><body>hello</body>"
                                      "<conversation-restore xmlns='%1'/></message>")
                           .arg(kDeletionNs));
        QVERIFY(RawXmppSession::waitFor([&] { return !carl->messages().isEmpty() && deletionNotice(*fred); }));
        // Waits for erin's message by its id, as any other message to carl would satisfy the wait
        // above. Once it has arrived, the restore element in it has been through the server and
        // the lists can be compared.
        QVERIFY(RawXmppSession::waitFor([&] {
            for (const auto &message : carl->messages())
                if (message.attributeValue(u"id") == QLatin1String("x1"))
                    return true;
            return false;
        }));
        QCOMPARE(syncList(*carl).keys(), QStringList{QStringLiteral("fred@localhost")});
        QCOMPARE(syncList(*fred).keys(), QStringList{QStringLiteral("carl@localhost")});
    }

    // An empty "to" sends the request to dave's own account. The condition is the name of the
    // element expected inside the reply's error.
    void deletionRequestsAreChecked_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("condition");
        QTest::newRow("own JID as the conversation") << "conversation-id='dave@localhost' scope='both'"
                                                     << ""
                                                     << "bad-request";
        QTest::newRow("no conversation id") << "scope='both'"
                                            << ""
                                            << "bad-request";
        QTest::newRow("not a JID") << "conversation-id='@@' scope='both'"
                                   << ""
                                   << "bad-request";
        QTest::newRow("unknown scope") << "conversation-id='bob@localhost' scope='everyone'"
                                       << ""
                                       << "bad-request";
        // The request itself is well formed; what is refused is the address, hence a condition
        // different from the other rows.
        QTest::newRow("asked of another account") << "conversation-id='alice@localhost' scope='both'"
                                                  << "erin@localhost"
                                                  << "service-unavailable";
    }

    void deletionRequestsAreChecked()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, to);
        QFETCH(QString, condition);
        auto dave = signIn("dave", "d");
        const auto reply = deleteRequest(*dave, attributes, to);
        QVERIFY(reply);
        QCOMPARE(reply->attributeValue(u"type"), QStringLiteral("error"));
        const sorvo::XmlElement *error = reply->firstChildElement(u"error");
        QVERIFY2(error && error->firstChildElement(condition), qPrintable(describe(reply)));
        // A refused request must leave no record. The empty list is a fair test because dave has
        // no part in a successful deletion in this class.
        QVERIFY(syncList(*dave).isEmpty());
        // For the row addressed to another account, dave's list alone would prove little, so erin
        // signs in to show that nothing was recorded on her side either.
        if (!to.isEmpty()) {
            auto erin = signIn("erin", "check");
            QVERIFY(!syncList(*erin).contains(QStringLiteral("alice@localhost")));
        }
    }

    // Push.

    void push_data()
    {
        // The outcome is either "result" or the name of the error condition, and push() branches
        // on it.
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("to"); // empty: no address, as the client sends it
        QTest::addColumn<QString>("outcome");
        const QString reg = QStringLiteral("<register xmlns='urn:varnel:push:0'>%1</register>");
        const QString sync = QStringLiteral("<sync xmlns='urn:varnel:push:0'>%1</sync>");
        // The version is optional: this row sends one, the next leaves it out, and both are
        // accepted.
        QTest::newRow("registration") << reg.arg("<token>tok-1</token><platform>unknown</platform><sandbox>false"
                                                 "</sandbox><version>1.2+3</version>")
                                      << ""
                                      << "result";
        QTest::newRow("registration to the own bare JID")
            << reg.arg("<token>tok-1</token><platform>unknown</platform><sandbox>true</sandbox>") << "alice@localhost"
            << "result";
        QTest::newRow("registration without a token")
            << reg.arg("<token></token><platform>unknown</platform><sandbox>true</sandbox>") << ""
            << "bad-request";
        QTest::newRow("sandbox neither true nor false")
            << reg.arg("<token>t</token><platform>unknown</platform><sandbox>maybe</sandbox>") << ""
            << "bad-request";
        QTest::newRow("registration for another account")
            << reg.arg("<token>t</token><platform>unknown</platform><sandbox>true</sandbox>") << "bob@localhost"
            << "service-unavailable";
        QTest::newRow("read sync") << sync.arg("<read jid='bob@localhost' badge='3'/>") << ""
                                   << "result";
        // Unlike a conversation id in a deletion request, which may carry a resource, the JID of a
        // read must be bare.
        QTest::newRow("read sync with a full JID") << sync.arg("<read jid='bob@localhost/desk' badge='3'/>") << ""
                                                   << "bad-request";
        QTest::newRow("read sync badge not a number") << sync.arg("<read jid='bob@localhost' badge='x'/>") << ""
                                                      << "bad-request";
        // Together with the accepted badge of 3, this shows that there is an upper limit without
        // pinning where it lies.
        QTest::newRow("read sync badge out of range") << sync.arg("<read jid='bob@localhost' badge='10000'/>") << ""
                                                      << "bad-request";
        QTest::newRow("read sync without read") << sync.arg("") << ""
                                                << "bad-request";
    }

    void push()
    {
        QFETCH(QString, payload);
        QFETCH(QString, to);
        QFETCH(QString, outcome);
        auto alice = signIn("alice", "push");
        const QString id = RawXmppSession::newId();
        // Leaves the attribute out altogether instead of sending an empty one. In XMPP the server
        // handles an IQ without an address on behalf of the sender's own account.
        const QString address = to.isEmpty() ? QString() : QStringLiteral(" to='%1'").arg(to);
        const auto reply =
            alice->request(QStringLiteral("<iq type='set' id='%1'%2>%3</iq>").arg(id, address, payload), id);
        QVERIFY(reply);
        if (outcome == QLatin1String("result")) {
            QCOMPARE(reply->attributeValue(u"type"), QStringLiteral("result"));
        } else {
            QCOMPARE(reply->attributeValue(u"type"), QStringLiteral("error"));
            // Looks for the condition as a child of the error element, so for "bad-request" the
            // path is error/bad-request.
            QVERIFY2(reply->selectFirst(QStringLiteral("error/") + outcome), qPrintable(describe(reply)));
        }
    }

    // The administration service against the server.

    void ordinaryUserIsRefused()
    {
        auto bob = signIn("bob", "admin-try");
        // rawIq() captures a plain pointer to the session. The session is declared before the
        // service, here and in the tests below, so that it is destroyed after it.
        XmppAdminService admin(bob->bareJid(), bob->rawIq());
        // A refusal counts as an answer here: the check yields false, while the listing calls
        // below report the server's error text.
        const Outcome<bool> isAdmin = run(admin.checkIsAdmin());
        QCOMPARE(isAdmin.value, false);
        const Outcome<QList<AdminUserRow>> users = run(admin.listUsers({}));
        QCOMPARE(users.adminError, QStringLiteral("You don't have permission to execute this command"));
        const Outcome<QList<AdminOnlineSession>> sessions = run(admin.listOnlineSessions());
        QCOMPARE(sessions.adminError, QStringLiteral("You don't have permission to execute this command"));
        const Outcome<Done> added = run(admin.addUser(QStringLiteral("mallory"), QStringLiteral("x")));
        QVERIFY(added.adminError);
        // The error alone doesn't prove that nothing happened, so a real administrator lists the
        // accounts and looks for the refused name.
        auto adminSession = signIn("admin", "check");
        XmppAdminService realAdmin(adminSession->bareJid(), adminSession->rawIq());
        const Outcome<QList<AdminUserRow>> after = run(realAdmin.listUsers({}));
        QVERIFY(after.value);
        for (const AdminUserRow &row : *after.value)
            QVERIFY(row.username != QLatin1String("mallory"));
    }

    void adminListsAddsAndDeletesUsers()
    {
        auto session = signIn("admin", "console");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        QCOMPARE(run(admin.checkIsAdmin()).value, true);

        // The argument names the JIDs to be shown as online. Alice has no session in this test,
        // yet her row below is expected with true in that place and bob's with false.
        const Outcome<QList<AdminUserRow>> users = run(admin.listUsers({"alice@localhost"}));
        QVERIFY2(users.value, qPrintable(users.adminError.value_or(QString())));
        QStringList names;
        for (const AdminUserRow &row : *users.value)
            names.append(row.username);
        // Compares the complete list in alphabetical order, so a test that leaves an extra account
        // behind must not run before this one.
        QCOMPARE(names, (QStringList{"admin", "alice", "bob", "carl", "dave", "erin", "fred"}));
        QCOMPARE(users.value->at(1), (AdminUserRow{"alice", "alice@localhost", true, false}));
        QCOMPARE(users.value->at(2), (AdminUserRow{"bob", "bob@localhost", false, false}));

        // An empty adminError means success. The password follows the rule of signIn(), which the
        // next step uses to show that the account works.
        QCOMPARE(run(admin.addUser(QStringLiteral("gina"), QStringLiteral("pw-gina"))).adminError, std::nullopt);
        auto gina = signIn("gina", "new");
        QVERIFY2(!gina->fullJid().isEmpty(), qPrintable(gina->error()));
        // The server reports this failure as a completed command with an error note.
        QCOMPARE(run(admin.addUser(QStringLiteral("gina"), QStringLiteral("other"))).adminError,
                 QStringLiteral("Account already exists"));

        QCOMPARE(run(admin.deleteUsers({QStringLiteral("gina@localhost")})).adminError, std::nullopt);
        const Outcome<QList<AdminUserRow>> afterDelete = run(admin.listUsers({}));
        QVERIFY(afterDelete.value);
        // Back to the seven accounts of initTestCase: gina made it eight and her deletion takes
        // one away.
        QCOMPARE(afterDelete.value->size(), 7);
        RawXmppSession again;
        // Signs in directly instead of through signIn(), since a refusal is the expected result
        // and the return value is what counts.
        QVERIFY(!again.signIn(server_.httpPort(), server_.domain(), "gina", "pw-gina", "again"));
    }

    void adminListsOnlineSessions()
    {
        auto session = signIn("admin", "sessions");
        auto alice = signIn("alice", "online");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        const Outcome<QList<AdminOnlineSession>> online = run(admin.listOnlineSessions());
        QVERIFY2(online.value, qPrintable(online.adminError.value_or(QString())));
        QStringList users;
        for (const AdminOnlineSession &entry : *online.value)
            users.append(entry.user);
        // Asks for membership and sorted order rather than an exact list, so further sessions on
        // the server don't upset the test.
        QVERIFY2(users.contains("admin") && users.contains("alice"), qPrintable(users.join(',')));
        QVERIFY(std::is_sorted(users.begin(), users.end()));
    }

    void disabledUserCannotSignIn()
    {
        auto session = signIn("admin", "disable");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        QCOMPARE(run(admin.disableUser(QStringLiteral("dave@localhost"))).value, QStringLiteral("User disabled"));

        // A plain session is used because the refusal is wanted and its SASL condition is read
        // from the object. That condition is what tells a disabled account from a wrong password.
        RawXmppSession refused;
        QVERIFY(!refused.signIn(server_.httpPort(), server_.domain(), "dave", "pw-dave", "r"));
        QCOMPARE(refused.saslFailure(), QStringLiteral("account-disabled"));
        const Outcome<QList<AdminUserRow>> users = run(admin.listUsers({"dave@localhost"}));
        QVERIFY(users.value);
        const auto dave = std::find_if(users.value->begin(), users.value->end(),
                                       [](const AdminUserRow &row) { return row.username == QLatin1String("dave"); });
        QVERIFY(dave != users.value->end());
        QVERIFY(dave->disabled);
        // Dave was passed to listUsers as online, but the row of a disabled user is expected to
        // show him offline all the same.
        QVERIFY(!dave->online);

        QCOMPARE(run(admin.enableUser(QStringLiteral("dave@localhost"))).value, QStringLiteral("User enabled"));
        auto back = signIn("dave", "back");
        QVERIFY2(!back->fullJid().isEmpty(), qPrintable(back->error()));

        // Disabling checks that the account exists, and the error names the JID it was given.
        QCOMPARE(run(admin.disableUser(QStringLiteral("nobody@localhost"))).adminError,
                 QStringLiteral("No such user: nobody@localhost"));
    }

    // The server drops a deleted account's stores, the ban among them: a new account of the
    // same name starts enabled.
    void aDeletedAccountTakesItsBanWithIt()
    {
        auto session = signIn("admin", "reban");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        QCOMPARE(run(admin.addUser(QStringLiteral("ivy"), QStringLiteral("pw-ivy"))).adminError, std::nullopt);
        // The ban has to be in place before the account goes, or the new account would start
        // enabled without proving anything.
        QCOMPARE(run(admin.disableUser(QStringLiteral("ivy@localhost"))).adminError, std::nullopt);
        QCOMPARE(run(admin.deleteUsers({QStringLiteral("ivy@localhost")})).adminError, std::nullopt);
        QCOMPARE(run(admin.addUser(QStringLiteral("ivy"), QStringLiteral("pw-ivy"))).adminError, std::nullopt);
        const Outcome<QList<AdminUserRow>> users = run(admin.listUsers({}));
        QVERIFY(users.value);
        // Matches the whole row: offline, as no online JIDs were passed, and not disabled. The
        // sign-in below then shows that the server agrees with the list.
        QVERIFY(users.value->contains(AdminUserRow{"ivy", "ivy@localhost", false, false}));
        auto ivy = signIn("ivy", "again");
        QVERIFY2(!ivy->fullJid().isEmpty(), qPrintable(ivy->error()));
    }

    void endUserSessionClosesIt()
    {
        auto session = signIn("admin", "end");
        auto erin1 = signIn("erin", "one");
        auto erin2 = signIn("erin", "two");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        // A full JID ends that one resource. Erin's second session is checked after the first has
        // closed, so an ending that hit both would have had time to show.
        QCOMPARE(run(admin.endUserSession(QStringLiteral("erin@localhost/one"))).value,
                 QStringLiteral("Ended 1 session(s)"));
        QVERIFY(RawXmppSession::waitFor([&] { return erin1->isClosed(); }));
        QVERIFY(!erin2->isClosed());
        // A bare JID addresses the account's remaining sessions. The count is 1 because "one" is
        // already gone and "two" is left.
        QCOMPARE(run(admin.endUserSession(QStringLiteral("erin@localhost"))).value,
                 QStringLiteral("Ended 1 session(s)"));
        QVERIFY(RawXmppSession::waitFor([&] { return erin2->isClosed(); }));
    }

    void inviteRequestsAndInvites()
    {
        auto session = signIn("admin", "invites");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        const Outcome<QList<AdminInviteRequest>> pending = run(admin.listInviteRequests());
        QVERIFY2(pending.value, qPrintable(pending.adminError.value_or(QString())));
        // Yan comes first although zoe is seeded first. Yan is ahead both by time and by address,
        // so this doesn't tell which of the two decides the order.
        QCOMPARE(*pending.value,
                 (QList<AdminInviteRequest>{{"yan@mail.example", QDateTime::fromSecsSinceEpoch(1600000000)},
                                            {"zoe@mail.example", QDateTime::fromSecsSinceEpoch(1700000000)}}));
        QCOMPARE(run(admin.deleteInviteRequest(QStringLiteral("yan@mail.example"))).adminError, std::nullopt);
        QCOMPARE(run(admin.listInviteRequests()).value->size(), 1);
        // Deleting the same request again is an error rather than a silent success. The seeds are
        // set once at server start, so yan's request is gone for any later test.
        QCOMPARE(run(admin.deleteInviteRequest(QStringLiteral("yan@mail.example"))).adminError,
                 QStringLiteral("No such invite request: yan@mail.example"));

        const Outcome<QString> link = run(admin.createInvite());
        // Compares just the fixed start of the link, because the token after preauth= is made by
        // the server.
        QVERIFY2(link.value && link.value->startsWith(QStringLiteral("xmpp:localhost?register;preauth=")),
                 qPrintable(link.value.value_or(link.adminError.value_or(QString()))));
    }

    void serverSoftwareCommands()
    {
        auto session = signIn("admin", "modules");
        XmppAdminService admin(session->bareJid(), session->rawIq());
        const Outcome<QStringList> modules = run(admin.listModules());
        QVERIFY2(modules.value, qPrintable(modules.adminError.value_or(QString())));
        QVERIFY2(modules.value->contains(QStringLiteral("varnel_admin")), qPrintable(modules.value->join(',')));
        QVERIFY(std::is_sorted(modules.value->begin(), modules.value->end()));
        // Sets the password fred already has, so signIn("fred", ...) keeps working whatever test
        // runs after this one.
        const Outcome<QString> reset =
            run(admin.resetPassword(QStringLiteral("fred@localhost"), QStringLiteral("pw-fred")));
        QCOMPARE(reset.value, QStringLiteral("Password successfully changed"));
    }
};

// Runs the tests under a QCoreApplication: the waits need an event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TestServerModules)
#include "test_server_modules.moc"

// sorvo-tool login against a throwaway Prosody over wss: SCRAM-SHA-1 on the default host,
// SCRAM-SHA-256 on a host that stores SHA-256 hashes, PLAIN where SCRAM is switched off,
// ANONYMOUS on an anonymous host, a wrong password, the bound resource, a software-version IQ
// round trip, the account's own answer from its bound JID, and two tool processes exchanging a
// chat message.
#include "support/server_available.h"
#include "support/test_paths.h"
#include "test_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace varnel::test;

namespace {

// The blank has to survive the environment and the login unchanged. The text is also distinctive
// enough to search for in the tool's error output.
const QString kPassword = QStringLiteral("s3cret pass");

// An exit code of -1 stands for a run that crashed or was killed, so it cannot pass for a real
// result of the tool. lines holds standard output without empty lines, errors holds standard
// error.
struct ToolRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

} // namespace

// One server is started in initTestCase() and shared by all tests, while each login runs in a tool
// process of its own. Tests read the tool's standard output line by line.
class TestLoginServer : public QObject {
    Q_OBJECT

    TestServer server_;

    // Starts the tool without waiting for it. A null secret means no password variable at all,
    // while an empty but non-null one would set it to nothing. The caller must hand the process to
    // finish().
    QProcess *startTool(const QStringList &arguments, const QString &secret)
    {
        auto *tool = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes a value inherited from the caller's environment, which would otherwise stand in
        // for the missing password.
        env.remove(QStringLiteral("SORVO_PASSWORD"));
        if (!secret.isNull())
            env.insert(QStringLiteral("SORVO_PASSWORD"), secret);
        tool->setProcessEnvironment(env);
        // The common options for address and certificate come first, then those of the test. The
        // password travels through the environment and so does not appear among the arguments.
        tool->start(varnel::test::binaryPath(u"/bin/sorvo-tool"),
                    QStringList{QStringLiteral("login"), QStringLiteral("--url"), server_.webSocketUrl(true).toString(),
                                QStringLiteral("--ca"), server_.caCertificatePath()} +
                        arguments);
        return tool;
    }

    // Waits for the tool, collects its output and schedules the process object for deletion, so
    // the pointer must not be used afterwards.
    static ToolRun finish(QProcess *tool, int timeoutMs = 30000)
    {
        ToolRun run;
        if (!tool->waitForFinished(timeoutMs))
            tool->kill();
        // After a kill this waits until the process is really gone, so that exit status and output
        // are final. For a process that has already ended it returns at once.
        tool->waitForFinished();
        // A killed tool counts as a crash exit and gives -1.
        run.exitCode = tool->exitStatus() == QProcess::NormalExit ? tool->exitCode() : -1;
        run.lines = QString::fromUtf8(tool->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(tool->readAllStandardError());
        tool->deleteLater();
        return run;
    }

    // Leaving out the secret means kPassword. To run without a password, pass QString()
    // explicitly.
    ToolRun login(const QStringList &arguments, const QString &secret = kPassword)
    {
        return finish(startTool(arguments, secret));
    }

private slots:
    void initTestCase()
    {
        // In Qt Test a skip inside initTestCase() covers all tests of the class.
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options;
        // An empty third field puts the account on the default host, localhost, where the tests
        // address alice and bob.
        options.accounts = {{QStringLiteral("alice"), kPassword, QString()},
                            {QStringLiteral("bob"), kPassword, QString()},
                            {QStringLiteral("carol"), kPassword, QStringLiteral("sha256.localhost")},
                            {QStringLiteral("dave"), kPassword, QStringLiteral("plain.localhost")}};
        // Each extra host carries one setting that changes which login mechanism is available
        // there, so the mechanism is steered from the server side and not by a tool option.
        options.extraHosts = {{QStringLiteral("sha256.localhost"), {QStringLiteral(R"(password_hash = "SHA-256")")}},
                              {QStringLiteral("plain.localhost"),
                               {QStringLiteral(R"(disable_sasl_mechanisms = { "SCRAM-SHA-1", "SCRAM-SHA-256" })")}},
                              {QStringLiteral("anon.localhost"), {QStringLiteral(R"(authentication = "anonymous")")}}};
        // A failure here keeps the remaining tests from running against a server that is not
        // there.
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void signsInWithEachMechanism_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("mechanism");
        // Empty when the bound address cannot be known beforehand, as for the anonymous row.
        QTest::addColumn<QString>("boundPrefix");
        QTest::newRow("SCRAM-SHA-1 on the default host") << "alice@localhost" << kPassword << "SCRAM-SHA-1"
                                                         << "alice@localhost/";
        QTest::newRow("SCRAM-SHA-256 where SHA-256 hashes are stored")
            << "carol@sha256.localhost" << kPassword << "SCRAM-SHA-256"
            << "carol@sha256.localhost/";
        QTest::newRow("PLAIN when SCRAM is not offered") << "dave@plain.localhost" << kPassword << "PLAIN"
                                                         << "dave@plain.localhost/";
        // The null secret leaves the variable unset, and the JID is a domain alone.
        QTest::newRow("ANONYMOUS for a JID without a node") << "anon.localhost" << QString() << "ANONYMOUS"
                                                            << "";
    }

    void signsInWithEachMechanism()
    {
        QFETCH(QString, jid);
        QFETCH(QString, secret);
        QFETCH(QString, mechanism);
        QFETCH(QString, boundPrefix);
        const ToolRun run = login({QStringLiteral("--jid"), jid}, secret);
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join('\n') + '\n' + run.errors));
        // value() gives an empty string when the line is missing, so short output fails the
        // comparison instead of reading past the end. The checks fix the order: mechanism, bound
        // address, streamNegotiated.
        QCOMPARE(run.lines.value(0), QStringLiteral("mechanism ") + mechanism);
        const QString bound = run.lines.value(1);
        QVERIFY2(bound.startsWith(QStringLiteral("bound ")), qPrintable(bound));
        if (!boundPrefix.isEmpty()) {
            // mid(6) cuts off "bound ", which is six characters long. The prefix ends with a slash
            // because the resource after it is not fixed by the test.
            QVERIFY2(bound.mid(6).startsWith(boundPrefix), qPrintable(bound));
        } else {
            // The server names the anonymous account: a node of its own on the anonymous host.
            QVERIFY2(bound.contains(QStringLiteral("@anon.localhost/")), qPrintable(bound));
        }
        QCOMPARE(run.lines.value(2), QStringLiteral("streamNegotiated"));
        // The password must not leak into the diagnostics; on runs without one this still holds.
        QVERIFY(!run.errors.contains(kPassword));
    }

    void wrongPasswordIsAFailedAuthentication()
    {
        const ToolRun run =
            login({QStringLiteral("--jid"), QStringLiteral("alice@localhost")}, QStringLiteral("wrong"));
        QCOMPARE(run.exitCode, 1);
        const QStringList failures = run.lines.filter(QStringLiteral("failedAuthentication"));
        // Must come before last(), which needs a non-empty list.
        QVERIFY2(!failures.isEmpty(), qPrintable(run.lines.join('\n')));
        // Nothing may follow the failure, so a login that went on after being refused would be
        // caught here.
        QVERIFY2(run.lines.last().startsWith(QStringLiteral("failedAuthentication")), qPrintable(run.lines.join('\n')));
        QVERIFY(!run.lines.contains(QStringLiteral("streamNegotiated")));
    }

    void missingPasswordDoesNotFallBackToAnonymous()
    {
        // The JID has a node but the secret is null. Anonymous login is meant for a JID without a
        // node, so the tool has to fail rather than sign in as somebody else.
        const ToolRun run = login({QStringLiteral("--jid"), QStringLiteral("alice@localhost")}, QString());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.lines.contains(QStringLiteral("streamNegotiated")));
        QVERIFY(!run.lines.contains(QStringLiteral("mechanism ANONYMOUS")));
        QVERIFY2(!run.lines.filter(QStringLiteral("failedAuthentication")).isEmpty(), qPrintable(run.lines.join('\n')));
    }

    void bindsTheRequestedResource()
    {
        const ToolRun run = login({QStringLiteral("--jid"), QStringLiteral("alice@localhost"),
                                   QStringLiteral("--resource"), QStringLiteral("desk")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join('\n') + '\n' + run.errors));
        // contains() on a list compares whole entries, so a resource altered or extended by the
        // server would not match.
        QVERIFY2(run.lines.contains(QStringLiteral("bound alice@localhost/desk")), qPrintable(run.lines.join('\n')));
    }

    void versionRoundTrip()
    {
        const ToolRun run = login({QStringLiteral("--jid"), QStringLiteral("alice@localhost"),
                                   QStringLiteral("--iq-version"), QStringLiteral("localhost")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join('\n') + '\n' + run.errors));
        // filter() matches anywhere in a line, hence the check below that exactly one line was
        // found and that it begins as expected.
        const QStringList version = run.lines.filter(QStringLiteral("version "));
        QCOMPARE(version.size(), 1);
        QVERIFY2(version.first().startsWith(QStringLiteral("version Prosody ")), qPrintable(version.first()));
    }

    // A request without "to" is answered for the account itself, from its bare JID: for an
    // anonymous account that is the node the server assigned at bind, which the client must
    // take as its own.
    void accountAnswersFromItsBoundJid_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("account");
        // Signing in as alice gives "registered", the anonymous host gives "anonymous", so the two
        // rows differ in the answer and not just in the login.
        QTest::newRow("registered account") << "alice@localhost" << kPassword << "account registered";
        QTest::newRow("anonymous account") << "anon.localhost" << QString() << "account anonymous";
    }

    void accountAnswersFromItsBoundJid()
    {
        QFETCH(QString, jid);
        QFETCH(QString, secret);
        QFETCH(QString, account);
        const ToolRun run = login({QStringLiteral("--jid"), jid, QStringLiteral("--iq-account")}, secret);
        QVERIFY2(run.exitCode == 0, qPrintable(run.lines.join('\n') + '\n' + run.errors));
        // An answer that the client did not accept as coming from its own account would leave this
        // line out of the output.
        QVERIFY2(run.lines.contains(account), qPrintable(run.lines.join('\n')));
    }

    void twoClientsExchangeAMessage()
    {
        // The listener has to be running before the sender starts, since the message is expected
        // on its output.
        QProcess *listener =
            startTool({QStringLiteral("--jid"), QStringLiteral("alice@localhost"), QStringLiteral("--resource"),
                       QStringLiteral("listen"), QStringLiteral("--listen"), QStringLiteral("8")},
                      kPassword);
        QString seen;
        // The condition is evaluated again and again, and each read takes the output out of the
        // process. Adding to seen keeps earlier pieces, so "listening" is found even when it
        // arrives in two parts.
        QTRY_VERIFY_WITH_TIMEOUT(
            (seen += QString::fromUtf8(listener->readAllStandardOutput())).contains(QStringLiteral("listening")),
            20000);
        // The angle brackets, ampersand and quotes need escaping in XML and the check mark takes
        // several bytes in UTF-8, so an error in either step would change the text.
        const QString text = QStringLiteral("hello <alice> & \"friends\" ✓");
        // The recipient is a bare JID, so the server picks the resource, and the listener is
        // alice's session at that moment.
        const ToolRun sender = login({QStringLiteral("--jid"), QStringLiteral("bob@localhost"),
                                      QStringLiteral("--send"), QStringLiteral("alice@localhost"), text});
        QVERIFY2(sender.exitCode == 0, qPrintable(sender.lines.join('\n') + '\n' + sender.errors));
        // Waits for the listener to end by itself; a timeout would kill it and the exit code would
        // be -1.
        const ToolRun listened = finish(listener);
        QCOMPARE(listened.exitCode, 0);
        // The earlier reads may have stopped in the middle of a line, so the rest is appended
        // without a separator before splitting again.
        const QStringList all = (seen + listened.lines.join('\n')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList messages = all.filter(QStringLiteral("message "));
        // One message sent must appear once, neither lost nor repeated.
        QCOMPARE(messages.size(), 1);
        // The sender shows up with a full JID whose resource is not known here, so the comparison
        // stops at the slash.
        QVERIFY2(messages.first().startsWith(QStringLiteral("message bob@localhost/")), qPrintable(messages.first()));
        QVERIFY2(messages.first().endsWith(QLatin1Char(' ') + text), qPrintable(messages.first()));
    }
};

QTEST_GUILESS_MAIN(TestLoginServer)
#include "test_login_server.moc"

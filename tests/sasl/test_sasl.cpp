/*
 * Exercises client-side SASL: picking a mechanism from the offered names, preparing the
 * credentials, producing the PLAIN, ANONYMOUS and SCRAM messages, and checking the server's
 * signature. The path under test starts with choose(), which asks two callbacks for credentials
 * and security flags and returns a mechanism. After that come process() for the first client
 * message, challenge() for the reply to the server and verifySuccess() for the final data, in that
 * order. SASL and its mechanism work on the caller's SaslClientState, whose credentials and
 * scratch maps the tests read to see what a step left behind. A few tests skip the exchange and
 * call the SCRAM parser, the hash function or the base64 decoder directly.
 */
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/jid/jabber_id.h"
#include "sorvo/sasl/byte_strings.h"
#include "sorvo/sasl/sasl.h"
#include "sorvo/sasl/scram.h"
#include "sorvo/stringprep/string_preparation.h"

#include <QTest>

using namespace sorvo;

using Credentials = QMap<QString, QString>;
// The alias is needed here: the comma in QMap<QString, QString> would split the macro's argument
// in two. The declarations let QTest store both types in data columns and QFETCH read them back.
Q_DECLARE_METATYPE(Credentials)
Q_DECLARE_METATYPE(sorvo::ServerSignatureCheck)

namespace {

const QString kScramSha1 = QStringLiteral("SCRAM-SHA-1");
const QString kScramSha256 = QStringLiteral("SCRAM-SHA-256");
const QString kScramSha384 = QStringLiteral("SCRAM-SHA-384");
const QString kScramSha512 = QStringLiteral("SCRAM-SHA-512");
const QString kPlain = QStringLiteral("PLAIN");
const QString kAnonymous = QStringLiteral("ANONYMOUS");

// The security callback the stream feature installs by default: one flag per name.
QMap<QString, bool> allOptions(const QStringList &names)
{
    QMap<QString, bool> flags;
    for (const QString &name : names)
        flags.insert(name, true);
    return flags;
}

// Answers with the same map whatever names are asked for. A missing required name therefore
// reaches choose() as it is, which is how the MISSING_CREDENTIAL rows work, and extra names such
// as "email" reach it too.
SASL::CredentialsCallback fixedCredentials(const Credentials &credentials)
{
    // The map is captured by value because callers pass temporaries, which are gone before the
    // callback would otherwise read them.
    return [credentials](const QStringList &, const QStringList &) { return credentials; };
}

// The user name and password of the RFC 5802 and RFC 7677 examples, so the published messages can
// be compared byte for byte.
Credentials userPencil()
{
    return {{QStringLiteral("username"), QStringLiteral("user")},
            {QStringLiteral("password"), QStringLiteral("pencil")}};
}

SaslClientState stateFor(const QString &jid)
{
    SaslClientState state;
    state.requestedJid = JabberID(jid);
    return state;
}

// Runs a SCRAM exchange up to the client-first message with a fixed client nonce.
std::shared_ptr<Mechanism> startScram(SaslClientState &state, const QString &mechanism, const QByteArray &cnonce,
                                      const Credentials &credentials = userPencil())
{
    // This SASL object is destroyed on return while the mechanism lives on and keeps working with
    // the state. The caller must therefore keep the state alive as long as it uses the returned
    // mechanism.
    SASL sasl(state, [cnonce] { return cnonce; });
    auto chosen = sasl.choose({mechanism}, fixedCredentials(credentials), allOptions);
    // The first message is discarded, but the call is needed: it stores the client nonce in the
    // scratch map, and challenge() later tests the server's nonce against it.
    chosen->process();
    return chosen;
}

// verifySuccess() takes the success data as base64 text, so the readable "v=..." strings in the
// tests are wrapped with this first.
QString base64(const QByteArray &text)
{
    return bytes::btoa(text);
}

} // namespace

// QTest runs the private slots in the order they are declared and calls a slot once for each row
// that the slot with the same name plus "_data" has added. The test slots build their own
// SaslClientState, so no result depends on an earlier test or row.
class TestSasl : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void chooseAsksForTheMechanismsCredentials();
    void credentialsArePrepared_data();
    void credentialsArePrepared();
    void stringprepFailurePassesThrough_data();
    void stringprepFailurePassesThrough();
    void plainMessage_data();
    void plainMessage();
    void unimplementedChallenge_data();
    void unimplementedChallenge();
    void scramKnownAnswers_data();
    void scramKnownAnswers();
    void scramClientFirst();
    void serverFirstRefused_data();
    void serverFirstRefused();
    void iterationBounds_data();
    void iterationBounds();
    void nonceMismatchEmptiesScratch_data();
    void nonceMismatchEmptiesScratch();
    void serverSignature_data();
    void serverSignature();
    void successWithoutExchangeFails();
    void randomNonces();
    void unknownHash();
    void strictBase64_data();
    void strictBase64();
};

// ---------------------------------------------------------------------------------------------
// Choosing

void TestSasl::choice_data()
{
    // A row fills either "chosen" or the three error columns. "errorMechanism" stays empty for
    // NO_MECHANISM, as no single mechanism is to blame there.
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("jid");
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QString>("chosen");    // empty when choose throws
    QTest::addColumn<QString>("errorCode"); // SASLException code
    QTest::addColumn<QString>("errorMechanism");
    QTest::addColumn<QString>("errorMessage");

    const Credentials full = userPencil();
    const Credentials noPassword{{QStringLiteral("username"), QStringLiteral("user")}};
    const QString account = QStringLiteral("user@example.com");

    // Unknown names in the offer are skipped and do not make the choice fail. The order of the
    // offer does not count either: PLAIN comes first here and still loses.
    QTest::newRow("PLAIN, SCRAM-SHA-256 and an unknown name: SCRAM-SHA-256")
        << QStringList{kPlain, kScramSha256, QStringLiteral("X-OAUTH2")} << account << full << kScramSha256 << ""
        << ""
        << "";
    // The ranking does not follow hash strength. Together with the next rows it is SHA-1, SHA-512,
    // SHA-384, SHA-256, PLAIN, ANONYMOUS, so sorting by digest size would break this row.
    QTest::newRow("SCRAM-SHA-1 ranks above SCRAM-SHA-512")
        << QStringList{kScramSha512, kScramSha1} << account << full << kScramSha1 << ""
        << ""
        << "";
    QTest::newRow("every mechanism offered: SCRAM-SHA-1")
        << QStringList{kAnonymous, kPlain, kScramSha256, kScramSha384, kScramSha512, kScramSha1} << account << full
        << kScramSha1 << ""
        << ""
        << "";
    QTest::newRow("SHA-512 above SHA-384 above SHA-256")
        << QStringList{kScramSha256, kScramSha384, kScramSha512} << account << full << kScramSha512 << ""
        << ""
        << "";
    QTest::newRow("SHA-384 above SHA-256")
        << QStringList{kScramSha256, kScramSha384} << account << full << kScramSha384 << ""
        << ""
        << "";
    // The JID has no node, so ANONYMOUS is a real candidate here. With a node it would be ruled
    // out beforehand and the row would say nothing about the ranking.
    QTest::newRow("PLAIN above ANONYMOUS")
        << QStringList{kAnonymous, kPlain} << QStringLiteral("example.com") << full << kPlain << ""
        << ""
        << "";
    QTest::newRow("PLAIN whatever the security flags say") << QStringList{kPlain} << account << full << kPlain << ""
                                                           << ""
                                                           << "";
    QTest::newRow("names are case-sensitive") << QStringList{QStringLiteral("scram-sha-1")} << account << full << ""
                                              << "NO_MECHANISM"
                                              << ""
                                              << "No appropriate SASL mechanism was found";
    QTest::newRow("only unknown names: NO_MECHANISM")
        << QStringList{QStringLiteral("GSSAPI"), QStringLiteral("EXTERNAL")} << account << full << ""
        << "NO_MECHANISM"
        << ""
        << "No appropriate SASL mechanism was found";
    QTest::newRow("nothing offered: NO_MECHANISM") << QStringList{} << account << full << ""
                                                   << "NO_MECHANISM"
                                                   << ""
                                                   << "No appropriate SASL mechanism was found";
    // The mechanism is picked from the offered names before the credentials are looked at.
    // SCRAM-SHA-1 wins, its password is missing, and the error is final; trying PLAIN next would
    // quietly move the user to a weaker mechanism.
    QTest::newRow("best lacks password: no fallback to PLAIN")
        << QStringList{kScramSha1, kPlain} << account << noPassword << ""
        << "MISSING_CREDENTIAL" << kScramSha1 << "Missing credential \"password\" required for SCRAM-SHA-1 mechanism";
    // Both credentials are missing, and the error names the first in the required list, which is
    // username and then password.
    QTest::newRow("required names are checked in order, username first")
        << QStringList{kPlain} << account << Credentials{} << ""
        << "MISSING_CREDENTIAL" << kPlain << "Missing credential \"username\" required for PLAIN mechanism";
    // A node JID without a password must not end up signed in anonymously.
    QTest::newRow("ANONYMOUS refused for a JID with a node")
        << QStringList{kAnonymous} << account << Credentials{} << ""
        << "NO_MECHANISM"
        << ""
        << "No appropriate SASL mechanism was found";
    // PLAIN ranks higher and is picked, so the error is about its password. ANONYMOUS is not used
    // as a way out.
    QTest::newRow("no password, PLAIN and ANONYMOUS offered, node JID: PLAIN's credential fails")
        << QStringList{kPlain, kAnonymous} << account << noPassword << ""
        << "MISSING_CREDENTIAL" << kPlain << "Missing credential \"password\" required for PLAIN mechanism";
    QTest::newRow("ANONYMOUS for a JID without a node")
        << QStringList{kAnonymous} << QStringLiteral("example.com") << Credentials{} << kAnonymous << ""
        << ""
        << "";
    // The empty string makes choice() leave requestedJid unset. An unknown JID is treated like one
    // with a node, not like a bare domain.
    QTest::newRow("ANONYMOUS refused without a requested JID")
        << QStringList{kAnonymous} << QString() << Credentials{} << ""
        << "NO_MECHANISM"
        << ""
        << "No appropriate SASL mechanism was found";
}

void TestSasl::choice()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, jid);
    QFETCH(Credentials, credentials);
    QFETCH(QString, chosen);
    QFETCH(QString, errorCode);
    QFETCH(QString, errorMechanism);
    QFETCH(QString, errorMessage);

    SaslClientState state;
    // JabberID is not built from an empty string, so the state keeps its requested JID unset,
    // which differs from having a JID without a node.
    if (!jid.isEmpty())
        state.requestedJid = JabberID(jid);
    SASL sasl(state);
    // The flags are deliberately false: only the names reach the mechanism.
    auto security = [](const QStringList &names) {
        QMap<QString, bool> flags;
        for (const QString &name : names)
            flags.insert(name, false);
        return flags;
    };
    // Both outcomes are checked against the same row. If choose() returns, the row must have no
    // error code; if it throws, the row must have one. Neither a missing nor an unexpected
    // exception can pass unnoticed.
    try {
        auto mechanism = sasl.choose(offered, fixedCredentials(credentials), security);
        QVERIFY2(errorCode.isEmpty(), "choose should have thrown");
        // For error rows this line is not reached, because a failed QVERIFY2 returns from the test
        // function.
        QCOMPARE(mechanism->name(), chosen);
    } catch (const SASLException &e) {
        QVERIFY2(!errorCode.isEmpty(), qPrintable(e.toString()));
        QCOMPARE(e.code(), errorCode);
        QCOMPARE(e.mechanism(), errorMechanism);
        QCOMPARE(e.message(), errorMessage);
    }
}

// Records the name lists that choose() hands to the two callbacks. An application may use them to
// decide what to ask the user for, so both their content and their order are pinned down.
void TestSasl::chooseAsksForTheMechanismsCredentials()
{
    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    SASL sasl(state);
    QStringList required, optional, options;
    auto credentials = [&](const QStringList &r, const QStringList &o) {
        required = r;
        optional = o;
        return userPencil();
    };
    auto security = [&](const QStringList &names) {
        options = names;
        return allOptions(names);
    };
    sasl.choose({kScramSha256}, credentials, security);
    // The order matters beyond this comparison: the missing-credential check follows it and
    // reports username before password.
    QCOMPARE(required, (QStringList{"username", "password"}));
    QCOMPARE(optional, QStringList{"authzid"});
    QCOMPARE(options, (QStringList{"encrypted", "unencryptedScram"}));

    sasl.choose({kPlain}, credentials, security);
    // PLAIN asks for other flags than SCRAM: both want "encrypted", but "unencryptedScram" gives
    // way to the two PLAIN names. The list thus comes from the chosen mechanism and is not fixed
    // in choose().
    QCOMPARE(options, (QStringList{"encrypted", "encryptedPlain", "unencryptedPlain"}));

    // A node JID never gets as far as asking for ANONYMOUS's (empty) credentials.
    required = {"untouched"};
    QVERIFY_THROWS_EXCEPTION(SASLException, sasl.choose({kAnonymous}, credentials, security));
    // The marker survives only if the credentials callback was not called. Had ANONYMOUS been
    // picked, the callback would have overwritten it with an empty list.
    QCOMPARE(required, QStringList{"untouched"});
}

void TestSasl::credentialsArePrepared_data()
{
    // The three prepared names are username, password and authzid. "authzid" appears in the
    // expected maps even when it was not given, because the mechanism is set up with an empty one.
    QTest::addColumn<Credentials>("given");
    QTest::addColumn<Credentials>("prepared");

    // The three characters cover the separate SASLprep steps: U+00AD is mapped to nothing, U+00A0
    // becomes an ordinary space, and U+2168, the single-character Roman numeral nine, is split by
    // NFKC into the letters "IX".
    const QString softHyphen = QString(QChar(0x00AD));
    const QString noBreakSpace = QString(QChar(0x00A0));
    const QString romanNine = QString(QChar(0x2168));

    QTest::newRow("soft hyphen dropped from the password")
        << Credentials{{"username", "user"}, {"password", "I" + softHyphen + "X"}}
        << Credentials{{"username", "user"}, {"password", "IX"}, {"authzid", ""}};
    QTest::newRow("non-ASCII space in the user name becomes a space")
        << Credentials{{"username", "us" + noBreakSpace + "er"}, {"password", "pencil"}}
        << Credentials{{"username", "us er"}, {"password", "pencil"}, {"authzid", ""}};
    QTest::newRow("authzid normalised with NFKC")
        << Credentials{{"username", "user"}, {"password", "pencil"}, {"authzid", romanNine}}
        << Credentials{{"username", "user"}, {"password", "pencil"}, {"authzid", "IX"}};
    // The e-mail value holds the same soft hyphen that is dropped from a password, and keeps it.
    // Preparation goes by credential name and does not touch names it does not know.
    QTest::newRow("other credentials pass unchanged")
        << Credentials{{"username", "user"}, {"password", "pencil"}, {"email", "I" + softHyphen + "X"}}
        << Credentials{
               {"username", "user"}, {"password", "pencil"}, {"authzid", ""}, {"email", "I" + softHyphen + "X"}};
    QTest::newRow("empty values stay empty") << Credentials{{"username", ""}, {"password", ""}, {"authzid", ""}}
                                             << Credentials{{"username", ""}, {"password", ""}, {"authzid", ""}};
    // SASLprep does not fold case, unlike the profile for JID nodes. Folding here would make a
    // password with capitals fail to authenticate.
    QTest::newRow("case is kept") << Credentials{{"username", "User"}, {"password", "PeNciL"}}
                                  << Credentials{{"username", "User"}, {"password", "PeNciL"}, {"authzid", ""}};
}

void TestSasl::credentialsArePrepared()
{
    QFETCH(Credentials, given);
    QFETCH(Credentials, prepared);

    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    // These entries show the difference between replacing and merging: after a merge "stale" would
    // still be in the map and the comparison below would fail.
    state.credentials = {{"password", "old"}, {"stale", "x"}};
    SASL sasl(state);
    sasl.choose({kScramSha1}, fixedCredentials(given), allOptions);
    // The whole map is replaced by what the mechanism was set up with.
    QCOMPARE(state.credentials, prepared);
}

void TestSasl::stringprepFailurePassesThrough_data()
{
    QTest::addColumn<QString>("credential");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    // U+0007 is a control character, which SASLprep prohibits. It is refused with an exception and
    // not dropped as the soft hyphen is, since silently changing the password would only surface
    // later as a failed login.
    QTest::newRow("control character in the password") << "password"
                                                       << "pen" + QString(QChar(0x0007)) + "cil"
                                                       << "stringprep contains prohibited";
    QTest::newRow("private use character in the user name") << "username"
                                                            << "us" + QString(QChar(0xE000)) + "er"
                                                            << "stringprep contains prohibited";
    // Stringprep is tied to Unicode 3.2, where U+0221 has no character. It counts as unassigned
    // although later Unicode versions define it, so a check based on current Unicode tables would
    // let it through.
    QTest::newRow("unassigned code point in the authzid")
        << "authzid"
        << "a" + QString(QChar(0x0221)) << "stringprep contains unassigned";
}

void TestSasl::stringprepFailurePassesThrough()
{
    QFETCH(QString, credential);
    QFETCH(QString, value);
    QFETCH(QString, message);

    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    state.credentials = {{"password", "before"}};
    Credentials given = userPencil();
    // insert() replaces the user name or password from userPencil(), or adds the authzid, so
    // exactly one value per row is bad.
    given.insert(credential, value);
    SASL sasl(state);
    try {
        sasl.choose({kScramSha256}, fixedCredentials(given), allOptions);
        QFAIL("choose should have thrown");
    } catch (const SASLException &e) {
        // Callers can then tell a credential with unusable characters from a failed negotiation.
        // This handler comes first so that wrapping the error, or deriving it from SASLException,
        // would fail the test.
        QFAIL(qPrintable("a stringprep failure must not become a SASLException: " + e.toString()));
    } catch (const StringprepException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // The mechanism was not set up: the client's credentials are untouched.
    QCOMPARE(state.credentials, (Credentials{{"password", "before"}}));
}

// ---------------------------------------------------------------------------------------------
// PLAIN and ANONYMOUS

void TestSasl::plainMessage_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QByteArray>("message");

    // The explicit length is needed because the message contains NUL bytes, and the first one
    // would otherwise end the string at once. It counts an empty authzid, NUL, "user" (4), NUL and
    // "pencil" (6): 1 + 4 + 1 + 6 = 12.
    QTest::newRow("no authzid") << "user@example.com" << userPencil() << QByteArray("\0user\0pencil", 12);
    // An authzid equal to the requested JID adds nothing, so it is left out and the message is the
    // same 12 bytes as without one.
    QTest::newRow("authzid of oneself is sent empty")
        << "user@example.com"
        << Credentials{{"username", "user"}, {"password", "pencil"}, {"authzid", "user@example.com"}}
        << QByteArray("\0user\0pencil", 12);
    QTest::newRow("another authzid is kept")
        << "user@example.com"
        << Credentials{{"username", "user"}, {"password", "pencil"}, {"authzid", "admin@example.com"}}
        << QByteArray("admin@example.com\0user\0pencil", 29);
    // The length counts bytes, not characters: the two umlaut-type letters take two bytes each in
    // UTF-8. That gives 1 for the NUL, 7 for the user name, 1 for the NUL and 2 for the password,
    // 11 in all.
    QTest::newRow("non-ASCII as UTF-8") << "user@example.com"
                                        << Credentials{{"username", "j\u00fcrgen"}, {"password", "\u00df"}}
                                        << QByteArray("\0j\xc3\xbcrgen\0\xc3\x9f", 11);
}

void TestSasl::plainMessage()
{
    QFETCH(QString, jid);
    QFETCH(Credentials, credentials);
    QFETCH(QByteArray, message);

    SaslClientState state = stateFor(jid);
    SASL sasl(state);
    auto mechanism = sasl.choose({kPlain}, fixedCredentials(credentials), allOptions);
    QCOMPARE(mechanism->process(), message);
    QVERIFY(!mechanism->hasServerProof());
    // PLAIN has no server signature to compare, so success without data passes. SCRAM answers the
    // same empty data with "missing".
    QCOMPARE(toString(mechanism->verifySuccess(QString())), toString(ServerSignatureCheck::passed));
}

void TestSasl::unimplementedChallenge_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QByteArray>("initial");
    QTest::newRow("PLAIN") << kPlain << "user@example.com" << QByteArray("\0user\0pencil", 12);
    // The domain-only JID is required, as choose() would refuse ANONYMOUS for a JID with a node
    // and the test would not get as far as challenge().
    QTest::newRow("ANONYMOUS") << kAnonymous << "example.com" << QByteArray("Anonymous");
}

void TestSasl::unimplementedChallenge()
{
    QFETCH(QString, mechanism);
    QFETCH(QString, jid);
    QFETCH(QByteArray, initial);

    SaslClientState state = stateFor(jid);
    SASL sasl(state);
    auto chosen = sasl.choose({mechanism}, fixedCredentials(userPencil()), allOptions);
    // The first message still works; the exception belongs to challenge() alone. Both mechanisms
    // finish in one message, so a challenge from the server has no meaning for them.
    QCOMPARE(chosen->process(), initial);
    try {
        chosen->challenge("r=abc");
        QFAIL("challenge should have thrown");
    } catch (const SASLException &e) {
        QCOMPARE(e.code(), QStringLiteral("UNIMPLEMENTED_CHALLENGE"));
        QCOMPARE(e.message(), "Challenge handling is not implemented for mechanism: " + mechanism);
    }
}

// ---------------------------------------------------------------------------------------------
// SCRAM

void TestSasl::scramKnownAnswers_data()
{
    // A row holds a whole exchange: clientFirst comes from process(), serverFirst goes into
    // challenge(), clientFinal is its result, and serverFinal is the success data that must
    // verify.
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("cnonce");
    QTest::addColumn<QByteArray>("clientFirst");
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<QByteArray>("clientFinal");
    QTest::addColumn<QByteArray>("serverFinal");

    // RFC 5802 section 5 and RFC 7677 section 3 as published; the other rows were computed by
    // tests/data/sasl/scram_vectors.py, an independent implementation.
    const QByteArray rfc5802First = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";
    // The "c=biws" in the final messages is base64 for "n,,", the GS2 header at the start of the
    // client-first message. Changing that header changes this attribute, and with it the proof and
    // the signature.
    QTest::newRow("RFC 5802 SHA-1")
        << kScramSha1 << "user"
        << "pencil" << QByteArray("fyko+d2lbbFgONRv9qkxdawL") << QByteArray("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL")
        << rfc5802First
        << QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=")
        << QByteArray("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=");
    QTest::newRow("RFC 7677 SHA-256")
        << kScramSha256 << "user"
        << "pencil" << QByteArray("rOprNGfwEbeRWgbNEkqO") << QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO")
        << QByteArray("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
        << QByteArray("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                      "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=")
        << QByteArray("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    // Same user, nonce, salt and iteration count as the SHA-1 row, so the different proof and
    // signature come from the hash alone.
    QTest::newRow("SHA-384") << kScramSha384 << "user"
                             << "pencil" << QByteArray("fyko+d2lbbFgONRv9qkxdawL")
                             << QByteArray("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL") << rfc5802First
                             << QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,"
                                           "p=Li7dcjjVU4HpzyZzFmCsNODa4T9XAPH4xZf27uunwaH+UyipsNeIYTVmja4F22hy")
                             << QByteArray("v=gXaAxJUpBPi3L1AyxL/+TUi3KtMpXOUnjiP5RQqP1wlsWWkF1HLu84OlIu99lEq9");
    QTest::newRow("SHA-512")
        << kScramSha512 << "user"
        << "pencil" << QByteArray("fyko+d2lbbFgONRv9qkxdawL") << QByteArray("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL")
        << rfc5802First
        << QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,"
                      "p=VdS8LkrURiej1tG6iX+fqCXQfUnBb//d9llXYaH+ylUbDwBUz9geyR9fC4TewskRUM2tlYSalhAT4Aay1Q5dTA==")
        << QByteArray("v=14PAAuavk9hxBEkgB0brDxUhvWu+N16meYk+qxVNFqchR8QPohM09Y4Z6WaTCuX4C6nqMB9KIJTDm6RpSM990g==");
    // The server-first attributes are found by name, not by position. The count of 4097 also shows
    // that the number sent by the server is used in the key derivation and not a fixed 4096.
    QTest::newRow("SHA-512, attributes in the order i, s, r")
        << kScramSha512 << "user"
        << "pencil" << QByteArray("fyko+d2lbbFgONRv9qkxdawL") << QByteArray("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL")
        << QByteArray("i=4097,s=QSXCR+Q6sek8bf92,r=fyko+d2lbbFgONRv9qkxdawLsrv")
        << QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawLsrv,"
                      "p=XZqpCo0XrvC9rDzaB3YkNjKLgjOYLD3IrdxknSuAVk2+8FTcPaB0VFoAcOKkZktnrOwRGJ/KKp8SQ+UQjqn2fA==")
        << QByteArray("v=daDVpmLQSbI0nmIh1Ho1VxA3vYphTyJ6ksEdxZfYdiQ2CrskoKdAO3/TedrnmCnA0cODxpClBrTOspjxK1CbOQ==");
    // The 22 characters decode to the same 16 bytes as the padded salt of the SHA-256 row. Salt
    // parsing is thus more lenient than bytes::atob, which refuses unpadded text, and using atob
    // as it stands would break this row.
    QTest::newRow("SHA-384, salt without its padding")
        << kScramSha384 << "user"
        << "pencil" << QByteArray("rOprNGfwEbeRWgbNEkqO") << QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO")
        << QByteArray("r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ,i=4096")
        << QByteArray("c=biws,r=rOprNGfwEbeRWgbNEkqOxyz,"
                      "p=AKl1vrBLjS3lHTer65vKf7CYB1NV5oV6KOc8E+PIl7lOd13eNACQbqloikCVxnZk")
        << QByteArray("v=nK9QLDdhhF/1ZwM+jHMaS3Fw/Pfpl//j/hKU3S/dUK06PH+ITRdPXtR13sYYg3zj");
    // A comma separates SCRAM attributes and "=" introduces an escape, so in a user name they are
    // sent as "=2C" and "=3D": "a,b=c" becomes "a=2Cb=3Dc". An unescaped comma would end the n
    // attribute after "a".
    QTest::newRow("SHA-256, non-ASCII password as UTF-8, user name escaped")
        << kScramSha256 << "a,b=c"
        << "p\u00e4ssw\u00f6rd\u00df" << QByteArray("rOprNGfwEbeRWgbNEkqO")
        << QByteArray("n,,n=a=2Cb=3Dc,r=rOprNGfwEbeRWgbNEkqO")
        << QByteArray("r=rOprNGfwEbeRWgbNEkqO123,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
        << QByteArray("c=biws,r=rOprNGfwEbeRWgbNEkqO123,p=tOOGeLY4yLLKXuLhWJ9trYK4puEpraXxaNsnbUqnzeU=")
        << QByteArray("v=TRuKJCGud3e0uCfRzUOUDw9CKe0iiVJzQ5DF/q6+9U4=");
}

void TestSasl::scramKnownAnswers()
{
    QFETCH(QString, mechanism);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, cnonce);
    QFETCH(QByteArray, clientFirst);
    QFETCH(QByteArray, serverFirst);
    QFETCH(QByteArray, clientFinal);
    QFETCH(QByteArray, serverFinal);

    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    // The fixed nonce replaces the random one. The proof depends on it, so without this the
    // expected messages could not be written down in advance.
    SASL sasl(state, [cnonce] { return cnonce; });
    auto chosen = sasl.choose({mechanism}, fixedCredentials({{"username", user}, {"password", password}}), allOptions);
    QCOMPARE(chosen->name(), mechanism);
    QVERIFY(chosen->hasServerProof());
    QCOMPARE(chosen->process(), clientFirst);
    QCOMPARE(chosen->challenge(serverFirst), clientFinal);
    // mid(2) cuts off "v=". The scratch map holds the signature as base64 text, put there by
    // challenge(), and verifySuccess() relies on it.
    QCOMPARE(state.scratch.value("server-signature"), serverFinal.mid(2));
    QCOMPARE(toString(chosen->verifySuccess(base64(serverFinal))), toString(ServerSignatureCheck::passed));
}

void TestSasl::scramClientFirst()
{
    // The GS2 header never names an authzid, even when one is set.
    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    SASL sasl(state, [] { return QByteArray("abc"); });
    auto chosen = sasl.choose(
        {kScramSha1}, fixedCredentials({{"username", "user"}, {"password", "p"}, {"authzid", "admin@example.com"}}),
        allOptions);
    QCOMPARE(chosen->process(), QByteArray("n,,n=user,r=abc"));
    QCOMPARE(state.scratch.value("cnonce"), QByteArray("abc"));
    // The bare message leaves out the "n,," header. It is stored because SCRAM's proof and
    // signature cover this exact text together with the server's message.
    QCOMPARE(state.scratch.value("clientFirstMessageBare"), QByteArray("n=user,r=abc"));
}

void TestSasl::serverFirstRefused_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // The message is the same for a count that is absent, not a number or too low, and it is
    // raised ahead of the salt and nonce errors.
    const QString iteration = QStringLiteral("SCRAM authentication error: Iteration is null or lesser than 4096");
    const QString tooMany = QStringLiteral("SCRAM authentication error: Iteration count is greater than 1000000");
    const QString noSalt = QStringLiteral("SCRAM authentication error: Parsed salt from the challenge is null");

    QTest::newRow("empty challenge") << QByteArray() << "SCRAM_ERROR"
                                     << "SCRAM authentication error: The challenge from the server is empty";
    QTest::newRow("iteration count 4095")
        << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=4095") << "SCRAM_ERROR" << iteration;
    QTest::newRow("no iteration count") << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92") << "SCRAM_ERROR" << iteration;
    // The whole value has to be a number. Reading just the leading digits would turn "4k" into 4,
    // and "5000k" would even be accepted.
    QTest::newRow("iteration count not a number")
        << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=4k") << "SCRAM_ERROR" << iteration;
    QTest::newRow("negative iteration count")
        << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=-5000") << "SCRAM_ERROR" << iteration;
    // Parsing stops at "m=", so nonce, salt and count all stay unset. The count is checked first,
    // which is why its message appears here.
    QTest::newRow("mandatory extension first stops the parsing")
        << QByteArray("m=ext,r=abcdef,s=QSXCR+Q6sek8bf92,i=4096") << "SCRAM_ERROR" << iteration;
    QTest::newRow("iteration count 1000001 would freeze the client")
        << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=1000001") << "SCRAM_ERROR" << tooMany;
    // The value does not fit in 64 bits, so conversion fails just as it does for "4k". The
    // overflow has to be told apart from text that is no number in order to report the upper
    // limit.
    QTest::newRow("iteration count beyond 64 bits is too many, not missing")
        << QByteArray("r=abcdef,s=QSXCR+Q6sek8bf92,i=99999999999999999999999") << "SCRAM_ERROR" << tooMany;
    QTest::newRow("no salt") << QByteArray("r=abcdef,i=4096") << "SCRAM_ERROR" << noSalt;
    QTest::newRow("salt that is not base64") << QByteArray("r=abcdef,s=QS*C,i=4096") << "SCRAM_ERROR" << noSalt;
    // The client nonce "abc" occurs in "xyzabc", but at the end. The server must append to the
    // client's nonce, so this is a test for the prefix.
    QTest::newRow("server nonce does not extend the client nonce")
        << QByteArray("r=xyzabc,s=QSXCR+Q6sek8bf92,i=4096") << "CNONCE_ERROR"
        << "Client nonce is not applicable for this SASL mechanism";
    // A missing nonce counts as empty, and an empty text cannot start with "abc", so it ends in
    // the same error as a wrong nonce.
    QTest::newRow("no server nonce") << QByteArray("s=QSXCR+Q6sek8bf92,i=4096") << "CNONCE_ERROR"
                                     << "Client nonce is not applicable for this SASL mechanism";
}

void TestSasl::serverFirstRefused()
{
    QFETCH(QByteArray, serverFirst);
    QFETCH(QString, code);
    QFETCH(QString, message);

    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    auto chosen = startScram(state, kScramSha256, "abc");
    QElapsedTimer timer;
    timer.start();
    try {
        chosen->challenge(serverFirst);
        QFAIL("challenge should have thrown");
    } catch (const SASLException &e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(e.message(), message);
    }
    // No response was computed, so there is no signature to accept a success with.
    QVERIFY(!state.scratch.contains("server-signature"));
}

// Both limits belong to the accepted range, which runs from 4096 to 1000000. The rows sit on the
// limits and one step outside them.
void TestSasl::iterationBounds_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<qint64>("iterations"); // 0 when refused
    QTest::newRow("4095 refused") << QByteArray("r=a,s=QQ==,i=4095") << qint64(0);
    QTest::newRow("exactly 4096 accepted") << QByteArray("r=a,s=QQ==,i=4096") << qint64(4096);
    QTest::newRow("leading plus sign") << QByteArray("r=a,s=QQ==,i=+5000") << qint64(5000);
    QTest::newRow("exactly 1000000 accepted") << QByteArray("r=a,s=QQ==,i=1000000") << qint64(1000000);
    QTest::newRow("1000001 refused") << QByteArray("r=a,s=QQ==,i=1000001") << qint64(0);
}

void TestSasl::iterationBounds()
{
    QFETCH(QByteArray, serverFirst);
    QFETCH(qint64, iterations);
    try {
        // Calling the parser directly avoids the key derivation, so the row with 1000000
        // iterations costs next to nothing. The parser is given no client nonce, which is why
        // "r=a" is accepted here; comparing the nonces is left to challenge().
        const Scram::ServerFirst parsed = Scram::parseChallenge(serverFirst);
        QVERIFY(iterations != 0);
        QCOMPARE(parsed.iterations, iterations);
        QCOMPARE(parsed.nonce, QByteArray("a"));
        // "QQ==" is base64 for the single byte "A": the parser returns the decoded salt, while the
        // nonce stays as it was sent.
        QCOMPARE(parsed.salt, QByteArray("A"));
    } catch (const SASLException &e) {
        QVERIFY2(iterations == 0, qPrintable(e.toString()));
        QCOMPARE(e.code(), QStringLiteral("SCRAM_ERROR"));
    }
}

void TestSasl::nonceMismatchEmptiesScratch_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::newRow("other nonce") << QByteArray("r=zzz,s=QSXCR+Q6sek8bf92,i=4096");
    QTest::newRow("client nonce inside, not at the start") << QByteArray("r=xabc,s=QSXCR+Q6sek8bf92,i=4096");
}

void TestSasl::nonceMismatchEmptiesScratch()
{
    QFETCH(QByteArray, serverFirst);
    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    auto chosen = startScram(state, kScramSha1, "abc");
    // Makes sure there is something to clear. Without this check the test would also pass if
    // process() had stored nothing.
    QVERIFY(state.scratch.contains("cnonce"));
    QVERIFY_THROWS_EXCEPTION(SASLException, chosen->challenge(serverFirst));
    // A wrong nonce means the reply does not belong to this exchange, so the stored nonce and
    // first message are thrown away and no later step can build on them.
    QVERIFY(state.scratch.isEmpty());
}

void TestSasl::serverSignature_data()
{
    // "missing" means that no v attribute could be read from the data, "mismatch" that one was
    // read but differs from the stored signature. The expected value belongs to the RFC 5802
    // exchange run in serverSignature().
    QTest::addColumn<QString>("successData");
    QTest::addColumn<ServerSignatureCheck>("result");

    QTest::newRow("matching v") << base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=") << ServerSignatureCheck::passed;
    QTest::newRow("no data") << QString() << ServerSignatureCheck::missing;
    QTest::newRow("error attribute instead of v") << base64("e=invalid-proof") << ServerSignatureCheck::missing;
    // The same text as in the first row, but without the base64 layer. Decoding fails, and the raw
    // "v=" must not be accepted in its place.
    QTest::newRow("data that is not base64")
        << QStringLiteral("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=") << ServerSignatureCheck::missing;
    QTest::newRow("v of another exchange")
        << base64("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=") << ServerSignatureCheck::mismatch;
    // Just the final "=" is gone, and the remaining characters still stand for the same 20 bytes.
    // The result is a mismatch all the same, so the value has to agree including its padding.
    QTest::newRow("v one character short") << base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ") << ServerSignatureCheck::mismatch;
    // The v value ends at the comma. An extension after it is ignored and must not become part of
    // the compared signature.
    QTest::newRow("v with an extension after it")
        << base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=,x=1") << ServerSignatureCheck::passed;
}

void TestSasl::serverSignature()
{
    QFETCH(QString, successData);
    QFETCH(ServerSignatureCheck, result);

    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    auto chosen = startScram(state, kScramSha1, "fyko+d2lbbFgONRv9qkxdawL");
    // This step computes and stores the signature that verifySuccess() compares with. It succeeds
    // because the server nonce starts with the client nonce given to startScram().
    chosen->challenge("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096");
    QCOMPARE(toString(chosen->verifySuccess(successData)), toString(result));
}

void TestSasl::successWithoutExchangeFails()
{
    // A server that answers the client-first message with success has proved nothing.
    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    auto chosen = startScram(state, kScramSha1, "fyko+d2lbbFgONRv9qkxdawL");
    // The v value is the right one for the full exchange, but challenge() has not run and no
    // signature is stored. The absence of a stored value must count as a mismatch, not as nothing
    // to check.
    QCOMPARE(toString(chosen->verifySuccess(base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ="))),
             toString(ServerSignatureCheck::mismatch));
    // Empty data is still reported as missing when no signature is stored, so that case is decided
    // before any comparison.
    QCOMPARE(toString(chosen->verifySuccess(QString())), toString(ServerSignatureCheck::missing));
}

void TestSasl::randomNonces()
{
    SaslClientState state = stateFor(QStringLiteral("user@example.com"));
    QSet<QByteArray> seen;
    for (int i = 0; i < 8; ++i) {
        // No nonce function is passed, so the built-in random source is used. The state is shared
        // by all eight rounds, and each process() call has to overwrite the "cnonce" left by the
        // round before.
        SASL sasl(state);
        auto chosen = sasl.choose({kScramSha256}, fixedCredentials(userPencil()), allOptions);
        const QByteArray first = chosen->process();
        const QByteArray nonce = state.scratch.value("cnonce");
        // 16 random bytes make five groups of three and one byte left over: 5 * 4 + 4 = 24 base64
        // characters, the last two being "==".
        QCOMPARE(nonce.size(), 24);
        QVERIFY(nonce.endsWith("=="));
        QCOMPARE(QByteArray::fromBase64(nonce).size(), 16);
        QCOMPARE(first, "n,,n=user,r=" + nonce);
        seen.insert(nonce);
    }
    // The set drops duplicates, so a repeated nonce would give fewer than eight. With 128 random
    // bits a chance repeat is too unlikely to make the test unstable.
    QCOMPARE(seen.size(), 8);
}

void TestSasl::unknownHash()
{
    try {
        // An unsupported name has to throw. An empty digest returned in its place would let later
        // steps compute proofs and signatures from nothing.
        Scram::hash(QStringLiteral("MD5"), "x");
        QFAIL("hash should have thrown");
    } catch (const SASLException &e) {
        QCOMPARE(e.code(), QStringLiteral("UNKNOWN_HASH"));
        QCOMPARE(e.message(), QStringLiteral("Hash algorithm \"MD5\" is not supported"));
    }
}

void TestSasl::strictBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("decoded");
    // Empty text is valid and gives an empty array, which differs from the result without a value
    // that stands for invalid input.
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("padded") << "QQ==" << true << QByteArray("A");
    // Strict decoding wants a length that is a multiple of four, so the padding may not be left
    // out: "QQ==" is valid, "QQ" is not.
    QTest::newRow("unpadded") << "QQ" << false << QByteArray();
    // The length is right, but one character carries 6 bits and cannot fill a byte, so at most two
    // pads are allowed.
    QTest::newRow("three pads") << "Q===" << false << QByteArray();
    QTest::newRow("pad in the middle") << "QQ=A" << false << QByteArray();
    QTest::newRow("blank") << "Q Q=" << false << QByteArray();
    // "-" and "_" belong to the URL variant, where they replace "+" and "/". Refusing them keeps
    // the two alphabets from being mixed.
    QTest::newRow("url alphabet") << "-_-_" << false << QByteArray();
    // Zero bytes must survive decoding: "AP8A" is 00 FF 00. The explicit length 3 keeps the
    // expected array from ending at its first byte.
    QTest::newRow("binary") << "AP8A" << true << QByteArray("\0\xff\0", 3);
}

void TestSasl::strictBase64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    const auto result = bytes::atob(text);
    QCOMPARE(result.has_value(), valid);
    // The value is read only for valid rows. The comparison above has then confirmed that there is
    // one, since a failed QCOMPARE leaves the function.
    if (valid)
        QCOMPARE(*result, decoded);
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The include
// after it is needed because the Q_OBJECT class is defined in a .cpp file, and its moc output has
// to be compiled where the class is visible.
QTEST_GUILESS_MAIN(TestSasl)
#include "test_sasl.moc"

// The launch's command line: which instance profile (arguments first, then VARNEL_INSTANCE, the
// path-character rule), which argument carries the invite link, what is ignored; and the data
// directory each profile gets, created 0700 under a temporary XDG_DATA_HOME.
#include "varnel/core/start/data_dir.h"
#include "varnel/core/start/startup_arguments.h"
#include "varnel/store/store_exception.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

using namespace varnel;

namespace {

// The token has 12 characters, within the 8 to 128 allowed, and includes both `_` and `-`. The
// three links below carry this same token, so a row differs only in the form of its link.
const QString kToken = QStringLiteral("AbCdEf12_-xy");
const QString kJoinLink = QStringLiteral("varnel://join?token=AbCdEf12_-xy");
const QString kWebLink = QStringLiteral("https://localhost/join/AbCdEf12_-xy");
const QString kPreauthLink = QStringLiteral("xmpp:localhost?register;preauth=AbCdEf12_-xy");

// Stands in for inviteTokenFromText without bare tokens (built beside this code in
// invite_links), with the forms these rows use: "preauth=" anywhere, the app scheme's join link
// and the web host's /join/TOKEN path, each token 8 to 128 token characters.
std::optional<QString> tokenIn(const QString &text)
{
    // Not anchored, so it finds the token in the middle of any text, while the pattern below has
    // to match a whole candidate.
    static const QRegularExpression preauth(QStringLiteral("preauth=([A-Za-z0-9_-]{8,128})"));
    static const QRegularExpression whole(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
    // Searched in the raw text before any URL parsing, since the branches below know nothing of
    // the `xmpp:` scheme.
    if (const QRegularExpressionMatch match = preauth.match(text); match.hasMatch())
        return match.captured(1);
    const QUrl url(text.trimmed());
    QString token;
    if (url.scheme().toLower() == QLatin1String("varnel") && url.host() == QLatin1String("join"))
        token = QUrlQuery(url).queryItemValue(QStringLiteral("token"));
    else if (url.scheme() == QLatin1String("https") && url.host() == QLatin1String("localhost") &&
             url.path().startsWith(QLatin1String("/join/")))
        token = url.path().mid(6);
    // One check for both link forms: a token left empty because no branch matched fails it, and so
    // does `abcdefg` with 7 characters or a path with a further slash.
    if (whole.match(token).hasMatch())
        return token;
    return std::nullopt;
}

using Env = std::optional<QString>;

} // namespace

// Lets the test tables hold the optional as a column type. The macro specialises a Qt template, so
// it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Env)

class TestStartupArgs : public QObject {
    Q_OBJECT

private slots:
    void profile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // `Env{}` is a variable that is not set, `Env{""}` one that is set but empty; the rows use
        // both.
        QTest::addColumn<Env>("variable");
        QTest::addColumn<QString>("profile");
        QTest::newRow("nothing: the default profile") << QStringList{} << Env{} << "";
        QTest::newRow("--instance=work") << QStringList{"--instance=work"} << Env{} << "work";
        QTest::newRow("instance=work") << QStringList{"instance=work"} << Env{} << "work";
        QTest::newRow("taken as it stands: case kept") << QStringList{"--instance=Work_2-b"} << Env{} << "Work_2-b";
        // An empty value still decides: the parser must tell "named as empty" from "not named", or
        // `home` would win here.
        QTest::newRow("empty --instance= is the default, the variable unread")
            << QStringList{"--instance="} << Env{"home"} << "";
        // The value is not taken from the next argument, so neither `--instance` nor `work` names
        // a profile.
        QTest::newRow("without the equals sign: ignored, the variable counts")
            << QStringList{"--instance", "work"} << Env{"home"} << "home";
        QTest::newRow("the variable when no argument names one") << QStringList{"junk"} << Env{"home"} << "home";
        QTest::newRow("a variable set but empty: the default") << QStringList{} << Env{""} << "";
        QTest::newRow("the command line wins over the variable")
            << QStringList{"instance=work"} << Env{"home"} << "work";
        QTest::newRow("two profile arguments: the first wins")
            << QStringList{"instance=first", "--instance=second"} << Env{} << "first";
        // `--instances=` and `-instance=` resemble the two accepted prefixes but match neither,
        // and they must not stop the search before `z`.
        QTest::newRow("a later argument after a lookalike")
            << QStringList{"--instances=x", "-instance=y", "--instance=z"} << Env{} << "z";
    }

    void profile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Env, variable);
        QFETCH(QString, profile);
        const StartupArguments parsed = parseStartupArguments(arguments, variable, tokenIn);
        // Checked first, so that a refused profile shows the parser's own message instead of a
        // bare mismatch.
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.instanceProfile, profile);
    }

    // A profile becomes a folder under the data directory: nothing but [A-Za-z0-9_-] gets there.
    void profileOutsideThePathCharactersIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Env>("variable");
        // The text the error has to end with: where the value came from, then the value unchanged.
        // An argument is reported as `--instance=` even when it was given as `instance=`.
        QTest::addColumn<QString>("named");
        QTest::newRow("parent directories") << QStringList{"--instance=../../x"} << Env{} << "--instance=../../x";
        QTest::newRow("a slash") << QStringList{"instance=a/b"} << Env{} << "--instance=a/b";
        QTest::newRow("a dot alone") << QStringList{"--instance=."} << Env{} << "--instance=.";
        QTest::newRow("surrounding blanks are not trimmed")
            << QStringList{"--instance= work"} << Env{} << "--instance= work";
        QTest::newRow("letters outside A-Z") << QStringList{"--instance=работа"} << Env{} << "--instance=работа";
        // The first profile argument decides even when it is bad; going on to `good` would start a
        // profile other than the one named first.
        QTest::newRow("a bad first one is not skipped for a good second")
            << QStringList{"--instance=a:b", "--instance=good"} << Env{} << "--instance=a:b";
        QTest::newRow("the variable too") << QStringList{} << Env{"../home"} << "VARNEL_INSTANCE=../home";
    }

    void profileOutsideThePathCharactersIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Env, variable);
        QFETCH(QString, named);
        const StartupArguments parsed = parseStartupArguments(arguments, variable, tokenIn);
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.error.contains(QLatin1String("A-Z")), qPrintable(parsed.error));
        QVERIFY2(parsed.error.endsWith(named), qPrintable(parsed.error));
        // The error is not the only barrier: the profile left in the result is itself invalid, and
        // the directory function answers it with an empty path, so a caller that overlooked the
        // error still gets no folder.
        QVERIFY(!isValidInstanceProfile(parsed.instanceProfile));
        QVERIFY(instanceDataDirectory(QStringLiteral("/data"), parsed.instanceProfile).isEmpty());
    }

    void inviteArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Env>("invite");
        QTest::newRow("none") << QStringList{} << Env{};
        QTest::newRow("the app's join link, whole") << QStringList{kJoinLink} << Env{kJoinLink};
        QTest::newRow("the web host's /join path") << QStringList{kWebLink} << Env{kWebLink};
        QTest::newRow("preauth= anywhere") << QStringList{kPreauthLink} << Env{kPreauthLink};
        QTest::newRow("beside a profile") << QStringList{"--instance=work", kJoinLink} << Env{kJoinLink};
        QTest::newRow("a bare token is no invite") << QStringList{kToken} << Env{};
        // `abcdefg` is one character short of the minimum of 8. The link is passed over without an
        // error, and the search goes on to the next argument.
        QTest::newRow("join without a valid token (7 characters) is skipped")
            << QStringList{"varnel://join?token=abcdefg", kWebLink} << Env{kWebLink};
        QTest::newRow("a token but neither join nor preauth=")
            << QStringList{"varnel://JOIN?token=AbCdEf12_-xy"} << Env{};
        QTest::newRow("two links: the first wins") << QStringList{kWebLink, kJoinLink} << Env{kWebLink};
        // The word `join` alone carries no token, and the empty argument must do no harm either.
        QTest::newRow("junk around it") << QStringList{"--verbose", "", "join", kJoinLink, "-x"} << Env{kJoinLink};
    }

    void inviteArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Env, invite);
        // Passes an unset variable explicitly, so that a VARNEL_INSTANCE in the tester's own
        // environment cannot influence the row.
        const StartupArguments parsed = parseStartupArguments(arguments, Env{}, tokenIn);
        QVERIFY(parsed.ok());
        QCOMPARE(parsed.inviteArg, invite);
    }

    void whatDecidedNothingIsIgnored()
    {
        const QStringList arguments{"--instance=work", "--verbose", kJoinLink, "instance=other", kWebLink, ""};
        const StartupArguments parsed = parseStartupArguments(arguments, Env{"env"}, tokenIn);
        // Compares the whole result. Of the six arguments the first profile and the first link
        // decide; the other four are listed in their original order, including the later profile,
        // the later link and the empty one. The outvoted variable `env` is not listed.
        QCOMPARE(parsed, (StartupArguments{QStringLiteral("work"), kJoinLink,
                                           QStringList{"--verbose", "instance=other", kWebLink, ""}, QString()}));
    }

    void variableComesFromTheEnvironment()
    {
        qputenv(kInstanceEnvironmentVariable, "from_env");
        // A failed check returns from the function at once; the guard keeps the variable from
        // reaching later tests even then.
        const auto unset = qScopeGuard([] { qunsetenv(kInstanceEnvironmentVariable); });
        // This overload takes no variable and reads the environment itself, unlike the one the
        // tables above call.
        QCOMPARE(parseStartupArguments({}, tokenIn).instanceProfile, QStringLiteral("from_env"));
        QCOMPARE(parseStartupArguments({QStringLiteral("instance=arg")}, tokenIn).instanceProfile,
                 QStringLiteral("arg"));
        qunsetenv(kInstanceEnvironmentVariable);
        QCOMPARE(parseStartupArguments({}, tokenIn).instanceProfile, QString());
    }

    void dataDirectoryIsCreatedPrivate_data()
    {
        QTest::addColumn<QString>("profile");
        // Appended to the application data directory; empty means that directory itself.
        QTest::addColumn<QString>("below");
        QTest::newRow("default profile: the application data directory itself") << ""
                                                                                << "";
        QTest::newRow("named profile: instances/<profile>") << "work"
                                                            << "/instances/work";
    }

    void dataDirectoryIsCreatedPrivate()
    {
        QFETCH(QString, profile);
        QFETCH(QString, below);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        // Runs on every way out, so a failed check does not leave later tests pointing at a
        // deleted temporary folder.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });
        // An application data directory left readable by others is narrowed as well.
        const QString base = home.path() + QStringLiteral("/varnel-test/varnel");
        QVERIFY(QDir().mkpath(base));
        // Set explicitly because the mode mkpath() gives depends on the umask; with a strict umask
        // the folder might be private already and prove nothing.
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);

        const QString path = varnel::test::await(prepareInstanceDataDirectory(profile));
        QCOMPARE(path, base + below);
        // Each level is checked, not just the last: for `work` these are the folder itself, the
        // base and `instances` between them. For the default profile the path and the base are the
        // same folder.
        QStringList created{path, base};
        if (!profile.isEmpty())
            created.append(base + QStringLiteral("/instances"));
        for (const QString &dir : created) {
            struct stat st {};
            QVERIFY2(::stat(QFile::encodeName(dir).constData(), &st) == 0, qPrintable(dir));
            QVERIFY(S_ISDIR(st.st_mode));
            // An exact comparison: the owner must have all three rights and nobody else any.
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
        }
        // Again on the existing directory: the same path, nothing fails.
        QCOMPARE(varnel::test::await(prepareInstanceDataDirectory(profile)), path);
    }

    // Every cache of a profile is made in its own cache folder, whatever stood in the way: only a
    // real folder of this user, mode 0700, is used, and nothing a planted link points at is touched.
    void cacheFolderIsPrivateWhateverStoodThere_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("planted"); // what stood where the profile's cache folder goes
        QTest::addColumn<QString>("below");
        // Unlike the data directory, the default profile's cache has a folder of its own beside
        // `instances`, not the base that holds them both.
        QTest::newRow("nothing yet, default profile") << ""
                                                      << ""
                                                      << "/default";
        QTest::newRow("nothing yet, named profile") << "work"
                                                    << ""
                                                    << "/instances/work";
        QTest::newRow("a folder others can read") << "work"
                                                  << "open"
                                                  << "/instances/work";
        QTest::newRow("a link to a folder elsewhere") << "work"
                                                      << "link"
                                                      << "/instances/work";
        QTest::newRow("a file") << ""
                                << "file"
                                << "/default";
        QTest::newRow("another user's folder") << "work"
                                               << "foreign"
                                               << "/instances/work";
    }

    void cacheFolderIsPrivateWhateverStoodThere()
    {
        QFETCH(QString, profile);
        QFETCH(QString, planted);
        QFETCH(QString, below);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray previous = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
        // The profile is state of the whole process, like the environment variable, so the guard
        // below puts both back.
        const QString previousProfile = processProfile();
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CACHE_HOME", previous);
            setProcessProfile(previousProfile);
        });
        setProcessProfile(profile);
        const QString base = home.path() + QStringLiteral("/varnel-test/varnel");
        const QString folder = base + below;
        // Asking for the path must not create the folder: the rows below plant something at that
        // very place, and making the link would fail if anything stood there.
        QCOMPARE(profileCacheDirectory(), folder);
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // The readable mode and the file made next are the witnesses: following a planted link
        // would narrow the one or could remove the other, and the checks at the end look for both.
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        QVERIFY(QFile(elsewhere + QStringLiteral("/theirs.png")).open(QIODevice::WriteOnly));
        // Only the parent is made, so that the folder's own place stays free for what the row
        // plants.
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        const QByteArray native = QFile::encodeName(folder);
        if (planted == u"open") {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(native.constData(), 0755) == 0);
        } else if (planted == u"link") {
            // The first argument is the target, the second the name of the link: the profile's
            // folder now leads to `elsewhere`.
            QVERIFY(QFile::link(elsewhere, folder));
        } else if (planted == u"file") {
            QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
        } else if (planted == u"foreign") {
            QVERIFY(QDir().mkpath(folder));
            // The chown is tried only as root. Without root, or if it fails, the row is skipped,
            // since the folder would still belong to this user.
            if (::geteuid() != 0 || ::chown(native.constData(), 65534, 65534) != 0)
                QSKIP("needs root to hand a folder to another user");
        }

        // The step under test: it has to clear away what was planted and make both the profile's
        // folder and the one named here.
        const QString images = profileCacheFolder(QStringLiteral("varnel_images"));
        QCOMPARE(images, folder + QStringLiteral("/varnel_images"));
        for (const QString &dir : {folder, images}) {
            struct stat st {};
            // lstat() looks at the link itself. With stat() a planted link to a folder would pass
            // the directory check below.
            QVERIFY2(::lstat(QFile::encodeName(dir).constData(), &st) == 0, qPrintable(dir));
            QVERIFY2(S_ISDIR(st.st_mode), qPrintable(dir));
            QCOMPARE(st.st_uid, ::getuid());
            // The wider mask also covers the set-user, set-group and sticky bits, which have to be
            // clear too.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
        // What a link pointed at is as it was: nothing made in it, its mode unchanged.
        QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/theirs.png")));
        // Had the link been followed, the new folder would have been made here.
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/varnel_images")));
        // Narrowing through the link would have turned 0755 into 0700 and taken this right away.
        QVERIFY(QFileInfo(elsewhere).permissions().testFlag(QFileDevice::ReadOther));
        // Another user's folder is moved aside, never used nor emptied.
        if (planted == u"foreign") {
            // The refused folder stays beside the new one under the same name with a suffix, so
            // for `work` the pattern is `work.refused-*`.
            const QStringList aside = QDir(QFileInfo(folder).absolutePath())
                                          .entryList({QFileInfo(folder).fileName() + QStringLiteral(".refused-*")},
                                                     QDir::Dirs | QDir::Hidden);
            QCOMPARE(aside.size(), 1);
        }
        // A name that would leave the profile's folder is refused.
        QVERIFY(profileCacheFolder(QStringLiteral("../escape")).isEmpty());
    }

    void dataDirectoryRefusesAProfileThatLeavesIt()
    {
        QTemporaryDir home;
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });
        // The failure arrives as an exception out of await(), not as an empty path.
        QVERIFY_THROWS_EXCEPTION(StoreException,
                                 varnel::test::await(prepareInstanceDataDirectory(QStringLiteral("../../x"))));
        // The two places the name could lead to: from `varnel-test/varnel` two steps up end in the
        // temporary folder itself, from `instances` below it they end in `varnel-test`.
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/x")));
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/varnel-test/x")));
    }
};

// Written out instead of using a QTest macro because the two names have to be set before the tests
// run: they make up the `varnel-test/varnel` part of the paths the tests expect, and keep them
// apart from a real installation's.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varnel-test"));
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    TestStartupArgs test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup_args.moc"

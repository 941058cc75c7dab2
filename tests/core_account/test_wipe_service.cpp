// The erase-everything action on a fixture tree: only the application's own names in the data
// directory go, links are removed as links (their targets outside the tree survive, whether
// they name a file or a folder, at the top or inside a deleted folder), and the result names the
// parts that were erased, leaving out those that failed or never answered.

#include "varnel/core/account/wipe_service.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace varnel;
using namespace varnel::test;

namespace {

// Parent folders are made first, so a test can name a deep path in one go:
// ".../video_thumbs/nested/inner.bin" creates both folders and then the file. A file already there
// is overwritten. The result is true only when the file opened and every byte was accepted, so
// callers wrap it in QVERIFY and a broken fixture fails at once.
bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool exists(const QString &path)
{
    // A dangling link counts as there.
    const QFileInfo info(path);
    // QFileInfo::exists() follows the link and says false when the target is missing. Without
    // isSymLink() a dangling link the wipe had left behind would look deleted.
    return info.exists() || info.isSymLink();
}

// Never suspends, so the wipe gets its answer without any timer running out. Every status but ok
// carries the same text, "refused", which is what the log rows of resultNamesWhatWasErased_data()
// look for.
QCoro::Task<ProtectedStorageOutcome> vaultAnswering(ProtectedStorageOutcome::Status status)
{
    ProtectedStorageOutcome outcome;
    outcome.status = status;
    outcome.error = status == ProtectedStorageOutcome::Status::ok ? QString() : QStringLiteral("refused");
    co_return outcome;
}

// The pointer is taken by value so that the suspended frame shares ownership of the completion.
// The wipe may stop waiting long before the answer arrives, and the completion has to outlive
// that.
QCoro::Task<ProtectedStorageOutcome> heldAnswer(std::shared_ptr<sorvo::Completion<ProtectedStorageOutcome>> answer)
{
    co_return co_await *answer;
}

// A protected storage that answers only when the test says so.
struct HeldVault {
    // Shared between the test, which completes it, and every coroutine made by eraser(), which
    // waits on it.
    std::shared_ptr<sorvo::Completion<ProtectedStorageOutcome>> answer =
        std::make_shared<sorvo::Completion<ProtectedStorageOutcome>>();

    std::function<QCoro::Task<ProtectedStorageOutcome>()> eraser()
    {
        // The lambda is a plain function that hands its capture to a named coroutine. Were it a
        // coroutine itself, its frame would reach the capture through the closure, which may be
        // gone by the time the frame resumes.
        return [held = answer] { return heldAnswer(held); };
    }
};

// Runs a task to its end into a slot the test watches (a coroutine of its own, so its frame holds
// the references rather than a temporary closure).
QCoro::Task<> collect(QCoro::Task<QString> &task, std::optional<QString> &into)
{
    // The slot stays empty until the task has finished, so has_value() doubles as the "done" flag.
    // Both arguments are references: the task and the slot must outlive the collecting coroutine.
    into = co_await task;
}

QCoro::Task<> nativeFailing()
{
    // The co_return below is never reached, but it makes this function a coroutine. The exception
    // is therefore kept in the task and surfaces where the wipe awaits it, not at the call.
    throw std::runtime_error("no native host");
    co_return;
}

} // namespace

// Qt Test calls init() before every test function and every data row, so each case starts from a
// fresh tree and may delete whatever it likes.
class TestWipeService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void namesDecideWhatGoes_data();
    void namesDecideWhatGoes();
    void linksAreRemovedNeverFollowed();
    void resultNamesWhatWasErased_data();
    void resultNamesWhatWasErased();
    void silentVaultGivesUpAfterTenSeconds();
    void missingDirectoriesAreNoFailure();
    void wipeReachesOnlyItsProfile_data();
    void wipeReachesOnlyItsProfile();
    void emptiedDataFolderGoes();
    void lastProfileLeavesNoEmptyFolders();

private:
    WipeService::Options fixtureOptions(std::function<QCoro::Task<ProtectedStorageOutcome>()> vault) const;

    // Owns the whole tree. Replacing it in init() deletes the previous case's folders.
    std::unique_ptr<QTemporaryDir> root_;
    QString data_;
    QString cache_;
    // Lies beside the data folder, not under it, so anything missing here was reached through a
    // link.
    QString outside_;
    QString legacy_;
};

// Only the data and outside folders are created. The cache and legacy folders are just paths until
// a test writes a file into them, so a test that does not need them also covers their absence.
void TestWipeService::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    data_ = root_->filePath(QStringLiteral("data"));
    // One level below "cache", which the default profile's cache shares with the legacy folder and
    // with "cache/instances" of the named profiles.
    cache_ = root_->filePath(QStringLiteral("cache/default"));
    legacy_ = root_->filePath(QStringLiteral("cache/feedback"));
    outside_ = root_->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(data_));
    QVERIFY(QDir().mkpath(outside_));
}

// The vault step is always supplied by the caller, which keeps these tests away from a real
// keyring. The profile, the clock and the native step keep their defaults; a test that needs
// others sets them on the returned copy.
WipeService::Options TestWipeService::fixtureOptions(std::function<QCoro::Task<ProtectedStorageOutcome>()> vault) const
{
    WipeService::Options options;
    options.dataDirectory = data_;
    options.cacheDirectory = cache_;
    options.legacyCacheDirectories = {legacy_};
    options.eraseVault = std::move(vault);
    return options;
}

void TestWipeService::namesDecideWhatGoes_data()
{
    QTest::addColumn<QString>("entry"); // a trailing "/" makes a folder with a file inside
    QTest::addColumn<bool>("wiped");

    QTest::newRow("account database") << "varnel_v2_alice_varnel_example" << true;
    // SQLite keeps recently written pages in the "-wal" file beside the database, so leaving it
    // would leave account data on disk.
    QTest::newRow("database journal") << "varnel_v2_alice_varnel_example-wal" << true;
    QTest::newRow("side file") << "varnel_v2_alice_varnel_example_ui.json" << true;
    QTest::newRow("preferences") << "ui_prefs.json" << true;
    QTest::newRow("stream management store") << "sorvo_sm.sqlite" << true;
    QTest::newRow("playback folder") << "media_playback/" << true;
    QTest::newRow("decrypted media folder") << "e2e_plaintext/" << true;
    QTest::newRow("thumbnails folder") << "video_thumbs/" << true;
    // The named profiles live below this folder, so the default profile's wipe would take their
    // data along if the name counted as its own.
    QTest::newRow("named profiles stay theirs") << "instances/" << false;
    QTest::newRow("armed image index") << "armed_images_v1.txt" << true;
    QTest::newRow("probe file") << "varnel-sqlite-probe.txt" << true;
    QTest::newRow("voice recording") << "voice_1700000000.m4a" << true;
    QTest::newRow("account folder by prefix") << "varnel_v2_folder/" << true;

    // From here on the names must survive. Most are near misses that differ from a wiped name in
    // one respect: the extension, the start, an added suffix or the version number.
    QTest::newRow("voice of another type") << "voice_1700000000.wav" << false;
    QTest::newRow("recording without the prefix") << "myvoice_1.m4a" << false;
    QTest::newRow("preferences backup") << "ui_prefs.json.bak" << false;
    QTest::newRow("prefix not at the start") << "old_varnel_v2_x" << false;
    QTest::newRow("older database version") << "varnel_v1_alice" << false;
    QTest::newRow("someone else's folder") << "documents/" << false;
    QTest::newRow("name differing in case") << "Instances/" << false;
}

void TestWipeService::namesDecideWhatGoes()
{
    QFETCH(QString, entry);
    QFETCH(bool, wiped);
    // "video_thumbs/" becomes the name "video_thumbs" with a file two levels down, while
    // "ui_prefs.json" is written as a plain file.
    const bool folder = entry.endsWith(QLatin1Char('/'));
    const QString name = folder ? entry.chopped(1) : entry;
    const QString path = data_ + QLatin1Char('/') + name;
    // The extra "nested" level means a wiped folder goes only if the removal is recursive.
    QVERIFY(writeFile(folder ? path + QStringLiteral("/nested/inner.bin") : path));
    // A neighbour that must stay in every row. It also keeps the data folder from becoming empty,
    // in which case the folder itself would go, as emptiedDataFolderGoes() shows.
    QVERIFY(writeFile(data_ + QStringLiteral("/unrelated.txt")));

    QVERIFY(WipeService::wipeAppFiles(data_));
    // The name test and the deletion on disk are checked against the same expectation, so the two
    // cannot drift apart unnoticed.
    QCOMPARE(WipeService::isWipedName(name), wiped);
    QCOMPARE(exists(path), !wiped);
    QVERIFY(exists(data_ + QStringLiteral("/unrelated.txt")));
}

void TestWipeService::linksAreRemovedNeverFollowed()
{
    // Targets outside the data directory.
    const QString outsideFile = outside_ + QStringLiteral("/keep.txt");
    const QString outsideDir = outside_ + QStringLiteral("/keepdir");
    QVERIFY(writeFile(outsideFile, "precious"));
    // The file behind the link has a wiped name of its own. A wipe that stepped through the link
    // would find it and delete it, and the last check of this test would fail.
    QVERIFY(writeFile(outsideDir + QStringLiteral("/varnel_v2_inside.db"), "precious"));

    // Links with wiped names at the top: to a file, to a folder, and one that points nowhere.
    QVERIFY(QFile::link(outsideFile, data_ + QStringLiteral("/varnel_v2_link.db")));
    QVERIFY(QFile::link(outsideDir, data_ + QStringLiteral("/video_thumbs")));
    // The target is never created. Code that asks whether the target exists before removing the
    // entry would leave this link behind.
    QVERIFY(QFile::link(outside_ + QStringLiteral("/gone"), data_ + QStringLiteral("/sorvo_dangling")));
    // Links inside a wiped folder, and inside the image cache.
    QVERIFY(writeFile(data_ + QStringLiteral("/media_playback/clip.mp4")));
    // Recursive removal is where following a link does the most harm: here it would empty the
    // outside folder while deleting "media_playback".
    QVERIFY(QFile::link(outsideDir, data_ + QStringLiteral("/media_playback/escape")));
    QVERIFY(QFile::link(outsideFile, data_ + QStringLiteral("/media_playback/file_link")));
    QVERIFY(writeFile(cache_ + QStringLiteral("/a.png")));
    QVERIFY(QFile::link(outsideDir, cache_ + QStringLiteral("/escape")));
    // A link with a name the wipe keeps stays a link.
    QVERIFY(QFile::link(outsideDir, data_ + QStringLiteral("/shortcut")));

    // The temporary service lives until the end of the full expression, so it is still there for
    // the whole of await().
    const QString result = await(WipeService(fixtureOptions([] {
                                     return vaultAnswering(ProtectedStorageOutcome::Status::ok);
                                 })).wipeEverything());
    QCOMPARE(result, QStringLiteral("native, vault, data, cache"));

    for (const QString &gone : {QStringLiteral("/varnel_v2_link.db"), QStringLiteral("/video_thumbs"),
                                QStringLiteral("/sorvo_dangling"), QStringLiteral("/media_playback")})
        QVERIFY2(!exists(data_ + gone), qPrintable(gone));
    QVERIFY(!exists(cache_));
    // isSymLink() and not exists(), which would also accept a real folder in the link's place.
    QVERIFY(QFileInfo(data_ + QStringLiteral("/shortcut")).isSymLink());

    // Everything the links pointed at is untouched.
    QFile file(outsideFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The content is compared because a file truncated through its link would still exist.
    QCOMPARE(file.readAll(), QByteArray("precious"));
    QVERIFY(QFileInfo(outsideDir).isDir());
    QVERIFY(QFileInfo::exists(outsideDir + QStringLiteral("/varnel_v2_inside.db")));
}

// The status travels as an int and is cast back in the test. A refused step only drops its own
// name from the result: "native refuses" still expects "vault, data, cache", so the later steps
// must run after an earlier one has thrown.
void TestWipeService::resultNamesWhatWasErased_data()
{
    QTest::addColumn<bool>("nativeFails");
    QTest::addColumn<int>("vault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logged");

    using Status = ProtectedStorageOutcome::Status;
    QTest::newRow("everything") << false << int(Status::ok) << "native, vault, data, cache"
                                << "";
    QTest::newRow("native refuses") << true << int(Status::ok) << "vault, data, cache"
                                    << "[wipe] native state: no native host";
    QTest::newRow("vault refuses") << false << int(Status::failed) << "native, data, cache"
                                   << "[wipe] secure vault (vault): refused";
    // Storage that is not available counts like one that failed: the vault is not reported as
    // erased, and the same line is logged.
    QTest::newRow("no protected storage") << false << int(Status::unavailable) << "native, data, cache"
                                          << "[wipe] secure vault (vault): refused";
}

void TestWipeService::resultNamesWhatWasErased()
{
    QFETCH(bool, nativeFails);
    QFETCH(int, vault);
    QFETCH(QString, result);
    QFETCH(QString, logged);
    QVERIFY(writeFile(data_ + QStringLiteral("/ui_prefs.json")));
    QVERIFY(writeFile(cache_ + QStringLiteral("/a.png")));

    // Has to exist before the wipe runs, since it is what the logged lines are read from
    // afterwards.
    sorvo::LogCapture capture;
    WipeService::Options options =
        fixtureOptions([vault] { return vaultAnswering(ProtectedStorageOutcome::Status(vault)); });
    // In the other rows the native step keeps its default, and "native" is still expected in the
    // result.
    if (nativeFails)
        options.wipeNativeState = nativeFailing;
    QCOMPARE(await(WipeService(options).wipeEverything()), result);
    // The "everything" row names no log line, so there is nothing to search for. The other rows
    // need one captured text that contains theirs.
    if (!logged.isEmpty())
        QVERIFY2(!capture.hookTexts().filter(logged).isEmpty(), qPrintable(capture.hookTexts().join('\n')));
    // The files go whatever happened before.
    QVERIFY(!exists(data_ + QStringLiteral("/ui_prefs.json")));
    QVERIFY(!exists(cache_));
}

void TestWipeService::silentVaultGivesUpAfterTenSeconds()
{
    QVERIFY(writeFile(data_ + QStringLiteral("/varnel_v2_a")));
    // Time moves only through advance(), so the ten seconds pass without waiting.
    ManualClock clock;
    HeldVault vault;
    WipeService::Options options = fixtureOptions(vault.eraser());
    options.clock = &clock;
    // A named object, not a temporary as elsewhere: the wipe stays suspended across several
    // statements and needs its service alive all that time.
    WipeService wipe(options);

    std::optional<QString> result;
    QCoro::Task<QString> wiping = wipe.wipeEverything();
    QCoro::Task<> running = collect(wiping, result);
    QVERIFY(settle());
    // Exactly one timer is pending, the 10000 ms limit on the vault, so the wipe has got past the
    // native step and is waiting.
    QCOMPARE(clock.pendingDelays(), QList<int>{10000});
    // One millisecond short of the limit. There must be no result yet, and the file must still be
    // there, because the data step comes after the vault step.
    clock.advance(9999);
    QVERIFY(settle());
    QVERIFY(!result);
    QVERIFY(exists(data_ + QStringLiteral("/varnel_v2_a")));

    // 9999 + 1 reaches 10000. The vault is given up and left out of the result, and the files are
    // erased all the same.
    clock.advance(1);
    QVERIFY(waitUntil([&] { return result.has_value(); }));
    QCOMPARE(*result, QStringLiteral("native, data, cache"));
    QVERIFY(!exists(data_ + QStringLiteral("/varnel_v2_a")));

    // The storage answering late changes nothing.
    vault.answer->complete(ProtectedStorageOutcome{});
    QVERIFY(settle());
}

void TestWipeService::missingDirectoriesAreNoFailure()
{
    WipeService::Options options = fixtureOptions([] { return vaultAnswering(ProtectedStorageOutcome::Status::ok); });
    // init() has already created the usual data folder, so a path that was never made is needed.
    // With nothing to delete, both parts still count as erased.
    options.dataDirectory = root_->filePath(QStringLiteral("never-made"));
    options.cacheDirectory = root_->filePath(QStringLiteral("no-cache"));
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, vault, data, cache"));
}

void TestWipeService::wipeReachesOnlyItsProfile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("the default profile") << "";
    QTest::newRow("a named profile") << "b";
}

// Two profiles side by side, as the program lays them out: each profile's wipe takes its own data
// and cache folders, the default one's also the old feedback folder, and leaves the other's alone.
void TestWipeService::wipeReachesOnlyItsProfile()
{
    QFETCH(QString, profile);
    // The profile that must survive: "b" when the default one is wiped, the default one when "b"
    // is.
    const QString other = profile.isEmpty() ? QStringLiteral("b") : QString();
    // The default profile gives "data" and "b" gives "data/instances/b", so one data folder lies
    // inside the other. The cache folders below are siblings instead: "cache/default" and
    // "cache/instances/b".
    const auto dataOf = [this](const QString &p) {
        return p.isEmpty() ? data_ : data_ + QStringLiteral("/instances/") + p;
    };
    const auto cacheOf = [this](const QString &p) {
        return p.isEmpty() ? cache_ : root_->filePath(QStringLiteral("cache/instances/")) + p;
    };
    // Both profiles get the same file names, so only the folder tells them apart.
    for (const QString &p : {profile, other}) {
        QVERIFY(writeFile(dataOf(p) + QStringLiteral("/varnel_v2_alice_localhost")));
        QVERIFY(writeFile(dataOf(p) + QStringLiteral("/ui_prefs.json")));
        QVERIFY(writeFile(cacheOf(p) + QStringLiteral("/varnel_images/0.png")));
        QVERIFY(writeFile(cacheOf(p) + QStringLiteral("/feedback/varnel-log.txt")));
    }
    QVERIFY(writeFile(legacy_ + QStringLiteral("/varnel-log.txt")));

    WipeService::Options options = fixtureOptions([] { return vaultAnswering(ProtectedStorageOutcome::Status::ok); });
    // The profile name and its two directories are set together; the wipe is told all three and
    // they must describe the same profile.
    options.profile = profile;
    options.dataDirectory = dataOf(profile);
    options.cacheDirectory = cacheOf(profile);
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, vault, data, cache"));

    QVERIFY(!exists(cacheOf(profile)));
    // The legacy folder belongs to the default profile: with an empty name it must be gone, with
    // "b" it must still be there.
    QCOMPARE(exists(legacy_), !profile.isEmpty());
    if (profile.isEmpty()) {
        // The default profile's folder also holds the named profiles': only its own names go.
        QVERIFY(!exists(data_ + QStringLiteral("/ui_prefs.json")));
        QVERIFY(!exists(data_ + QStringLiteral("/varnel_v2_alice_localhost")));
    } else {
        // Both files in a named profile's folder have wiped names, so it ends up empty and goes as
        // a whole.
        QVERIFY(!exists(dataOf(profile)));
    }
    QVERIFY(exists(dataOf(other) + QStringLiteral("/varnel_v2_alice_localhost")));
    QVERIFY(exists(dataOf(other) + QStringLiteral("/ui_prefs.json")));
    QVERIFY(exists(cacheOf(other) + QStringLiteral("/varnel_images/0.png")));
    QVERIFY(exists(cacheOf(other) + QStringLiteral("/feedback/varnel-log.txt")));
}

// The counterpart of the "unrelated.txt" check: once the last entry has a wiped name,
// wipeAppFiles() removes the directory it was given as well.
void TestWipeService::emptiedDataFolderGoes()
{
    QVERIFY(writeFile(data_ + QStringLiteral("/varnel_v2_alice_localhost")));
    QVERIFY(WipeService::wipeAppFiles(data_));
    QVERIFY(!exists(data_));
}

// The folders above a profile's go with it when nothing else is left in them.
void TestWipeService::lastProfileLeavesNoEmptyFolders()
{
    QVERIFY(QDir(data_).removeRecursively());
    const QString data = data_ + QStringLiteral("/instances/b");
    const QString cache = root_->filePath(QStringLiteral("cache/instances/b"));
    // Recreates "data", "instances" and "b" in one call, so this one file is all that the three
    // folders hold.
    QVERIFY(writeFile(data + QStringLiteral("/varnel_v2_alice_localhost")));
    QVERIFY(writeFile(cache + QStringLiteral("/varnel_images/0.png")));
    WipeService::Options options = fixtureOptions([] { return vaultAnswering(ProtectedStorageOutcome::Status::ok); });
    options.profile = QStringLiteral("b");
    options.dataDirectory = data;
    options.cacheDirectory = cache;
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, vault, data, cache"));
    // The removal climbs from "data/instances/b" through "instances" to "data", each being empty
    // once its child has gone. The cache side climbs the same way up to "cache".
    QVERIFY(!exists(data_));
    QVERIFY(!exists(root_->filePath(QStringLiteral("cache"))));
    // The climb ends here: "outside" from init() is still in the root, so the root is not empty.
    QVERIFY(exists(root_->path()));
}

QTEST_GUILESS_MAIN(TestWipeService)
#include "test_wipe_service.moc"

/*
 * Erases what the application keeps on the device in four steps run one after another: native
 * state, protected storage, the data directory, the cache. wipeEverything() drives them; a step
 * that throws is logged and the later ones still run. The protected-storage step runs detached and
 * reports through a completion with a time limit. The two directory steps rest on removeTree(),
 * which deletes a link without following it. An empty profile means the default one, whose data
 * folder is filtered by name, while a named profile's folder goes whole.
 */
#include "varnel/core/wipe_service.h"

#include "varnel/core/data_dir.h"
#include "varnel/e2e/e2e_keystore.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "varnel/service/service_async.h"
#include "varnel/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>

namespace varnel {

namespace {

// Texts used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kNative = QStringLiteral("native");
const QString kVault = QStringLiteral("vault");
const QString kData = QStringLiteral("data");
const QString kCache = QStringLiteral("cache");
const QString kSeparator = QStringLiteral(", ");
const QString kNativeFailed = QStringLiteral("[wipe] native state: ");
const QString kVaultFailed = QStringLiteral("[wipe] secure vault (vault): ");
const QString kDataFailed = QStringLiteral("[wipe] data dir: ");
const QString kCacheFailed = QStringLiteral("[wipe] cache: ");
const QString kUnreadable = QStringLiteral("cannot list the directory");
const QString kUnknownError = QStringLiteral("unknown error");
const QString kTimedOut = QStringLiteral("timed out");
const QString kVaultTag = QStringLiteral("[wipe] secure vault");
// The kinds of an account's encryption secrets (e2e_keystore.h).
const QString kMsk = QStringLiteral("msk");
const QString kBackup = QStringLiteral("bk");
const QString kPhrase = QStringLiteral("phrase");
const QString kPickle = QStringLiteral("pickle");

// Rethrows the stored exception to get at its type. The pointer must not be null, since rethrowing
// a null one is undefined: callers pass current_exception() from inside a catch block or test the
// pointer first.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return kUnknownError;
    }
}

void logFailure(const QString &path, const QString &error)
{
    sorvo::Log::warning(QStringLiteral("[wipe] could not delete ") + path + QStringLiteral(": ") + error);
}

ProtectedStorageOutcome timedOutOutcome()
{
    ProtectedStorageOutcome outcome;
    outcome.status = ProtectedStorageOutcome::Status::timedOut;
    outcome.error = kTimedOut;
    return outcome;
}

// Where the feedback report went before it moved into the profile's cache directory.
QStringList defaultLegacyCaches()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without this an unknown location would turn into "/varnel/feedback" at the root of the file
    // system.
    if (cache.isEmpty())
        return {};
    return {cache + QStringLiteral("/varnel/feedback")};
}

QString profileDataDirectory(const QString &appData, const QString &profile)
{
    const QString path = instanceDataDirectory(appData, profile);
    // An empty path must not go on: QDir takes it for the working directory, so
    // removeEmptyParents() would start climbing from there. The throw ends the data step, and its
    // text ends up in the log.
    if (path.isEmpty())
        throw std::runtime_error("not a valid instance profile");
    return path;
}

QString profileCache(const WipeService::Options &options)
{
    // A directory set in the options wins. The derived one can be empty, which wipeEverything()
    // checks before it deletes anything.
    if (!options.cacheDirectory.isEmpty())
        return options.cacheDirectory;
    return instanceCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), options.profile);
}

// The folders above a profile's folder ("instances", then the program's own folder) go when the
// wipe left them empty; one that holds anything, another profile's folder, stays.
void removeEmptyParents(const QString &profileFolder, const QString &profile)
{
    QDir above(profileFolder);
    // A named profile has two folders above it to try, the default profile one. With
    // .../varnel/instances/work, "instances" is tried first and "varnel" second.
    const int levels = profile.isEmpty() ? 1 : 2;
    for (int i = 0; i < levels && above.cdUp(); ++i) {
        // rmdir() refuses a folder that still holds something, so the call is itself the test for
        // emptiness. Once one folder stays, its parent cannot be empty either and the climb ends.
        if (!QDir().rmdir(above.absolutePath()))
            return;
    }
}

// Apart from the coroutine: GCC 12 mishandles braced lists inside coroutine bodies.
QStringList accountSecretKinds()
{
    // eraseAccountSecrets() deletes by exact key, so a kind left out of this list would survive
    // the wipe of a named profile.
    return {kMsk, kBackup, kPhrase, kPickle};
}

// A named profile keeps no credentials: its entries are the account's encryption secrets.
QCoro::Task<ProtectedStorageOutcome> eraseAccountSecrets(QString bareJid, sorvo::Clock *clock)
{
    ProtectedStorageOutcome all;
    // Starts as ok so that a profile with no account, and so nothing to delete, counts as erased.
    all.status = ProtectedStorageOutcome::Status::ok;
    if (bareJid.isEmpty())
        co_return all;
    const QStringList kinds = accountSecretKinds();
    for (const QString &kind : kinds) {
        ProtectedEntry entry;
        entry.service = kProtectedService;
        entry.key = e2e::E2eKeystore::entryKey(bareJid, kind);
        entry.clock = clock;
        QCoro::Task<ProtectedStorageOutcome> deleting = deleteProtected(entry);
        const ProtectedStorageOutcome outcome = co_await std::move(deleting);
        // Keeps the first failure but goes on deleting. If "bk" and "phrase" both fail, the
        // outcome carries the error of "bk", and "pickle" is still tried.
        if (!outcome.ok() && all.ok())
            all = outcome;
    }
    co_return all;
}

} // namespace

WipeService::WipeService() : WipeService(Options{}) {}

WipeService::WipeService(Options options) : options_(std::move(options)) {}

bool WipeService::isWipedName(const QString &name)
{
    static const QStringList kExact{
        QStringLiteral("ui_prefs.json"),
        // Copies of what this device sent.
        QStringLiteral("outgoing_media"),
        // Caches that earlier builds kept beside the data.
        QStringLiteral("media_playback"),
        QStringLiteral("e2e_plaintext"),
        QStringLiteral("video_thumbs"),
        QStringLiteral("playback_plain"),
        QStringLiteral("pasted"),
        QStringLiteral("varnel_images.json"),
        QStringLiteral("armed_images_v1.txt"),
        // The embedded database engine's probe file; nothing here writes it, older builds did.
        QStringLiteral("varnel-sqlite-probe.txt"),
    };
    // The comparisons are case-sensitive. The prefixes also catch side files, such as
    // "varnel_v2.db-wal"; a recording needs both ends to match, so "voice_7.m4a" goes and
    // "voice_7.txt" stays.
    return name.startsWith(QLatin1String("varnel_v2")) || name.startsWith(QLatin1String("sorvo")) ||
           kExact.contains(name) || (name.startsWith(QLatin1String("voice_")) && name.endsWith(QLatin1String(".m4a")));
}

bool WipeService::removeTree(const QString &path)
{
    // isDir() follows links and is true for a link to a folder, so the link tests below must come
    // before it; otherwise the walk would empty the link's target.
    const QFileInfo info(path);
    // A link goes as a link, whatever it points to (or whether it points anywhere).
    if (info.isSymLink() || info.isJunction() || !info.isDir()) {
        // A path that does not exist also lands here: remove() fails, the failure is logged and
        // the result is false.
        QFile file(path);
        if (file.remove())
            return true;
        logFailure(path, file.errorString());
        return false;
    }
    bool all = true;
    const QDir dir(path);
    // Hidden brings in dot files, and System brings in broken links and special files such as
    // sockets. Any entry missing from this list would stay and make the rmdir() below fail.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The call stands to the left of && so that it runs even after an earlier entry has failed.
    for (const QString &name : names)
        all = removeTree(dir.filePath(name)) && all;
    // The folder goes after its contents. One stuck file therefore logs a line for itself and one
    // for each folder above it, up to the path first asked for.
    if (!QDir().rmdir(path)) {
        logFailure(path, QStringLiteral("the folder is not empty or not writable"));
        return false;
    }
    return all;
}

bool WipeService::wipeAppFiles(const QString &directory)
{
    const QFileInfo root(directory);
    // A missing directory holds nothing to erase, which counts as success.
    if (!root.exists())
        return true;
    const QDir dir(directory);
    // entryList() gives an empty list for a folder it cannot read, which would pass for one with
    // nothing to delete.
    if (!dir.isReadable())
        return false;
    // Direct entries only, links included (so they are removed as links, never followed).
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // The result is dropped on purpose: a file that would not go is in the log, and true from
        // this method only means that the directory could be listed.
        if (isWipedName(name))
            removeTree(dir.filePath(name));
    }
    // Nothing of the profile is left behind, not even its empty folder; anything else keeps it.
    QDir().rmdir(directory);
    return true;
}

void WipeService::wipeDirRecursive(const QString &directory)
{
    const QFileInfo info(directory);
    // exists() looks through a link and is false for a broken one, hence the second test. A path
    // that is really absent returns quietly instead of logging a failed deletion.
    if (!info.exists() && !info.isSymLink())
        return;
    removeTree(directory);
}

// Runs detached and may outlive wipeEverything() when the storage is slow, so it owns its options
// and shares ownership of the completion; references would dangle.
QCoro::Task<> WipeService::eraseInto(Options options,
                                     std::shared_ptr<sorvo::Completion<ProtectedStorageOutcome>> erased)
{
    ProtectedStorageOutcome outcome;
    try {
        if (options.eraseVault) {
            QCoro::Task<ProtectedStorageOutcome> erasing = options.eraseVault();
            outcome = co_await std::move(erasing);
        } else if (!options.profile.isEmpty()) {
            // Account secrets lie under the same kProtectedService as everything else, so a named
            // profile deletes its own keys one by one; the service-wide erase would take other
            // profiles' entries too.
            QCoro::Task<ProtectedStorageOutcome> erasing = eraseAccountSecrets(options.accountBareJid, options.clock);
            outcome = co_await std::move(erasing);
        } else {
            QCoro::Task<ProtectedStorageOutcome> erasing =
                eraseProtectedService(kProtectedService, options.clock, kVaultTimeout);
            outcome = co_await std::move(erasing);
        }
    } catch (...) {
        outcome.status = ProtectedStorageOutcome::Status::failed;
        outcome.error = errorText(std::current_exception());
    }
    // Reached after an exception as well, so the waiting side gets the reason at once instead of
    // sitting out kVaultTimeout.
    erased->complete(outcome);
}

QCoro::Task<QString> WipeService::wipeEverything()
{
    // A copy: the caller may drop the service while the wipe waits.
    const Options options = options_;
    QStringList done;

    if (options.wipeNativeState) {
        std::exception_ptr failure;
        try {
            QCoro::Task<> wiping = options.wipeNativeState();
            co_await std::move(wiping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            sorvo::Log::warning(kNativeFailed + errorText(failure));
        else
            done.append(kNative);
    } else {
        done.append(kNative);
    }

    {
        // The storage may never answer: the erase runs on its own and the wipe waits at most
        // kVaultTimeout for it, so the files below still go.
        auto erased = std::make_shared<sorvo::Completion<ProtectedStorageOutcome>>();
        runDetached(eraseInto(options, erased), kVaultTag);
        erased->expireAfter(options.clock ? *options.clock : sorvo::Clock::system(), kVaultTimeout, timedOutOutcome());
        sorvo::Completion<ProtectedStorageOutcome> &answer = *erased;
        // Resumes on whichever comes first, the erase's answer or the timeout's.
        const ProtectedStorageOutcome outcome = co_await answer;
        if (outcome.ok())
            done.append(kVault);
        else
            sorvo::Log::warning(kVaultFailed + outcome.error);
    }

    {
        std::exception_ptr failure;
        // Tells an unreadable directory, where wipeAppFiles() returns false, from an exception:
        // the two are logged with different texts.
        bool listed = false;
        try {
            QString directory = options.dataDirectory;
            if (directory.isEmpty()) {
                QCoro::Task<QString> resolving = resolveAppDataDirectory();
                const QString appData = co_await std::move(resolving);
                directory = profileDataDirectory(appData, options.profile);
            }
            if (options.profile.isEmpty()) {
                listed = wipeAppFiles(directory);
            } else {
                // The named profile's folder is its alone.
                wipeDirRecursive(directory);
                // Has to follow the deletion, because "instances" can only be empty once the
                // profile's own folder is gone.
                removeEmptyParents(directory, options.profile);
                listed = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            sorvo::Log::warning(kDataFailed + errorText(failure));
        else if (!listed)
            sorvo::Log::warning(kDataFailed + kUnreadable);
        else
            done.append(kData);
    }

    {
        try {
            const QString cache = profileCache(options);
            // Checked before any deletion, since an empty path would send removeEmptyParents() to
            // the working directory.
            if (cache.isEmpty())
                throw std::runtime_error("no cache directory");
            wipeDirRecursive(cache);
            removeEmptyParents(cache, options.profile);
            // The legacy folders belong to no single named profile, so only the default profile's
            // wipe takes them.
            if (options.profile.isEmpty()) {
                const QStringList legacy =
                    options.legacyCacheDirectories.isEmpty() ? defaultLegacyCaches() : options.legacyCacheDirectories;
                for (const QString &folder : legacy)
                    wipeDirRecursive(folder);
            }
            // Files that could not be deleted were logged by removeTree() and do not keep "cache"
            // out of the result.
            done.append(kCache);
        } catch (const std::exception &error) {
            sorvo::Log::warning(kCacheFailed + QString::fromUtf8(error.what()));
        }
    }

    // If only the vault step timed out, this gives "native, data, cache"; if no step got through,
    // an empty string.
    co_return done.join(kSeparator);
}

} // namespace varnel

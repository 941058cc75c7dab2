#include "varnel/core/account/wipe_service.h"

#include "varnel/core/account/credential_store.h"
#include "varnel/core/account/own_presence.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/e2e/e2e_keystore.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/chat_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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
    if (cache.isEmpty())
        return {};
    return {cache + QStringLiteral("/varnel/feedback")};
}

QString profileDataDirectory(const QString &appData, const QString &profile)
{
    const QString path = instanceDataDirectory(appData, profile);
    if (path.isEmpty())
        throw std::runtime_error("not a valid instance profile");
    return path;
}

QString profileCache(const WipeService::Options &options)
{
    if (!options.cacheDirectory.isEmpty())
        return options.cacheDirectory;
    return instanceCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), options.profile);
}

// The folders above a profile's folder ("instances", then the program's own folder) go when the
// wipe left them empty; one that holds anything, another profile's folder, stays.
void removeEmptyParents(const QString &profileFolder, const QString &profile)
{
    QDir above(profileFolder);
    const int levels = profile.isEmpty() ? 1 : 2;
    for (int i = 0; i < levels && above.cdUp(); ++i) {
        if (!QDir().rmdir(above.absolutePath()))
            return;
    }
}

// Apart from the coroutine: GCC 12 mishandles braced lists inside coroutine bodies.
QStringList accountSecretKinds()
{
    return {kMsk, kBackup, kPhrase, kPickle};
}

// The account whose encryption secret the key names, or nothing when it names none.
QString accountOfSecret(const QString &key)
{
    for (const QString &kind : accountSecretKinds()) {
        const QString prefix = e2e::E2eKeystore::entryKey(QString(), kind);
        if (key.size() > prefix.size() && key.startsWith(prefix))
            return key.mid(prefix.size());
    }
    return QString();
}

// The account databases a data directory holds, by name (dbNameForJid).
QSet<QString> accountDatabases(const QString &directory)
{
    QSet<QString> names;
    const QString extension = ChatDatabase::kFileExtension;
    const QStringList pattern(QStringLiteral("varnel_v2*") + extension);
    const QStringList files = QDir(directory).entryList(pattern, QDir::Files | QDir::Hidden);
    for (const QString &file : files)
        names.insert(file.chopped(extension.size()));
    return names;
}

// The account the default profile's remembered sign-in names, from the entry's text.
QString rememberedAccount(const QString &text)
{
    const std::optional<StoredCredentials> credentials =
        StoredCredentials::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
    return credentials ? credentials->jid : QString();
}

ProtectedStorageOutcome okOutcome()
{
    ProtectedStorageOutcome outcome;
    outcome.status = ProtectedStorageOutcome::Status::ok;
    return outcome;
}

// The profile's entries of protected storage, as profileSecretKeys() picks them from what the
// storage holds now. A failure to list erases nothing; a failed deletion is reported and the
// others still go.
QCoro::Task<ProtectedStorageOutcome> eraseProfileSecrets(bool defaultProfile, WipeService::AccountHolders holders,
                                                         sorvo::Clock *clock)
{
    QCoro::Task<ProtectedStorageOutcome> listing =
        listProtectedKeys(kProtectedService, clock, WipeService::kVaultTimeout);
    const ProtectedStorageOutcome listed = co_await std::move(listing);
    if (!listed.ok())
        co_return listed;
    ProtectedStorageOutcome all = okOutcome();
    if (defaultProfile && listed.keys.contains(CredentialStore::kEntryKey)) {
        ProtectedEntry remembered;
        remembered.service = kProtectedService;
        remembered.key = CredentialStore::kEntryKey;
        remembered.clock = clock;
        QCoro::Task<ProtectedStorageOutcome> reading = readProtected(remembered);
        const ProtectedStorageOutcome read = co_await std::move(reading);
        const QString account = read.ok() ? rememberedAccount(read.value) : QString();
        if (!account.isEmpty())
            holders.own.insert(dbNameForJid(account));
        else if (!read.ok() && read.status != ProtectedStorageOutcome::Status::notFound)
            all = read;
    }
    const QStringList keys = WipeService::profileSecretKeys(listed.keys, holders, defaultProfile);
    for (const QString &key : keys) {
        ProtectedEntry entry;
        entry.service = kProtectedService;
        entry.key = key;
        entry.clock = clock;
        QCoro::Task<ProtectedStorageOutcome> deleting = deleteProtected(entry);
        const ProtectedStorageOutcome outcome = co_await std::move(deleting);
        if (!outcome.ok() && all.ok())
            all = outcome;
    }
    co_return all;
}

} // namespace

WipeService::WipeService() : WipeService(Options{}) {}

WipeService::WipeService(Options options) : options_(std::move(options)) {}

WipeService::AccountHolders WipeService::accountHolders(const QString &dataDirectory, const QString &profile)
{
    AccountHolders holders;
    holders.own = accountDatabases(dataDirectory);
    QString appData = dataDirectory;
    if (!profile.isEmpty()) {
        // A named profile's folder is "instances/<profile>" in the application data directory;
        // elsewhere (a folder given by hand) no other profile is known.
        const QFileInfo folder(dataDirectory);
        const QFileInfo instances(folder.absolutePath());
        if (folder.fileName() != profile || instances.fileName() != QLatin1String("instances")) {
            holders.othersKnown = false;
            return holders;
        }
        appData = instances.absolutePath();
        holders.others += accountDatabases(appData);
    }
    const QDir instances(appData + QStringLiteral("/instances"));
    const QStringList names = instances.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name != profile)
            holders.others += accountDatabases(instances.filePath(name));
    }
    return holders;
}

QStringList WipeService::profileSecretKeys(const QStringList &keys, const AccountHolders &holders, bool defaultProfile)
{
    QStringList erased;
    for (const QString &key : keys) {
        bool ours = false;
        if (key == CredentialStore::kEntryKey) {
            // Only the default profile remembers a sign-in.
            ours = defaultProfile;
        } else if (key == PresenceStore::kEntryKey) {
            // Shared by every profile of the installation: it goes with the last one.
            ours = holders.othersKnown && holders.others.isEmpty();
        } else if (const QString account = accountOfSecret(key); !account.isEmpty()) {
            // Secrets are kept per account, not per profile: while another profile holds the
            // same account it still needs them, so they stay until that profile goes too.
            const QString database = dbNameForJid(account);
            ours = holders.own.contains(database) && !holders.others.contains(database);
        }
        // Anything else under the service is not known to be this profile's, and stays.
        if (ours)
            erased.append(key);
    }
    return erased;
}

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
    return name.startsWith(QLatin1String("varnel_v2")) || name.startsWith(QLatin1String("sorvo")) ||
           kExact.contains(name) || (name.startsWith(QLatin1String("voice_")) && name.endsWith(QLatin1String(".m4a")));
}

bool WipeService::removeTree(const QString &path)
{
    const QFileInfo info(path);
    // A link goes as a link, whatever it points to (or whether it points anywhere).
    if (info.isSymLink() || info.isJunction() || !info.isDir()) {
        QFile file(path);
        if (file.remove())
            return true;
        logFailure(path, file.errorString());
        return false;
    }
    bool all = true;
    const QDir dir(path);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        all = removeTree(dir.filePath(name)) && all;
    if (!QDir().rmdir(path)) {
        logFailure(path, QStringLiteral("the folder is not empty or not writable"));
        return false;
    }
    return all;
}

bool WipeService::wipeAppFiles(const QString &directory)
{
    const QFileInfo root(directory);
    if (!root.exists())
        return true;
    const QDir dir(directory);
    if (!dir.isReadable())
        return false;
    // Direct entries only, links included (so they are removed as links, never followed).
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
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
    if (!info.exists() && !info.isSymLink())
        return;
    removeTree(directory);
}

QCoro::Task<> WipeService::eraseInto(Options options,
                                     std::shared_ptr<sorvo::Completion<ProtectedStorageOutcome>> erased)
{
    ProtectedStorageOutcome outcome;
    try {
        if (options.eraseVault) {
            QCoro::Task<ProtectedStorageOutcome> erasing = options.eraseVault();
            outcome = co_await std::move(erasing);
        } else {
            QString directory = options.dataDirectory;
            if (directory.isEmpty()) {
                QCoro::Task<QString> resolving = resolveAppDataDirectory();
                const QString appData = co_await std::move(resolving);
                directory = profileDataDirectory(appData, options.profile);
            }
            // Read before anything is deleted: the files below go once this step ends or times out.
            AccountHolders holders = accountHolders(directory, options.profile);
            if (!options.accountBareJid.isEmpty())
                holders.own.insert(dbNameForJid(options.accountBareJid));
            if (options.profile.isEmpty() && holders.othersKnown && holders.others.isEmpty()) {
                // No other profile holds an account: nothing under the service can be anyone
                // else's, and entries earlier versions left go too.
                QCoro::Task<ProtectedStorageOutcome> erasing =
                    eraseProtectedService(kProtectedService, options.clock, kVaultTimeout);
                outcome = co_await std::move(erasing);
            } else {
                QCoro::Task<ProtectedStorageOutcome> erasing =
                    eraseProfileSecrets(options.profile.isEmpty(), std::move(holders), options.clock);
                outcome = co_await std::move(erasing);
            }
        }
    } catch (...) {
        outcome.status = ProtectedStorageOutcome::Status::failed;
        outcome.error = errorText(std::current_exception());
    }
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
        const ProtectedStorageOutcome outcome = co_await answer;
        if (outcome.ok())
            done.append(kVault);
        else
            sorvo::Log::warning(kVaultFailed + outcome.error);
    }

    {
        std::exception_ptr failure;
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
            if (cache.isEmpty())
                throw std::runtime_error("no cache directory");
            wipeDirRecursive(cache);
            removeEmptyParents(cache, options.profile);
            if (options.profile.isEmpty()) {
                const QStringList legacy =
                    options.legacyCacheDirectories.isEmpty() ? defaultLegacyCaches() : options.legacyCacheDirectories;
                for (const QString &folder : legacy)
                    wipeDirRecursive(folder);
            }
            done.append(kCache);
        } catch (const std::exception &error) {
            sorvo::Log::warning(kCacheFailed + QString::fromUtf8(error.what()));
        }
    }

    co_return done.join(kSeparator);
}

} // namespace varnel

#include "varnel/core/wipe_service.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "varnel/service/service_async.h"
#include "varnel/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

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

QString defaultImageCache()
{
    return QDir::tempPath() + QStringLiteral("/varnel_images");
}

} // namespace

WipeService::WipeService() : WipeService(Options{}) {}

WipeService::WipeService(Options options) : options_(std::move(options)) {}

bool WipeService::isWipedName(const QString &name)
{
    static const QStringList kExact{
        QStringLiteral("ui_prefs.json"),
        QStringLiteral("media_playback"),
        QStringLiteral("e2e_plaintext"),
        QStringLiteral("video_thumbs"),
        QStringLiteral("instances"),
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
            QCoro::Task<ProtectedStorageOutcome> erasing =
                eraseProtectedService(kProtectedService, options.clock, kVaultTimeout);
            outcome = co_await std::move(erasing);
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
                directory = co_await std::move(resolving);
            }
            listed = wipeAppFiles(directory);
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
        const QString cache = options.imageCacheDirectory.isEmpty() ? defaultImageCache() : options.imageCacheDirectory;
        try {
            wipeDirRecursive(cache);
            done.append(kCache);
        } catch (const std::exception &error) {
            sorvo::Log::warning(kCacheFailed + QString::fromUtf8(error.what()));
        }
    }

    co_return done.join(kSeparator);
}

} // namespace varnel

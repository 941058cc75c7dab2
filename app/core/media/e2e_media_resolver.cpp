/*
 * Turns a message's media reference into plaintext, either as bytes in memory or as the path of a
 * file. Both entry points answer local paths at once; otherwise they fetch through the wired
 * source or a plain GET and decrypt when the key is non-empty. The path variant also looks in the
 * plaintext directory before fetching and fills it afterwards. Sources and directory sit in one
 * process-wide state without a lock, so setters and coroutines must share a thread; a pool thread
 * only reads files and posts the result back.
 */
#include "varnel/core/media/e2e_media_resolver.h"

#include "varnel/core/account/account_network.h"

#include "varnel/core/start/data_dir.h"
#include "varnel/e2e/e2e_media.h"

#include "sorvo/async/completion.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrl>

#include <QCoroNetworkReply>

#include <array>
#include <memory>
#include <stdexcept>

namespace varnel {

namespace {

const QString kPlainDirName = QStringLiteral("e2e_plaintext");
const QString kFileScheme = QStringLiteral("file://");

struct ResolverState {
    E2eMediaResolver::Sources sources;
    QString plainDir; // set by the application, or resolved on first use
};

// Built on the first call, so it does not depend on the initialisation order of other statics.
ResolverState &state()
{
    static ResolverState resolver;
    return resolver;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return file.readAll();
}

// The whole file, read on a pool thread: a picture or a clip is never read on the GUI thread.
QCoro::Task<QByteArray> readWholeAway(QString path)
{
    // Shared by the waiting coroutine and the pool job, so it lives until the later of the two
    // lets go of it.
    auto done = std::make_shared<sorvo::Completion<QByteArray>>();
    QObject *home = QCoreApplication::instance();
    // Without an application object there is nothing to post the result back to, so the file is
    // read in place and a failure throws straight out of this coroutine.
    if (!home) {
        done->complete(readWhole(path));
    } else {
        QThreadPool::globalInstance()->start([path, done, home]() mutable {
            // The pool thread has no caller that could catch an exception, so it is carried across
            // as a pointer and raised again through the completion.
            std::exception_ptr error;
            QByteArray bytes;
            try {
                bytes = readWhole(path);
            } catch (...) {
                error = std::current_exception();
            }
            // The result is handed over to the GUI thread, which alone completes it.
            QMetaObject::invokeMethod(
                home,
                [done = std::move(done), bytes = std::move(bytes), error] {
                    if (error)
                        done->fail(error);
                    else
                        done->complete(bytes);
                },
                Qt::QueuedConnection);
        });
    }
    QByteArray bytes = co_await *done;
    co_return bytes;
}

bool isHttp(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// The plain download when no file cache was wired: a GET into memory.
QCoro::Task<QByteArray> plainGet(QString url)
{
    // Declared before the reply's owner on purpose: locals are destroyed in reverse order, so the
    // reply goes first and its manager after it.
    AccountNetworkAccessManager network;
    const QUrl target(url);
    QNetworkRequest request(target);
    // In milliseconds, so ten minutes.
    request.setTransferTimeout(600000);
    QNetworkReply *reply = network.get(request);
    const std::unique_ptr<QNetworkReply> owned(reply);
    co_await reply;
    // A request that got no HTTP answer has no status attribute, which converts to 0 and fails the
    // same check. Only 200 passes; a 204 or 206 is an error too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw std::runtime_error("HTTP " + std::to_string(status) + " for media GET");
    co_return reply->readAll();
}

// Made with its parents on first use (again if something removed it), owner only.
QString readyPlainDir(const QString &dir)
{
    // Decrypted media is as private as the messages: only the account's user may read it.
    if (dir.isEmpty() || !ensurePrivateDirectory(dir, QFileInfo(dir).absolutePath()))
        throw std::runtime_error("cannot create " + dir.toStdString());
    // Remembered only once the directory exists, so a failed creation leaves the setting as it
    // was.
    state().plainDir = dir;
    return dir;
}

// The configured or remembered directory wins over the profile's default. A default, once
// resolved, is remembered as well and stays until setPlaintextDirectory replaces it; setting an
// empty text makes the next call resolve it from the profile again.
QCoro::Task<QString> plainDir()
{
    const QString known = state().plainDir;
    if (!known.isEmpty())
        co_return readyPlainDir(known);
    const QString dir = readyPlainDir(profileCacheFolder(kPlainDirName));
    co_return dir;
}

QCoro::Task<QByteArray> rawBytes(QString url)
{
    const ResolverState &s = state();
    if (s.sources.ensureLocal) {
        QCoro::Task<QString> fetching = s.sources.ensureLocal(url);
        const QString path = co_await std::move(fetching);
        QCoro::Task<QByteArray> reading = readWholeAway(path);
        QByteArray bytes = co_await std::move(reading);
        co_return bytes;
    }
    QCoro::Task<QByteArray> getting = plainGet(url);
    QByteArray fetched = co_await std::move(getting);
    co_return fetched;
}

// Callers come here only after isE2e(key) held, so the key is never empty; the nonce has had no
// check yet.
QCoro::Task<QByteArray> decrypt(QByteArray raw, QString key, std::optional<QString> nonce)
{
    // A key without a nonce cannot be checked: that is an error, never the blob passed through.
    if (!nonce || nonce->isEmpty())
        throw std::runtime_error("E2E: media nonce missing");
    QCoro::Task<QByteArray> opening = e2e::decryptMedia(std::move(raw), std::move(key), *nonce);
    QByteArray plain = co_await std::move(opening);
    co_return plain;
}

// Written whole or not at all, so a half-written file is never taken for the media; owner only.
void writePrivateFile(const QString &path, const QByteArray &bytes)
{
    // The bytes go to a temporary file that commit() renames into place. Permissions are narrowed
    // before the first byte is written, so the plaintext never sits in a file with a wider mode.
    // If a step fails, the temporary file is dropped and an existing target stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A given `ext` is appended as it stands, so it must bring its own dot. The same media asked for
// with two different extensions gives two files.
QString cachePath(const QString &dir, const QString &url, const std::optional<QString> &key,
                  const std::optional<QString> &nonce, const QString &ext)
{
    return QDir(dir).filePath(E2eMediaResolver::cacheKey(url, key, nonce) +
                              (ext.isEmpty() ? E2eMediaResolver::extensionFromUrl(url) : ext));
}

} // namespace

// Replaces the whole set; a default-constructed Sources returns the resolver to the plain GET.
void E2eMediaResolver::setSources(Sources sources)
{
    state().sources = std::move(sources);
}

// Only stores the path; the directory is made when localPath next needs it.
void E2eMediaResolver::setPlaintextDirectory(QString directory)
{
    state().plainDir = std::move(directory);
}

// Judges the text alone and does not look at the disk. Empty text is not local, so it goes on to
// the fetch.
bool E2eMediaResolver::isLocalMediaPath(const QString &text)
{
    return !text.isEmpty() && !isHttp(text);
}

QString E2eMediaResolver::toPath(const QString &text)
{
    if (text.startsWith(kFileScheme))
        return QUrl(text).toLocalFile();
    return text;
}

QString E2eMediaResolver::cacheKey(const QString &url, const std::optional<QString> &key,
                                   const std::optional<QString> &nonce)
{
    // Each part with its length in front, so no two triples hash the same bytes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::array<QString, 3> parts{url, key.value_or(QString()), nonce.value_or(QString())};
    // Without the lengths, ("ab", "c") and ("a", "bc") would both feed "abc" to the hash; with
    // them the input is 2 "ab" 1 "c" against 1 "a" 2 "bc".
    for (const QString &part : parts) {
        const QByteArray utf8 = part.toUtf8();
        const quint64 length = quint64(utf8.size());
        char prefix[8];
        // Highest byte first, whatever the machine's own order: a length of 300 gives six zero
        // bytes, then 0x01 and 0x2C.
        for (int i = 0; i < 8; ++i)
            prefix[i] = char(length >> (56 - 8 * i));
        hash.addData(QByteArrayView(prefix, 8));
        hash.addData(utf8);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString E2eMediaResolver::extensionFromUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString path = parsed.isValid() ? parsed.path() : QString();
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == segment.size() - 1)
        return QStringLiteral(".bin");
    const QString ext = segment.mid(dot).toLower();
    // The limit counts the dot: ".torrent" has exactly 8 characters and is kept.
    return ext.size() <= 8 ? ext : QStringLiteral(".bin");
}

QCoro::Task<QString> E2eMediaResolver::localPath(QString url, std::optional<QString> key, std::optional<QString> nonce,
                                                 QString ext)
{
    if (isLocalMediaPath(url))
        co_return toPath(url);
    const bool encrypted = isE2e(key);
    // The source's own file is handed out without a copy in the plaintext directory, and `ext` has
    // no effect on its name.
    if (!encrypted && state().sources.ensureLocal) {
        QCoro::Task<QString> fetching = state().sources.ensureLocal(url);
        QString plainFile = co_await std::move(fetching);
        co_return plainFile;
    }
    QCoro::Task<QString> preparing = plainDir();
    const QString dir = co_await std::move(preparing);
    const QString path = cachePath(dir, url, key, nonce, ext);
    // A missing file also reports size 0, so missing and empty files both fall through to a new
    // fetch. A hit skips download and decryption.
    if (QFileInfo(path).size() > 0)
        co_return path;
    QCoro::Task<QByteArray> fetching = rawBytes(url);
    QByteArray raw = co_await std::move(fetching);
    if (encrypted) {
        QCoro::Task<QByteArray> opening = decrypt(std::move(raw), *key, nonce);
        raw = co_await std::move(opening);
    }
    // Must stay after the decryption: a failure there throws first, so no file appears under this
    // name for later calls to reuse.
    writePrivateFile(path, raw);
    co_return path;
}

// Does not consult the plaintext directory, so encrypted media is decrypted anew on each call.
QCoro::Task<QByteArray> E2eMediaResolver::bytes(QString url, std::optional<QString> key, std::optional<QString> nonce)
{
    // A local file is taken as plaintext already; key and nonce are ignored.
    if (isLocalMediaPath(url)) {
        QCoro::Task<QByteArray> reading = readWholeAway(toPath(url));
        QByteArray local = co_await std::move(reading);
        co_return local;
    }
    QCoro::Task<QByteArray> fetching = rawBytes(url);
    QByteArray raw = co_await std::move(fetching);
    if (!isE2e(key))
        co_return raw;
    QCoro::Task<QByteArray> opening = decrypt(std::move(raw), *key, nonce);
    QByteArray plain = co_await std::move(opening);
    co_return plain;
}

} // namespace varnel

/*
 * Downloads media into files named after their URL and hands out the path once a file is complete.
 * ensureLocal() answers from disk if it can, and otherwise waits for a flight that fetch() starts
 * or finds running. The reply's signals stream the body into a QSaveFile; finish() checks and
 * commits it, and fail() cleans up after an error in a running request. The state they share is
 * flights_: a flight leaves it before its waiters learn the result.
 */
#include "varnel/core/remote_media_cache.h"

#include "varnel/core/data_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <exception>

namespace varnel {

namespace {

constexpr qsizetype kMaxExtensionLength = 8;

std::exception_ptr mediaError(const QString &message)
{
    return std::make_exception_ptr(RemoteMediaError(message.toStdString()));
}

} // namespace

// One download: the request, the file it streams into and the waiters of its result.
struct RemoteMediaCache::Flight {
    // Shared with the callers of fetch(), who may still be waiting on it when the flight itself is
    // gone.
    std::shared_ptr<sorvo::Completion<QString>> result = std::make_shared<sorvo::Completion<QString>>();
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<sorvo::Timer> limit;
    qint64 written = 0;
    bool timedOut = false;
};

RemoteMediaCache::RemoteMediaCache(QString directory, sorvo::Clock &clock, QObject *parent)
    : QObject(parent), directory_(std::move(directory)), clock_(clock)
{
}

RemoteMediaCache::~RemoteMediaCache()
{
    // Ending the lifetime first makes the guards in the time-limit callbacks false. The flights
    // are moved out before the loop, so nothing reached from it can find one that is half closed.
    lifetime_.end();
    const auto flights = std::exchange(flights_, {});
    for (const std::shared_ptr<Flight> &flight : flights) {
        // Aborting emits finished at once; nothing of this object may run for it any more.
        QObject::disconnect(flight->reply, nullptr, this, nullptr);
        flight->reply->abort();
        flight->reply->deleteLater();
        flight->file->cancelWriting();
        flight->result->fail(mediaError(QStringLiteral("The media cache was closed")));
    }
}

RemoteMediaCache &RemoteMediaCache::instance()
{
    // The profile is fixed for the process, so its cache folder is read once here.
    static RemoteMediaCache *cache = [] {
        return new RemoteMediaCache(QDir(profileCacheDirectory()).filePath(kDirectoryName));
    }();
    return *cache;
}

bool RemoteMediaCache::isHttpUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// The whole URL is hashed, query included, so links that differ only in their query get separate
// files.
QString RemoteMediaCache::keyFor(const QString &url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString RemoteMediaCache::extensionFromUrl(const QString &url)
{
    const QString bin = QStringLiteral(".bin");
    const QUrl parsed(url);
    const QString segment = parsed.isValid() ? parsed.path().section(QLatin1Char('/'), -1) : QString();
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == segment.size() - 1)
        return bin;
    const QString extension = segment.mid(dot).toLower();
    return extension.size() <= kMaxExtensionLength ? extension : bin;
}

QString RemoteMediaCache::targetFor(const QString &url) const
{
    return directory_ + QLatin1Char('/') + keyFor(url) + extensionFromUrl(url);
}

QCoro::Task<QString> RemoteMediaCache::ensureLocal(QString url)
{
    if (!isHttpUrl(url))
        co_return url;
    const QString target = targetFor(url);
    // The size of a missing file is 0, so this one test covers both a missing and an empty file;
    // either is downloaded again.
    if (QFileInfo(target).size() >= 1)
        co_return target;
    // The local pointer keeps the completion alive during the wait, because finish() and fail()
    // drop the flight.
    std::shared_ptr<sorvo::Completion<QString>> result = fetch(url);
    sorvo::Completion<QString> &waiting = *result;
    QString path = co_await waiting;
    co_return path;
}

std::shared_ptr<sorvo::Completion<QString>> RemoteMediaCache::fetch(const QString &url)
{
    // A caller that joins gets the path the flight started with, even if setDirectory() was called
    // in the meantime.
    if (const auto running = flights_.constFind(url); running != flights_.constEnd())
        return (*running)->result;

    auto flight = std::make_shared<Flight>();
    // Failures up to the request come back as an already failed completion and never enter
    // flights_, so the next call for the URL tries again.
    if (!ensurePrivateDirectory(directory_, QFileInfo(directory_).absolutePath())) {
        flight->result->fail(mediaError(QStringLiteral("Cannot create the media cache directory")));
        return flight->result;
    }
    flight->file = std::make_unique<QSaveFile>(targetFor(url));
    // The file is limited to its owner before the request starts, so no media is written under
    // wider permissions.
    if (!flight->file->open(QIODevice::WriteOnly) ||
        !flight->file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        flight->result->fail(
            mediaError(QStringLiteral("Cannot write the media cache: ") + flight->file->errorString()));
        return flight->result;
    }

    QNetworkRequest request{QUrl(url)};
    // Redirects stay within http(s) and never go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    flight->reply = network_.get(request);
    flights_.insert(url, flight);

    QNetworkReply *reply = flight->reply;
    const auto statusOk = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; };
    connect(reply, &QNetworkReply::readyRead, this, [this, url, statusOk] {
        const std::shared_ptr<Flight> flight = flights_.value(url);
        if (!flight)
            return;
        // A failed status's body is an error page, not the media.
        const QByteArray chunk = flight->reply->readAll();
        // The chunk is read before this test so that a rejected body does not pile up in the
        // reply; finish() reports the status.
        if (!statusOk())
            return;
        if (flight->file->write(chunk) != chunk.size()) {
            fail(url, QStringLiteral("Cannot write the media cache: ") + flight->file->errorString());
            return;
        }
        flight->written += chunk.size();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url] { finish(url); });

    flight->limit = clock_.createTimer();
    const sorvo::OwnerGuard guard(lifetime_);
    flight->limit->start(kResponseLimit, [this, guard, url] {
        if (!guard)
            return;
        if (const std::shared_ptr<Flight> flight = flights_.value(url)) {
            // The flag must be set first: abort() emits finished at once, and finish() reads the
            // flag to report "No complete response within 600 s for media GET" instead of a
            // cancelled request.
            flight->timedOut = true;
            flight->reply->abort();
        }
    });
    return flight->result;
}

void RemoteMediaCache::finish(const QString &url)
{
    const std::shared_ptr<Flight> flight = flights_.value(url);
    if (!flight)
        return;
    QNetworkReply *reply = flight->reply;
    if (flight->timedOut) {
        fail(url, QStringLiteral("No complete response within %1 s for media GET").arg(kResponseLimit.count()));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the network error, because Qt reports a status such as 404 as an error too;
    // this order gives "HTTP 404 for media GET". If no response came, there is no status and the
    // network's error is used.
    if (status.isValid() && status.toInt() != 200) {
        fail(url, QStringLiteral("HTTP %1 for media GET").arg(status.toInt()));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(url, reply->errorString());
        return;
    }
    // Bytes that no readyRead has taken yet; they must be written and counted before the length is
    // compared.
    const QByteArray rest = reply->readAll();
    if (flight->file->write(rest) != rest.size()) {
        fail(url, QStringLiteral("Cannot write the media cache: ") + flight->file->errorString());
        return;
    }
    flight->written += rest.size();
    // A body shorter than announced is a cut connection the transport did not report.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // With 5000 bytes announced and 4200 written the download fails here. A response without the
    // header skips the comparison.
    if (length.isValid() && length.toLongLong() != flight->written) {
        fail(url, QStringLiteral("Incomplete response for media GET"));
        return;
    }
    // commit() flushes to disk and renames over the target.
    if (!flight->file->commit()) {
        fail(url, QStringLiteral("Cannot write the media cache: ") + flight->file->errorString());
        return;
    }
    // The file is in place by now, so a call made after this removal finds it on disk.
    flights_.remove(url);
    flight->limit->cancel();
    reply->deleteLater();
    flight->result->complete(flight->file->fileName());
}

void RemoteMediaCache::fail(const QString &url, const QString &message)
{
    // Taking the flight out first means that a further failure for the same download finds
    // nothing, and its waiters are failed once.
    const std::shared_ptr<Flight> flight = flights_.take(url);
    if (!flight)
        return;
    QObject::disconnect(flight->reply, nullptr, this, nullptr);
    flight->limit->cancel();
    // The temporary file is discarded and the target path is left as it was.
    flight->file->cancelWriting();
    flight->reply->abort();
    flight->reply->deleteLater();
    flight->result->fail(mediaError(message));
}

} // namespace varnel

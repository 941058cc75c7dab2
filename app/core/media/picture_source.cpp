/*
 * Loads a picture from a local path or a URL and delivers it decoded, fitted and ready to draw.
 * PictureSource decides where the bytes come from and whether they must be decrypted, then hands
 * the work to PictureDecoder, which runs it on a small thread pool and posts the image back to the
 * application object's thread. A generation number ties each result to the load that asked for it,
 * so a newer load or a cancel makes older results void. Failures arrive as a null image through
 * the same signal.
 */
#include "varnel/core/media/picture_source.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/service/media/picture_decode.h"

#include "sorvo/async/detached.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <cmath>
#include <mutex>

namespace varnel {

namespace {

constexpr int kDecodeThreads = 2;

struct DecoderState {
    QThreadPool pool;
    int started = 0;
    int running = 0;
    std::mutex probeLock;
    std::function<void(QThread *)> probe;
    // Half the ideal thread count, held between 1 and 2: eight threads give 4, cut to 2, while a
    // single one gives 0, raised to 1.
    DecoderState() { pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, kDecodeThreads)); }
};

DecoderState &decoder()
{
    // Never destroyed: a worker may still run when static destructors do.
    static DecoderState *state = new DecoderState;
    return *state;
}

void probeThread()
{
    DecoderState &d = decoder();
    std::function<void(QThread *)> probe;
    {
        // The probe is copied under the lock and called outside it, so a slow probe does not block
        // setThreadProbe() and one that calls it does not deadlock.
        const std::lock_guard lock(d.probeLock);
        probe = d.probe;
    }
    if (probe)
        probe(QThread::currentThread());
}

// Rows above and below that a cover box never shows: a tall picture in a wide box keeps only its
// middle band. The width stays as decoded.
QImage cutToCover(QImage image, std::optional<qreal> aspect)
{
    if (image.isNull() || !aspect || !std::isfinite(*aspect) || *aspect <= 0)
        return image;
    // A 400 by 1000 picture with aspect 2 shows 200 rows, so the copy starts at row 400. Rounding
    // up avoids a band one row too short, and a picture no taller than its band is returned whole.
    const int shown = qMax(1, int(std::ceil(image.width() / *aspect)));
    if (shown >= image.height())
        return image;
    return image.copy(0, (image.height() - shown) / 2, image.width(), shown);
}

// The blob's authenticated plaintext; empty when it cannot be read or does not open.
QByteArray openBlob(const QString &path, const QString &key, const QString &nonce)
{
    QFile file(path);
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (file.size() > PictureLimits::kMaxBytes || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray blob = file.readAll();
    try {
        return e2e::decryptMediaSync(blob, key, nonce);
    } catch (...) {
        return {};
    }
}

} // namespace

bool PictureOrigin::isLocal() const
{
    return E2eMediaResolver::isLocalMediaPath(url);
}

bool PictureOrigin::isEncrypted() const
{
    return E2eMediaResolver::isE2e(key);
}

// ---- PictureDecoder ----------------------------------------------------------------------------------

QImage PictureDecoder::decodeNow(const QString &path, const QByteArray &bytes, const PictureFit &fit)
{
    PictureRequest request;
    request.maxWidth = fit.width;
    // Empty bytes mean that the picture is read from the path; otherwise the path is ignored.
    const DecodedPicture decoded = bytes.isEmpty() ? decodePictureFile(path, request) : decodePicture(bytes, request);
    QImage image = cutToCover(decoded.image, fit.coverAspect);
    if (image.isNull())
        return {};
    // Converting here keeps that cost on the calling thread, which is a worker for decode() and
    // decodeSealed(). Alpha is kept only where the picture has it.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

void PictureDecoder::decode(QString path, QByteArray bytes, PictureFit fit, QObject *context,
                            std::function<void(QImage)> done)
{
    run([path = std::move(path), bytes = std::move(bytes), fit] { return decodeNow(path, bytes, fit); }, context,
        std::move(done));
}

void PictureDecoder::decodeSealed(QString path, QString key, QString nonce, PictureFit fit, QObject *context,
                                  std::function<void(QImage)> done)
{
    run(
        [path = std::move(path), key = std::move(key), nonce = std::move(nonce), fit] {
            const QByteArray plain = openBlob(path, key, nonce);
            // An empty plaintext has to stop here, because decodeNow() would take it as a request
            // to read the empty path.
            return plain.isEmpty() ? QImage() : decodeNow(QString(), plain, fit);
        },
        context, std::move(done));
}

void PictureDecoder::run(std::function<QImage()> work, QObject *context, std::function<void(QImage)> done)
{
    DecoderState &d = decoder();
    // The counters are plain integers without a lock. They are lowered on the application object's
    // thread, so run() must be called from that thread too.
    ++d.started;
    ++d.running;
    QPointer<QObject> guard(context);
    QObject *home = QCoreApplication::instance();
    d.pool.start([work = std::move(work), guard, home, done = std::move(done)] {
        probeThread();
        QImage image = work();
        QMetaObject::invokeMethod(
            home,
            [guard, done, image = std::move(image)] {
                // Lowered even if the context is gone, or running() would never return to zero.
                // The guard is tested here, on delivery, and not on the worker.
                --decoder().running;
                if (guard)
                    done(image);
            },
            Qt::QueuedConnection);
    });
}

int PictureDecoder::started()
{
    return decoder().started;
}

int PictureDecoder::running()
{
    return decoder().running;
}

void PictureDecoder::waitForDone()
{
    decoder().pool.waitForDone();
    // Finished workers have only queued their results; sending the posted events runs those
    // callbacks, so running() is settled on return. This needs the application object's thread.
    QCoreApplication::sendPostedEvents();
}

void PictureDecoder::setThreadProbe(std::function<void(QThread *)> probe)
{
    DecoderState &d = decoder();
    const std::lock_guard lock(d.probeLock);
    d.probe = std::move(probe);
}

// ---- PictureSource -----------------------------------------------------------------------------------

PictureSource::PictureSource(QObject *parent) : QObject(parent) {}

PictureSource::~PictureSource() = default;

void PictureSource::cancel()
{
    // The decode or download itself goes on; its result is dropped in finish() because its number
    // no longer matches.
    ++generation_;
    loading_ = false;
}

void PictureSource::finish(int generation, QImage image)
{
    if (generation != generation_)
        return;
    // Cleared before the signal, so a slot may start another load without having its loading state
    // overwritten.
    loading_ = false;
    emit loaded(image);
}

void PictureSource::load(const PictureOrigin &origin, const PictureFit &fit)
{
    const int generation = ++generation_;
    loading_ = true;
    QPointer<PictureSource> self(this);
    if (origin.isLocal()) {
        if (!origin.localAllowed) {
            // A peer's text is not a pointer into this machine.
            QMetaObject::invokeMethod(
                this, [this, generation] { finish(generation, QImage()); }, Qt::QueuedConnection);
            return;
        }
        PictureDecoder::decode(E2eMediaResolver::toPath(origin.url), QByteArray(), fit, this,
                               [this, generation](QImage image) { finish(generation, std::move(image)); });
        return;
    }
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame and stay valid after load() returns.
    QCoro::Task<> loading = [](QPointer<PictureSource> self, int generation, PictureOrigin origin,
                               PictureFit fit) -> QCoro::Task<> {
        QString path;
        try {
            QCoro::Task<QString> fetching =
                UrlFileCache::instance().fetchFile(origin.url, UrlFileCache::Source::message, PictureLimits::kMaxBytes);
            path = co_await std::move(fetching);
        } catch (...) {
            path.clear();
        }
        // The source may have been destroyed or given another picture during the download, so this
        // comes before any use of self.
        if (!self || self->generation_ != generation)
            co_return;
        // Only plaintext that passed its tag is drawn; no nonce, no picture.
        const bool sealed = origin.isEncrypted();
        if (path.isEmpty() || (sealed && (!origin.nonce || origin.nonce->isEmpty()))) {
            self->finish(generation, QImage());
            co_return;
        }
        if (!sealed) {
            // The source is also the context, so the decoder skips the callback once it is gone;
            // that is why the callback uses self without a check.
            PictureDecoder::decode(path, QByteArray(), fit, self,
                                   [self, generation](QImage image) { self->finish(generation, std::move(image)); });
            co_return;
        }
        PictureDecoder::decodeSealed(path, *origin.key, *origin.nonce, fit, self,
                                     [self, generation](QImage image) { self->finish(generation, std::move(image)); });
    }(self, generation, origin, fit);
    sorvo::runDetached(std::move(loading), QStringLiteral("[images] load"));
}

} // namespace varnel

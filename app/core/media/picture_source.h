#pragma once
// PictureSource: one picture of a conversation as pixels, for a view that only paints. It hides
// where the bytes come from (a local file written on this device, a plain remote URL, an
// end-to-end encrypted blob) and does the slow part away from the GUI thread.
//
// - A remote picture's file comes from the URL file cache (UrlFileCache, which downloads it
//   when needed, from a peer's URL only off the account's own hosts or public addresses); reading that file, decrypting
//   it and decoding it run on a small thread pool, never on the GUI thread, which only learns the outcome.
// - Decoding goes through decodePicture (PNG, JPEG, GIF or WebP by signature, its size checked
//   first) at most `width` device pixels wide (never scaled up). With a cover aspect the picture
//   is cut to that aspect around its centre after decoding: a cell that shows a band of a tall
//   picture holds only that band.
// - Encrypted media is drawn only from authenticated plaintext: a blob that fails its tag, or a
//   key without a nonce, gives no picture, never the downloaded bytes. A URL that is not http(s)
//   is read as a local file only when the message was made on this device (`localAllowed`).
// - Every failure (no file, a hostile or damaged picture, a foreign path) is a null image.
//
// GUI thread only; the workers touch nothing but their own bytes. A load replaced by another, or
// whose source went away, is dropped.

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QThread;

namespace varnel {

// Where a picture's bytes are.
struct PictureOrigin {
    QString url;
    std::optional<QString> key, nonce;
    // The message was made on this device: a local path may be read.
    bool localAllowed = false;

    bool isLocal() const;
    bool isEncrypted() const;
    bool operator==(const PictureOrigin &) const = default;
};

// The size a picture is decoded to.
struct PictureFit {
    // At most this wide (device pixels); none: full size.
    std::optional<int> width;
    // Cut to this width / height around its centre (a picture drawn to cover its box).
    std::optional<qreal> coverAspect;
    bool operator==(const PictureFit &) const = default;
};

// The thread pool the pictures decode on, and how many decodes it started (the benchmark and the
// tests read it).
class PictureDecoder {
public:
    // Reads and decodes off the GUI thread: the file (or the bytes when given); `done` runs on the
    // GUI thread with the image (null on failure) unless `context` is gone.
    static void decode(QString path, QByteArray bytes, PictureFit fit, QObject *context,
                       std::function<void(QImage)> done);
    // The decode itself, on the calling thread: one pixel format for every picture, so painting
    // never converts.
    static QImage decodeNow(const QString &path, const QByteArray &bytes, const PictureFit &fit);
    // The same for an encrypted file: read, authenticated and decrypted on the worker first.
    static void decodeSealed(QString path, QString key, QString nonce, PictureFit fit, QObject *context,
                             std::function<void(QImage)> done);
    static int started();
    static int running();
    // Blocks until every decode ended (tests and the benchmark only).
    static void waitForDone();
    // Tests: called with the thread each read, decryption and decode runs on.
    static void setThreadProbe(std::function<void(QThread *)> probe);

private:
    static void run(std::function<QImage()> work, QObject *context, std::function<void(QImage)> done);
};

class PictureSource : public QObject {
    Q_OBJECT
public:
    explicit PictureSource(QObject *parent = nullptr);
    ~PictureSource() override;

    // Starts a load; an earlier one still running is dropped. loaded() follows, never at once.
    void load(const PictureOrigin &origin, const PictureFit &fit);
    // Drops the running load, if any.
    void cancel();
    bool isLoading() const { return loading_; }

signals:
    // The picture, or a null image when it cannot be drawn.
    void loaded(const QImage &image);

private:
    void finish(int generation, QImage image);

    int generation_ = 0;
    bool loading_ = false;
};

} // namespace varnel

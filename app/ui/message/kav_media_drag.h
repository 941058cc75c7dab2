#pragma once
// Media drag-out: a picture of the conversation dragged out of the window lands elsewhere as a
// real image file with a sensible name.
//
// When the drag starts, the picture is made a local file: a file written on this device as it
// is; encrypted media through the encrypted-media resolver (authenticated plaintext only: a blob
// that fails its tag cannot be dragged); plain remote media from the URL file cache. Its first
// bytes say what it is (PNG, JPEG, GIF, WebP). Linux has no virtual files, so a copy of it goes
// into a private folder of this process (0700, removed at exit) under the suggested name, and the
// drag offers "text/uri-list" of that copy together with the image bytes under their MIME type.
//
// The suggested name is peer text: only its last path component is kept, control and format
// characters go, "", "." and ".." are refused and it is capped in length (safeFileName); the
// copy lands only inside the private folder.
//
// While the drag runs mediaDragOutActive() is true, so the conversation's own drop zone neither
// highlights nor takes the picture back. GUI thread only.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class QMimeData;
class QWidget;

namespace varnel::ui {

bool mediaDragOutActive();

struct SniffedImage {
    QString ext;
    QString mime; // empty: not one of the four image types
    bool operator==(const SniffedImage &) const = default;
};
SniffedImage sniffImage(const QByteArray &header);

// The first rule that applies: the given name's last component; a local file's own name (with an
// extension); the URL's last path segment (decoded, at most 64 characters, with a "." that is not
// its first character, not ".bin"); else "varnel_photo_" + nowMs + "." + ext. Always safe to
// stand as one file in a folder.
QString suggestedDragName(const QString &url, const QString &ext, const QString &name, qint64 nowMs);

struct MediaDragSource {
    QString url;
    QString key;
    QString nonce;
    QString name;
    // The message was made on this device: a local path may be read.
    bool localAllowed = false;
};

// What a drag offers: the private copy, its type and, for a known image type, its bytes (read
// with the copy, off the GUI thread).
struct MediaDragFile {
    QString path;
    SniffedImage type;
    QByteArray bytes;
};

// The private folder of this process's drag copies.
QString mediaDragDirectory();
// Makes the private copy on a pool thread; none when there is no local plaintext (or it is empty).
QCoro::Task<std::optional<MediaDragFile>> prepareMediaDragFile(MediaDragSource source, qint64 nowMs);
// "text/uri-list" of the copy and, for a known image type, its bytes.
QMimeData *mediaDragMimeData(const MediaDragFile &file);
// Prepares the copy and runs the drag from `source` (the copy operation only).
void startMediaDragOut(QWidget *source, MediaDragSource media);

} // namespace varnel::ui

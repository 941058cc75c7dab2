#pragma once
// Opening and saving a message's attachment from a message row or the media lightbox.
//
// Pictures, videos and audio at an http(s) address without a key go to the platform's URL
// launcher; everything else is made a local file first (downloaded through the URL file cache, or
// decrypted when the attachment carries a key) and offered to the user in a save dialog.
//
// A message from a peer is never taken as a pointer into this machine: only an attachment written
// on this device may name a local file ("file://..." or a bare path, while it waits for its
// upload). A peer's "file:///home/me/.ssh/id_ed25519" would otherwise be copied wherever the save
// dialog points, or handed to the system's file opener.
//
// The platform (URL launcher, save dialog, downloads directory, the view's notices) sits behind
// AttachmentHost so that tests launch nothing. The opener holds the host for as long as it runs
// and asks it whether the view is still shown before it shows anything. Threads: the main thread.

#include "varnel/store/chat_message.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// The outcome of saving an attachment to a file the user picks, in this order.
enum class ChatDownloadResult { savedFile, cancelled, failed };
// "ChatDownloadResult." and the name.
QString toString(ChatDownloadResult result);

struct ChatAttachment {
    QString url{};
    QString key{};
    QString mime{};
    QString name{};
    QString nonce{};
    // Written on this device: the only attachments whose address may be a local path.
    bool createdHere = false;

    // Own messages sent from this device carry no sender device and have not gone out yet while
    // their address is a local path; a copy of an own message from another device, like every
    // received message, came over the network (it is stored as sent, with or without a device).
    static ChatAttachment fromMessage(const ChatMessage &message);
};

// Where the opener meets the platform and the view that asked. The defaults launch through
// QDesktopServices, take the platform's downloads directory, and have no save dialog (the
// interface supplies one).
class AttachmentHost {
public:
    virtual ~AttachmentHost();

    // Hands an http(s) URL to the platform; false when nothing took it.
    virtual bool openUrl(const QUrl &url);
    // Where a save dialog opens: the downloads folder of the desktop's user dirs when it
    // exists, else the home folder.
    virtual QString downloadsDirectory();
    // The save dialog: the chosen file, or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(QString initialDirectory, QString suggestedName);
    // Whether the view that asked is still shown.
    virtual bool isShown() const;
    // A short notice in that view (a snack bar).
    virtual void showNotice(const QString &text, std::chrono::milliseconds duration);
    // The file is being fetched (downloaded or decrypted) for opening; then it is there, or the
    // reason it is not (the error's own text). The view may show either on the attachment.
    virtual void fetchStarted();
    virtual void fetchEnded(const QString &failure);
};

// Where a remote attachment's bytes come from: the plain download (the URL file cache's
// ensureLocal) and the decryption of a keyed one (url, key, nonce, extension).
struct AttachmentSources {
    std::function<QCoro::Task<QString>(QString url)> download;
    std::function<QCoro::Task<QString>(QString url, QString key, QString nonce, QString extension)> decrypt;

    // The process-wide URL file cache and the encrypted-media resolver.
    static AttachmentSources standard();
};

inline constexpr std::chrono::milliseconds kAttachmentNoticeDuration{4000};

// Text is not empty and is not an http(s) address.
bool isLocalMediaPath(const QString &text);
bool isImageAttachment(const QString &url, const QString &mime);
bool isVideoAttachment(const QString &url, const QString &mime);
// The file extension for a MIME type, dot included, or empty when none is known.
QString extensionForMime(const QString &mime);

// True when the attachment is fetched and saved as a file; false when the URL launcher and the
// media views handle it (an image, a video or audio at an http(s) address).
bool chatAttachmentPreferLocalOpen(const QString &url, const QString &mime);

// The name the save dialog suggests: the given name's base name, else the local file's unless it
// is ".bin", else the URL path's, else "download". Each is made safe first (safeFileName).
QString suggestedSaveName(const QString &localPath, const QString &name, const QString &url);
// A name from a message, fit to stand as one file in a folder: the part after the last "/" or
// "\", without control or format characters (a right-to-left override would disguise the
// extension), at most kMaxSaveNameLength characters keeping its extension; empty when nothing
// usable is left ("", "." or "..").
QString safeFileName(const QString &name);
inline constexpr qsizetype kMaxSaveNameLength = 120;

// Opens an attachment from a message row. Fails only when the URL launcher refuses the URL.
QCoro::Task<> openChatAttachmentUrl(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                    AttachmentSources sources = AttachmentSources::standard());
// Makes the attachment a local file and offers to save it; every failure becomes the notice
// "Could not download file".
QCoro::Task<> openChatFileAttachment(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                     AttachmentSources sources = AttachmentSources::standard());
// Saves the attachment to a file the user picks (the lightbox's save). Never throws.
QCoro::Task<ChatDownloadResult> downloadChatAttachment(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                                       AttachmentSources sources = AttachmentSources::standard());

} // namespace varnel

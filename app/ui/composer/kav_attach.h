#pragma once
// Staged attachments of one open chat: files picked, dropped or pasted wait here, with a caption,
// until the composer sends them as one SendMedia event per file.
//
// KavAttachController owns the staged list and the caption; the composer binds two callbacks
// (empty the input, read the input) so that staging a first file turns the typed text into the
// caption. Sending reads every file before it goes out: a file larger than the upload limit is
// refused without being read, a file that cannot be read is skipped, the rest still go, and the
// files left behind are named in one notice. Threads: the GUI thread; the files are read on a
// worker thread, one send after another, so sends go out in the order they were made.

#include "varnel/core/chat/chat_events.h"
#include "varnel/ui/controls/ui_language.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QThread;

namespace varnel::ui {

// The MIME type of a file name by its extension (the text after the last "."), lower-cased; a
// name without a "." is looked up whole.
QString mimeForFilename(const QString &name);
bool isImageMime(const QString &mime);
// The last component of a path ("\" or "/"), or "attachment" when it is empty.
QString attachFileName(const QString &path);

// A file as picked or dropped: its path and, when known, its bytes and MIME type.
struct AttachPick {
    QString path;
    std::optional<QByteArray> bytes{};
    std::optional<QString> mime{};

    bool operator==(const AttachPick &) const = default;
};

struct StagedAttachFile {
    AttachPick file;
    QString mime;

    QString name() const { return attachFileName(file.path); }
    bool operator==(const StagedAttachFile &) const = default;
};

// The picks with a path, in order.
QList<AttachPick> filterAttachFiles(const QList<AttachPick> &files);

// Which file of a send carries the caption: the last of an image album, the only file of a
// single send, none of a mixed set. -1 for none.
int captionIndexFor(const QList<StagedAttachFile> &files);

// What a send left behind.
struct AttachSendReport {
    int sent = 0;
    QStringList unreadable; // names of files whose bytes could not be read
    QStringList tooLarge;   // names of files over the upload limit
    bool operator==(const AttachSendReport &) const = default;
};

class KavAttachController : public QObject {
    Q_OBJECT
public:
    // Files above this are refused before they are read, unless the server says otherwise.
    static constexpr qint64 kDefaultUploadLimit = qint64(100) * 1024 * 1024;

    struct Hooks {
        std::function<bool()> hasActiveChat;
        std::function<void(ChatEvent)> dispatch;
        // A short notice at the foot of the window.
        std::function<void(const QString &)> showNotice;
    };

    explicit KavAttachController(Hooks hooks, QObject *parent = nullptr);

    const QList<StagedAttachFile> &files() const { return files_; }
    bool hasPending() const { return !files_.isEmpty(); }
    QString caption() const { return caption_; }
    void setCaption(const QString &caption);
    void setUploadLimit(qint64 bytes) { uploadLimit_ = bytes; }
    qint64 uploadLimit() const { return uploadLimit_; }

    void stage(const QList<AttachPick> &files);
    // Drops every staged file of the same name, then stages this one.
    void replaceNamed(const AttachPick &file);
    // Unstages one file; the last one going takes the caption with it, as cancel() does.
    void removeAt(int index);
    void cancel();
    // Dispatches one SendMedia per readable file; nothing without a staged file or an open chat.
    // The staged set is emptied at once; the files are read off the GUI thread and dispatched in
    // order when all are read. A controller destroyed meanwhile dispatches nothing.
    QCoro::Task<AttachSendReport> send();
    // send() for callers that do not wait for the report.
    void startSend();

    // Called on the thread of every file read from disk by a send; for tests. Empty to stop.
    static void setReadProbe(std::function<void(QThread *)> probe);

    // `restoreText` puts a caption back into the composer when the staged set stops carrying
    // one (a mixed set), so typed text is never sent nowhere.
    void bindComposer(std::function<void()> clear, std::function<QString()> readText,
                      std::function<void(const QString &)> restoreText = {});
    void unbindComposer();

    // The program's language, for the notices (the composer passes its own on).
    void setLanguage(UiLanguage language) { language_ = language; }
    UiLanguage language() const { return language_; }

    // The notice for files left behind by a send, or empty when none were.
    static QString failureNotice(const AttachSendReport &report, UiLanguage language);

signals:
    void changed();

private:
    Hooks hooks_;
    QList<StagedAttachFile> files_;
    QString caption_;
    qint64 uploadLimit_ = kDefaultUploadLimit;
    UiLanguage language_ = UiLanguage::English;
    std::function<void()> clearComposer_;
    std::function<QString()> readComposer_;
    std::function<void(const QString &)> restoreComposer_;
};

} // namespace varnel::ui

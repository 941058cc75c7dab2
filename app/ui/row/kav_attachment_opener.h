#pragma once
// KavAttachmentOpener: opens the attachments of one chat pane's rows (attachment_opener.h) and
// keeps, per message, where the fetch of its file stands: running, or why the last one failed.
// The file chip draws that state, and a row made again for the message (the list makes rows only
// for what is on screen) draws it too. A click while a fetch runs does nothing; a click after a
// failure fetches again.
//
// The platform it opens into: the save dialog (QFileDialog, non-blocking, over the window of the
// row that asked) starting in the downloads directory with the attachment's made-safe name, and
// the opener's notices as toasts on that window's overlay. A test steps in through the dialog the
// program shows, as a person would. GUI thread only.

#include "varnel/core/media/attachment_opener.h"
#include "varnel/ui/row/kav_file_attachment.h"

#include "sorvo/async/clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace varnel::ui {

class KavRoute;

class KavAttachmentOpener final : public QObject {
    Q_OBJECT
public:
    explicit KavAttachmentOpener(AttachmentSources sources = AttachmentSources::standard(),
                                 sorvo::Clock &clock = sorvo::Clock::system(), QObject *parent = nullptr);
    ~KavAttachmentOpener() override;

    // Opens the message's attachment; `anchor` is the row that asked (the dialog's and the
    // notices' window, and "still shown").
    void open(const ChatMessage &message, QWidget *anchor);
    // Saves an attachment to a file the person picks in a dialog over `anchor`'s window (the
    // picture viewer's save), fetched through this opener's sources.
    QCoro::Task<ChatDownloadResult> save(ChatAttachment attachment, QWidget *anchor);
    FileChipFetch fetchOf(const QString &localId) const { return fetches_.value(localId); }

signals:
    void fetchChanged(const QString &localId);

private:
    class Host;
    QCoro::Task<> run(ChatMessage message, QPointer<QWidget> anchor);
    void setFetch(const QString &localId, FileChipFetch fetch);
    void showNotice(QWidget *anchor, const QString &text, std::chrono::milliseconds duration);

    AttachmentSources sources_;
    sorvo::Clock &clock_;
    QHash<QString, FileChipFetch> fetches_;
    std::unique_ptr<sorvo::Timer> noticeTimer_;
    QPointer<KavRoute> notice_;
};

} // namespace varnel::ui

#include "varnel/ui/row/kav_attachment_opener.h"

#include "sorvo/async/detached.h"
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_overlay.h"

#include "sorvo/async/completion.h"

#include <QFileDialog>

namespace varnel::ui {

namespace {

using Chosen = sorvo::Completion<std::optional<QString>>;

// The platform's save dialog over `window`, without blocking: the completion gets the chosen
// file, or nothing when the dialog is cancelled or goes with its window.
std::shared_ptr<Chosen> askForSaveFile(QWidget *window, const QString &initialDirectory, const QString &suggestedName)
{
    auto chosen = std::make_shared<Chosen>();
    auto *dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!initialDirectory.isEmpty())
        dialog->setDirectory(initialDirectory);
    dialog->selectFile(suggestedName);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen->complete(files.first());
        else
            chosen->complete(std::nullopt);
        dialog->deleteLater();
    });
    // Gone with its window before an answer: nothing was chosen.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen->complete(std::nullopt); });
    dialog->open();
    return chosen;
}

} // namespace

// The platform as one open of one message sees it.
class KavAttachmentOpener::Host final : public AttachmentHost {
public:
    Host(KavAttachmentOpener *opener, QString localId, QPointer<QWidget> anchor)
        : opener_(opener), localId_(std::move(localId)), window_(anchor ? anchor->window() : nullptr)
    {
    }

    QCoro::Task<std::optional<QString>> chooseSaveFile(QString initialDirectory, QString suggestedName) override
    {
        if (!window_)
            co_return std::nullopt;
        const std::shared_ptr<Chosen> chosen = askForSaveFile(window_, initialDirectory, suggestedName);
        Chosen &waiting = *chosen;
        std::optional<QString> file = co_await waiting;
        co_return file;
    }
    // The row may leave the list while its file is fetched; the window it stood in is the view.
    bool isShown() const override { return window_ && window_->isVisible(); }
    void showNotice(const QString &text, std::chrono::milliseconds duration) override
    {
        if (opener_ && window_)
            opener_->showNotice(window_, text, duration);
    }
    void fetchStarted() override
    {
        if (opener_ && !localId_.isEmpty())
            opener_->setFetch(localId_, {true, QString()});
    }
    void fetchEnded(const QString &failure) override
    {
        if (opener_ && !localId_.isEmpty())
            opener_->setFetch(localId_, {false, failure});
    }

private:
    QPointer<KavAttachmentOpener> opener_;
    QString localId_;
    QPointer<QWidget> window_;
};

KavAttachmentOpener::KavAttachmentOpener(AttachmentSources sources, sorvo::Clock &clock, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), clock_(clock), noticeTimer_(clock_.createTimer())
{
}

KavAttachmentOpener::~KavAttachmentOpener()
{
    if (notice_)
        notice_->finish();
}

void KavAttachmentOpener::open(const ChatMessage &message, QWidget *anchor)
{
    // One fetch per message at a time; the chip shows it running.
    if (fetchOf(message.localId).running)
        return;
    sorvo::runDetached(run(message, anchor), QStringLiteral("[attachment] open"));
}

QCoro::Task<ChatDownloadResult> KavAttachmentOpener::save(ChatAttachment attachment, QWidget *anchor)
{
    // No row's chip shows this fetch: the host has no message to mark.
    auto host = std::make_shared<Host>(this, QString(), QPointer<QWidget>(anchor));
    QCoro::Task<ChatDownloadResult> saving = downloadChatAttachment(host, std::move(attachment), sources_);
    co_return co_await std::move(saving);
}

QCoro::Task<> KavAttachmentOpener::run(ChatMessage message, QPointer<QWidget> anchor)
{
    auto host = std::make_shared<Host>(this, message.localId, anchor);
    QCoro::Task<> opening = openChatAttachmentUrl(host, ChatAttachment::fromMessage(message), sources_);
    co_await std::move(opening);
}

void KavAttachmentOpener::setFetch(const QString &localId, FileChipFetch fetch)
{
    if (fetchOf(localId) == fetch)
        return;
    if (!fetch.running && fetch.failure.isEmpty())
        fetches_.remove(localId);
    else
        fetches_.insert(localId, fetch);
    emit fetchChanged(localId);
}

void KavAttachmentOpener::showNotice(QWidget *anchor, const QString &text, std::chrono::milliseconds duration)
{
    KavOverlay *overlay = KavOverlay::of(anchor);
    if (!overlay)
        return;
    // One notice at a time: a newer one replaces the one showing.
    if (notice_)
        notice_->finish();
    notice_ = overlay->push(new KavRoute(KavRouteKind::Toast, new KavNoticeCard(text)));
    noticeTimer_->start(duration, [this] {
        if (notice_)
            notice_->finish();
    });
}

} // namespace varnel::ui

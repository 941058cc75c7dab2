#pragma once
// The attachment bar: what the composer shows in place of its input while files are staged. A
// cancel button, up to four thumbnails (a "+N" chip for the rest), each with its own remove
// button, the caption field when the staged set can carry a caption (one file, or an album of
// images), and the line of key hints.
//
// Image thumbnails are decoded and scaled on a worker thread and kept in a small process-wide
// cache keyed by the file and its modification time, so a thumbnail shown again (the bar is
// rebuilt on every change of the staged set) comes back at once. Until its scale lands, and
// for a file that cannot be decoded, a thumbnail shows the file icon. GUI thread otherwise.

#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace varnel::ui {

class KavComposerInput;

// Scales image files to cover a square, off the GUI thread, once per file version.
class KavThumbnailCache {
public:
    // The cached cover of `path` at `side` device pixels: none while not scaled yet, a null
    // image when the file could not be decoded.
    static std::optional<QImage> cached(const QString &path, int side);
    // Starts the scale unless it is cached or under way; `done` runs on the GUI thread with the
    // image (null when the file cannot be decoded), unless `context` is gone by then.
    static void request(const QString &path, int side, QObject *context, std::function<void(const QImage &)> done);
    // Scales how many have run (tests: a second request for the same file is served from memory).
    static int scalesStarted();
    // Scales now, on the calling thread, and keeps the result (a scene rendered in one pass).
    static void scaleNow(const QString &path, int side);
    static void clear();
};

// One staged file: its picture or icon, and its remove button.
class KavAttachThumb final : public QWidget {
    Q_OBJECT
public:
    KavAttachThumb(const StagedAttachFile &file, const QString &removeTooltip, QWidget *parent = nullptr);

    const StagedAttachFile &file() const { return file_; }
    bool hasPicture() const { return !picture_.isNull(); }
    QAbstractButton *removeButton() const { return remove_; }
    QSize sizeHint() const override;

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    StagedAttachFile file_;
    QImage picture_;
    QAbstractButton *remove_;
};

class KavAttachBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownFiles = 4;

    KavAttachBar(KavAttachController &controller, QWidget *parent = nullptr);

    void setLanguage(UiLanguage language);
    // What Enter in the caption does (the composer's send of the staged files).
    void setSendAction(std::function<void()> send) { send_ = std::move(send); }

    KavComposerInput *caption() const { return caption_; }
    QAbstractButton *cancelButton() const { return cancel_; }
    QList<KavAttachThumb *> thumbs() const;
    // "+N" for the files beyond the first four, or empty.
    QString overflowText() const;
    // The caption travels with this set (one file, or an album of images).
    static bool takesCaption(const QList<StagedAttachFile> &files);

    // Follows the controller: rebuilds the thumbnails, shows or hides the caption.
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    KavAttachController &controller_;
    UiLanguage language_;
    std::function<void()> send_;
    QAbstractButton *cancel_;
    QHBoxLayout *strip_;
    QWidget *stripHost_;
    QLabel *overflow_;
    KavComposerInput *caption_;
    QLabel *hint_;
    QList<KavAttachThumb *> thumbs_;
    QList<StagedAttachFile> shown_;
    bool syncing_ = false;
};

} // namespace varnel::ui

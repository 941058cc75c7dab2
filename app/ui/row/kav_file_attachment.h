#pragma once
// The file chip: the card a message row draws for an attachment that is not a picture, a video
// or audio, and for a media view that cannot play. A file glyph, the name, the size and type,
// and a download glyph; a click anywhere on the card runs the creator's tap callback.
//
// A peer's message may carry any text as its attachment address. Only an attachment written on
// this device may name a local file, so the chip of a received message whose address is not
// http(s) is inert: it shows the name and answers no click (chipMayOpen).
//
// While the file is fetched for opening, the details line says so; after a failed fetch it gives
// the reason in the danger colour and the download glyph becomes a retry glyph: a click tries
// again. A screen reader hears the chip by the file's name, a button while it opens the file.
// Main thread only.

#include "varnel/core/media/attachment_opener.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel::ui {

// "0 B", "1.5 KB", "1024.0 KB", "1.0 MB"; an absent size counts as 0. No unit above MB.
QString humanFileSize(std::optional<qint64> bytes);

// What the chip writes: the name, the type and the details line under the name.
struct FileChipText {
    QString name;
    QString type;
    QString details;

    static FileChipText of(const QString &url, const std::optional<QString> &mime, const std::optional<QString> &name,
                           std::optional<qint64> size);
    friend bool operator==(const FileChipText &, const FileChipText &) = default;
};

// Where the fetch of the chip's file stands: running, or the reason the last one failed (empty:
// none failed).
struct FileChipFetch {
    bool running = false;
    QString failure;
    friend bool operator==(const FileChipFetch &, const FileChipFetch &) = default;
};

// Whether a click on the attachment may open it: any http(s) address, and a local one only when
// it was written on this device.
bool chipMayOpen(const ChatAttachment &attachment);

class KavFileAttachmentChip final : public KavPaintedButton {
    Q_OBJECT
public:
    struct Content {
        QString url;
        std::optional<QString> mime;
        std::optional<QString> name;
        std::optional<qint64> size;
        // Empty for an inert chip.
        std::function<void()> onTap;
        bool own = false;
        FileChipFetch fetch{};
        UiLanguage language = UiLanguage::English;
    };

    explicit KavFileAttachmentChip(QWidget *parent = nullptr);
    void setContent(Content content);
    // The chip of a message's own attachment: inert when chipMayOpen refuses it.
    void setMessage(const ChatMessage &message, std::function<void()> onTap, FileChipFetch fetch = {},
                    UiLanguage language = UiLanguage::English);
    // Only the fetch state changes.
    void setFetch(const FileChipFetch &fetch);

    const FileChipText &text() const { return text_; }
    bool isInert() const { return !content_.onTap; }
    const FileChipFetch &fetch() const { return content_.fetch; }
    // The details line as drawn: the size and type, the fetch, or the failure.
    QString detailsShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QAccessible::Role accessibleRole() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // An inert chip lets every press through to the row under it.
    bool hitButton(const QPoint &pos) const override;

private:
    void syncToolTip();

    Content content_;
    FileChipText text_;
};

} // namespace varnel::ui

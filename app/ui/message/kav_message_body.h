#pragma once
// KavMessageBody: the text of one chat message inside its bubble. Addresses become links,
// smiley tokens inline pictures, the text is selectable on the desktop, and the first address
// gets a link-preview card. A text that is nothing but one address shows only the card.
//
// Previews: a preview already in memory shows on the first frame; otherwise a placeholder card
// shows and the fetch starts only once the body comes within 160 px of the window while its list
// is still (KavWhenVisible). A result that arrives while the list scrolls is applied when the
// scroll ends; a result for an address the body no longer shows, or for a body that is gone, is
// dropped. A failed fetch leaves the placeholder. The placeholder and the card sit in a
// KavScrollAnchor: when the card makes the body taller the growth goes to onBlockResize after the
// frame, with whether the card lies below the list's viewport, so the list keeps its visual
// position.
//
// The preview source is a seam: the program passes the process's LinkPreviewService, tests a
// small fake. GUI thread only.

#include "varnel/store/link_preview.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_autolink_text.h"

#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel {
class LinkPreviewService;
}

namespace varnel::ui {

class KavLinkPreview;
class KavScrollAnchor;
class KavWhenVisible;

struct KavLinkPreviewSource {
    std::function<std::optional<LinkPreviewData>(const QString &url)> cached;
    std::function<QCoro::Task<LinkPreviewData>(QString url)> fetch;

    static KavLinkPreviewSource of(LinkPreviewService &service);
};

// The placeholder card while a preview is awaited: the box, a picture strip and four bars.
class KavLinkPreviewSkeleton : public QWidget {
    Q_OBJECT
public:
    explicit KavLinkPreviewSkeleton(bool outgoing, QWidget *parent = nullptr);
    void setOutgoing(bool outgoing);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool outgoing_;
};

struct KavMessageBodyArgs {
    QString text;
    // 72 for a message that is one smiley, 48 otherwise.
    qreal smileySize = 48;
    // Sans 13 px, line height 1.45, the palette's text colour when none is set.
    KavTextStyle style = defaultStyle();
    bool outgoing = false;
    bool showLinkPreview = true;
    bool selectable = true;
    std::function<void(qreal growth, bool belowViewport)> onBlockResize;
    std::function<void()> onDoubleClick;

    static KavTextStyle defaultStyle();
};

class KavMessageBody : public QWidget {
    Q_OBJECT
public:
    KavMessageBody(KavLinkPreviewSource source, KavMessageBodyArgs args, QWidget *parent = nullptr);
    ~KavMessageBody() override;

    // New arguments; the preview is primed again only when the text or the preview flag changed.
    void setArgs(KavMessageBodyArgs args);
    const KavMessageBodyArgs &args() const { return args_; }

    // The text part, or null when the text is hidden (a link-only text).
    KavAutolinkText *textPart() const { return text_; }
    KavLinkPreview *previewCard() const { return card_; }
    // The flat colour under the text (its bubble's), handed to the text part; none when what lies
    // behind the text shows through.
    void setBackdrop(std::optional<QColor> colour);
    KavLinkPreviewSkeleton *skeleton() const { return skeleton_; }
    const std::optional<LinkPreviewData> &preview() const { return preview_; }
    const std::optional<QString> &url() const { return url_; }
    bool isLoading() const { return loading_; }
    bool fetchRequested() const { return fetchRequested_; }

    // The width the body needs within `available` px: its longest text line, or the card's box.
    int idealWidthFor(int available) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Places the parts now if new arguments reached the body while it was hidden (they wait for
    // its next size or showing otherwise): for an owner that paints it hidden.
    void settleParts();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void primeFromCache();
    void fetchPreviewWhenVisible();
    QCoro::Task<> fetchPreview(QString address);
    void commitPreview(const QString &address, const LinkPreviewData &preview);
    void applyPreview(const QString &address, const LinkPreviewData &preview);
    void rebuildParts();
    void placeParts();
    void armGate();
    KavScrollAnchor *slot();
    void openUrl(const QString &url);

    KavLinkPreviewSource source_;
    KavMessageBodyArgs args_;
    std::optional<LinkPreviewData> preview_;
    std::optional<QString> url_;
    bool fetchRequested_ = false;
    bool loading_ = false;
    // New arguments came while hidden; the parts stand as they did for the old ones.
    bool partsStale_ = false;
    KavAutolinkText *text_ = nullptr;
    std::optional<QColor> backdrop_;
    KavLinkPreview *card_ = nullptr;
    KavLinkPreviewSkeleton *skeleton_ = nullptr;
    KavScrollAnchor *anchor_ = nullptr; // holds the card or its placeholder
    QPointer<KavWhenVisible> gate_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui

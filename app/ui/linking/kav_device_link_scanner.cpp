/*
 * Runs one device-link scan from camera frames, an image file or the clipboard and hands the
 * resulting text to a callback. Camera frames are kept for painting and passed to the reader,
 * whose detections land in handleDetection(); still pictures go through scanImage() and end in the
 * same place. There handled_ is set once and never cleared, and the other entry points check it so
 * that late frames and late decodes are dropped. Showing the widget starts the camera and hiding
 * it stops it, while a camera failure switches the card to the picture choices for good. The
 * coroutine at the end wraps the widget in a dialog route and turns its callbacks into a result.
 */
#include "varnel/ui/linking/kav_device_link_scanner.h"

#include "varnel/core/media/picture_source.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/kav_link_text_button.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_scanning.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

using SM = KavScannerMetrics;
namespace T = linking_text;

namespace {

// The round close button over the camera picture: a white cross on a dark backing, so it reads
// on any picture.
class CloseButton final : public KavPaintedButton {
public:
    explicit CloseButton(QWidget *parent) : KavPaintedButton(parent)
    {
        setFixedSize(SM::kCloseSize, SM::kCloseSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Round: the corners outside the disc belong to the picture.
    bool hitButton(const QPoint &pos) const override
    {
        // A click counts only inside the ellipse that paintEvent() fills. In the 32 px square, the
        // point (1, 1) lies about 21 px from the centre, beyond the 16 px radius, so it misses.
        QPainterPath disc;
        disc.addEllipse(QRectF(rect()));
        return disc.contains(QPointF(pos));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(SM::kCloseBacking));
        painter.drawEllipse(QRectF(rect()));
        // Centres the icon in the disc: (32 - 20) / 2 leaves 6 px on each side.
        const qreal inset = (SM::kCloseSize - SM::kCloseIcon) / 2.0;
        paintKavIcon(painter, QStringLiteral("x"), QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                     QColor::fromRgba(SM::kOnCamera), SM::kCloseStroke);
        if (hasFocus()) {
            painter.setPen(QPen(kav().accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            // Half of the 1.5 px pen falls outside the path, so the ring is pulled in by 0.75 px
            // to keep it from being cut at the widget's edge.
            painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }
};

// Outer width of the hint box, padding included. sizeHint() and resizeEvent() both subtract the
// padding from it, 320 - 24 = 296, and must wrap the text at the same width or the reserved height
// will not fit.
int hintWidth()
{
    return SM::kCardWidth;
}

} // namespace

KavDeviceLinkScanner::KavDeviceLinkScanner(std::function<void(const QString &)> onCode, std::function<void()> onCancel,
                                           KavQrFrameSource *source, UiLanguage language, QWidget *parent)
    : QWidget(parent), onCode_(std::move(onCode)), onCancel_(std::move(onCancel)), language_(language), source_(source),
      reader_(new KavQrReader(this))
{
    // The shadow margin and the gap between card and hint are left unpainted, so whatever lies
    // behind the scanner shows there.
    setAttribute(Qt::WA_TranslucentBackground);
    kavRepaintOnThemeChange(this);

    choices_ = new QWidget(this);
    auto *column = new QVBoxLayout(choices_);
    column->setContentsMargins(SM::kHintPadH, 0, SM::kHintPadH, 0);
    column->setSpacing(SM::kChoiceButtonGap);
    column->addStretch(1);
    auto *glyph = new QLabel(choices_);
    glyph->setFixedSize(SM::kChoiceIcon, SM::kChoiceIcon);
    // paintEvent() finds the label by this name and draws the icon at its position. The label
    // itself stays empty and only reserves the space in the layout.
    glyph->setObjectName(QStringLiteral("scanGlyph"));
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    // The layout already puts its own 8 px between two widgets, so a 4 px spacer brings this gap
    // to the 12 px of kChoiceGap.
    column->addSpacing(SM::kChoiceGap - SM::kChoiceButtonGap);
    notice_ = makeKavLinkLabel({}, SM::kChoicePx, 400, &KavColors::textSecondary, choices_);
    notice_->setAlignment(Qt::AlignHCenter);
    column->addWidget(notice_);
    column->addSpacing(SM::kChoiceGap - SM::kChoiceButtonGap);
    openImage_ = new KavLinkTextButton(T::kOpenImage.in(language), QStringLiteral("image"), choices_);
    paste_ = new KavLinkTextButton(T::kPasteImage.in(language), QStringLiteral("copy"), choices_);
    column->addWidget(openImage_, 0, Qt::AlignHCenter);
    column->addWidget(paste_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(openImage_, &QAbstractButton::clicked, this, &KavDeviceLinkScanner::chooseImageFile);
    connect(paste_, &QAbstractButton::clicked, this, &KavDeviceLinkScanner::scanClipboard);
    // The glyph follows the theme: it is painted by the card (see paintEvent).
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);

    close_ = new CloseButton(this);
    close_->setAccessibleName(T::kCancel.in(language));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        // Calls a local copy because the callback may close and destroy the scanner, which would
        // destroy the member function object while it is still running.
        const std::function<void()> onCancel = onCancel_;
        if (onCancel)
            onCancel();
    });

    hint_ = new QLabel(this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setFont(KavType::sansStyle({.size = SM::kHintPx}).font);
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(SM::kOnCamera));
    hint_->setPalette(palette);
    hint_->setText(T::kScannerHint.in(language));

    // The reader answers through this signal, so camera frames and still pictures share one path
    // for the first-code rule and the single report.
    connect(reader_, &KavQrReader::detected, this, &KavDeviceLinkScanner::handleDetection);
    if (source_) {
        // Parenting the source to the scanner takes ownership: it is deleted along with the other
        // children.
        source_->setParent(this);
        connect(source_, &KavQrFrameSource::frameArrived, this, &KavDeviceLinkScanner::onFrame);
        connect(source_, &KavQrFrameSource::failed, this, [this](const QString &reason) {
            // Set before anything else so that usesCamera() turns false and a later showEvent()
            // does not start the failed camera again. Clearing the preview drops the last frame,
            // and the card falls back to its panel colour.
            cameraFailed_ = true;
            source_->stop();
            preview_ = {};
            showPictureChoices(reason.isEmpty() ? T::kNoCamera.in(language_) : reason);
        });
        choices_->hide();
        hint_->show();
    } else {
        showPictureChoices(T::kNoCamera.in(language));
    }
    // The card is drawn at its own size: a layout may place the scanner, never squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Must come after the hint has its font and text, since sizeHint() measures the wrapped hint
    // to get the height.
    resize(sizeHint());
}

// The source is a child and is deleted only later, in the base class destructor, so it is still
// valid here and can be stopped first.
KavDeviceLinkScanner::~KavDeviceLinkScanner()
{
    if (source_)
        source_->stop();
}

KavDeviceLinkScanner *KavDeviceLinkScanner::withSystemCamera(std::function<void(const QString &)> onCode,
                                                             std::function<void()> onCancel, UiLanguage language,
                                                             QWidget *parent)
{
    // A null source is a valid argument: the constructor then opens directly on the picture
    // choices.
    KavQrFrameSource *camera = KavCameraFrameSource::available() ? new KavCameraFrameSource : nullptr;
    return new KavDeviceLinkScanner(std::move(onCode), std::move(onCancel), camera, language, parent);
}

QString KavDeviceLinkScanner::notice() const
{
    // isVisibleTo() ignores whether the scanner itself is on screen, so the notice can be read
    // before the first show as well.
    return choices_->isVisibleTo(this) ? notice_->text() : QString();
}

QAbstractButton *KavDeviceLinkScanner::openImageButton() const
{
    return openImage_;
}

QAbstractButton *KavDeviceLinkScanner::pasteButton() const
{
    return paste_;
}

void KavDeviceLinkScanner::handleDetection(const QStringList &codes)
{
    if (handled_ || codes.isEmpty())
        return;
    // Only the first code counts; one without text is passed over without looking further.
    const QString text = codes.first();
    if (text.isEmpty())
        return;
    // Marked before stopping the camera and before the callback, so a detection that arrives
    // during either one returns at the top and cannot report twice.
    handled_ = true;
    if (source_)
        source_->stop();
    // The callback may destroy the scanner, so a copy is called and no member is touched
    // afterwards.
    const std::function<void(const QString &)> onCode = onCode_;
    if (onCode)
        onCode(text);
}

void KavDeviceLinkScanner::scanImage(const QImage &image)
{
    if (handled_)
        return;
    const QStringList codes = decodeQr(image);
    // handleDetection() drops an empty list or an empty first text silently, which suits a stream
    // of frames. A picture the user chose needs an answer, so the same two cases are caught here
    // and shown as a notice.
    if (codes.isEmpty() || codes.first().isEmpty()) {
        setNotice(T::kNoCodeFound.in(language_));
        return;
    }
    handleDetection(codes);
}

void KavDeviceLinkScanner::scanImageFile(const QString &path)
{
    if (handled_)
        return;
    // Read and decoded on the picture workers; the scanner only takes the outcome.
    PictureDecoder::decode(path, QByteArray(), PictureFit{}, this, [this](QImage image) {
        // Checked a second time because the camera may have read a code while the file was being
        // decoded; the picture is then ignored, without a notice.
        if (handled_)
            return;
        if (image.isNull()) {
            setNotice(T::kUnreadableImage.in(language_));
            return;
        }
        scanImage(image);
    });
}

void KavDeviceLinkScanner::scanClipboard()
{
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) {
        setNotice(T::kClipboardEmpty.in(language_));
        return;
    }
    scanImage(image);
}

void KavDeviceLinkScanner::chooseImageFile()
{
    // Opened without a nested loop; the choice comes back through its signal.
    auto *dialog = new QFileDialog(window(), T::kPickImageTitle.in(language_));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The last type is the one Qt lists as all files, so a picture with an unusual extension can
    // still be picked. A file that is not a picture ends in the unreadable-image notice.
    dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/bmp"),
                                QStringLiteral("image/webp"), QStringLiteral("application/octet-stream")});
    // Emitted only when a file is accepted, so cancelling the dialog leaves the card and its
    // notice as they were.
    connect(dialog, &QFileDialog::fileSelected, this, &KavDeviceLinkScanner::scanImageFile);
    dialog->open();
}

void KavDeviceLinkScanner::onFrame(const QImage &frame)
{
    if (handled_)
        return;
    preview_ = frame;
    // Repaints only the card, as a new frame changes nothing in the hint or the shadow margin.
    update(cardRect());
    reader_->read(frame);
}

// Swaps the hint for the choices. The two are never shown together, and paintEvent() relies on
// this to decide between drawing the icon and drawing the hint's backing.
void KavDeviceLinkScanner::showPictureChoices(const QString &notice)
{
    notice_->setText(notice);
    choices_->show();
    hint_->hide();
    update();
}

void KavDeviceLinkScanner::setNotice(const QString &notice)
{
    notice_->setText(notice);
    // With a working camera the choices start hidden, so the first notice has to bring them up.
    // The camera is not stopped by this, and its picture goes on behind them.
    if (!choices_->isVisibleTo(this))
        showPictureChoices(notice);
}

QRect KavDeviceLinkScanner::cardRect() const
{
    return QRect(SM::kShadowReach, SM::kShadowReach, SM::kCardWidth, SM::kCardHeight);
}

// Card plus shadow margin on all sides, with the hint box below. The width is 320 + 2 * 20 = 360;
// for a hint text of height h the height is 400 + 12 + (h + 16) + 40 = 468 + h.
QSize KavDeviceLinkScanner::sizeHint() const
{
    const int hintHeight = hint_->heightForWidth(hintWidth() - 2 * SM::kHintPadH) + 2 * SM::kHintPadV;
    return QSize(SM::kCardWidth + 2 * SM::kShadowReach,
                 SM::kCardHeight + SM::kHintGap + hintHeight + 2 * SM::kShadowReach);
}

void KavDeviceLinkScanner::resizeEvent(QResizeEvent *)
{
    const QRect card = cardRect();
    // QRect::right() is the last column inside the rectangle, hence the + 1. The card spans 20 to
    // 340, so the button sits at x = 340 - 6 - 32 = 302 and y = 26. The same correction applies to
    // bottom() below.
    close_->move(card.right() + 1 - SM::kCloseInset - SM::kCloseSize, card.top() + SM::kCloseInset);
    choices_->setGeometry(card);
    const int textWidth = hintWidth() - 2 * SM::kHintPadH;
    const int textHeight = hint_->heightForWidth(textWidth);
    hint_->setGeometry(card.left() + SM::kHintPadH, card.bottom() + 1 + SM::kHintGap + SM::kHintPadV, textWidth,
                       textHeight);
    // The choices cover the whole card, so the button has to stay above them to receive its
    // clicks.
    close_->raise();
}

void KavDeviceLinkScanner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs again on every show, so a scanner that was hidden and comes back resumes, unless it has
    // already reported a code or lost its camera.
    if (source_ && !handled_ && !cameraFailed_)
        source_->start();
}

void KavDeviceLinkScanner::hideEvent(QHideEvent *event)
{
    if (source_)
        source_->stop();
    QWidget::hideEvent(event);
}

void KavDeviceLinkScanner::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card(cardRect());
    paintKavShadow(painter, card, SM::kCardRadius,
                   {QColor::fromRgba(SM::kShadow), QPointF(0, SM::kShadowY), SM::kShadowBlur, 0});
    QPainterPath clip;
    clip.addRoundedRect(card, SM::kCardRadius, SM::kCardRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(card, c.bgPanel);
    if (!preview_.isNull() && usesCamera()) {
        // Cover the card: scale to fill it and cut what stands over the edges.
        const QSizeF scaled = QSizeF(preview_.size()).scaled(card.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(card.center() - QPointF(scaled.width(), scaled.height()) / 2, scaled);
        painter.drawImage(target, preview_);
    }
    painter.restore();
    if (choices_->isVisibleTo(this)) {
        if (auto *glyph = choices_->findChild<QLabel *>(QStringLiteral("scanGlyph"))) {
            // The label sits inside choices_, so its origin is mapped into the scanner's
            // coordinates before painting.
            const QRect box(glyph->mapTo(this, QPoint(0, 0)), glyph->size());
            paintKavIcon(painter, QStringLiteral("scan"), QRectF(box), c.textMuted, 1.5);
        }
    } else {
        const QRect text = hint_->geometry();
        // The label's geometry covers the text alone; growing it by the padding restores the full
        // box that sizeHint() reserved.
        const QRectF box = QRectF(text).adjusted(-SM::kHintPadH, -SM::kHintPadV, SM::kHintPadH, SM::kHintPadV);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(SM::kHintBacking));
        painter.drawRoundedRect(box, SM::kHintRadius, SM::kHintRadius);
    }
}

QCoro::Task<QString> scanKavDeviceLinkCode(KavOverlay *overlay, UiLanguage language)
{
    // The scanner's callbacks close the route that holds it; the route exists only after the
    // scanner, so they reach it through a shared slot, filled once it does.
    auto slot = std::make_shared<QPointer<KavRoute>>();
    auto *scanner = KavDeviceLinkScanner::withSystemCamera(
        [slot](const QString &text) {
            // The route is held through a QPointer, so a callback that fires after the route is
            // gone does nothing.
            if (*slot)
                (*slot)->finish(text);
        },
        [slot] {
            if (*slot)
                (*slot)->finish();
        },
        language);
    auto *route = new KavRoute(KavRouteKind::Dialog, scanner);
    *slot = route;
    QCoro::Task<QVariant> closing = overlay->pushForResult(route);
    const QVariant result = co_await std::move(closing);
    // A close without a value gives an empty string here, and since the scanner never reports an
    // empty text, callers can tell the two outcomes apart.
    co_return result.toString();
}

} // namespace varnel::ui

/*
 * Covers the host window with a dimmed barrier and a bottom sheet for staged files. The barrier,
 * sheet, preview and caption background are painted, while the close button, caption field and
 * send orb are child widgets that layoutSheet places over that painting. Caption edits go straight
 * to the controller, so sending only has to start it. Both ways out, sendAll and dismiss, settle
 * the controller first and then meet in finish, which reports the result and schedules deletion.
 * The overlay holds the controller by reference, so the controller must outlive it.
 */
#include "varnel/ui/composer/kav_paste_overlay.h"

#include "varnel/core/media/picture_source.h"

#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

namespace {

using namespace composer_text;

// Layout and painting both read these sizes; a change to one applies to the child widgets and to
// the shapes painted behind them.
struct PasteMetrics {
    static constexpr int kMaxHeight = 640;
    static constexpr qreal kHeightShare = 0.9;
    static constexpr int kMaxWidth = 560;
    static constexpr qreal kTopRadius = 22;
    static constexpr qreal kBarrierAlpha = 0.45;
    static constexpr int kGrabberTop = 8, kGrabberW = 40, kGrabberH = 4;
    static constexpr int kSide = 12;
    static constexpr int kHeaderTop = 4, kHeaderH = 40, kHeaderBottom = 6;
    static constexpr qreal kTitleSize = 16;
    static constexpr int kChipH = 24, kChipPadH = 12, kChipBottom = 10;
    static constexpr qreal kChipTextSize = 12;
    static constexpr qreal kPreviewRadius = 16;
    static constexpr int kPreviewBottom = 8;
    static constexpr int kEmptyIcon = 40;
    static constexpr int kBadgeInset = 8, kBadgePadH = 8, kBadgeH = 22;
    static constexpr int kCaptionBottom = 12, kCaptionTop = 4, kSendGap = 8;
    static constexpr int kCaptionH = 44;
    // The send orb: 40 across with an 18-px plane, its circle 2 px above the bar's bottom.
    static constexpr qreal kSendOrb = 40, kSendGlyph = 18, kSendLift = 2;
    static constexpr qreal kCaptionRadius = 22;
    static constexpr int kCloseGlyph = 18;
    static constexpr qreal kBadgeAlpha = 0.6;
    // The preview sits on the same near-black in both themes, as photos read best on it.
    static constexpr QRgb kPreviewBg = 0xFF0D1512;
};
using PO = PasteMetrics;

// The send orb's circle at the right end of the caption bar.
QRectF sendOrbCircle(const QRect &sheet)
{
    const qreal bottom = sheet.bottom() - PO::kCaptionBottom;
    // QRect::right() is one less than left plus width, hence the 1. A sheet 560 wide at x 0 has
    // right() 559, so the circle starts at 559 + 1 - 12 - 40 = 508.
    return {sheet.right() + 1 - PO::kSide - PO::kSendOrb, bottom - PO::kSendLift - PO::kSendOrb, PO::kSendOrb,
            PO::kSendOrb};
}

} // namespace

KavPasteOverlay::KavPasteOverlay(KavAttachController &controller, QWidget *host)
    : QWidget(host), controller_(controller)
{
    const UiLanguage language = uiLanguageFor(QLocale());
    close_ = new KavComposerIconButton(QStringLiteral("x"), common_text::kClose.in(language), PO::kHeaderH,
                                       PO::kCloseGlyph, this);
    caption_ = new KavComposerInput(this);
    caption_->setPlaceholderText(composer_text::kAddCaption.in(language));
    // Set before textChanged is connected, so restoring the controller's caption is not written
    // back as an edit.
    caption_->setPlainText(controller_.caption());
    send_ = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("send"), PO::kSendGlyph), PO::kSendOrb, this);
    send_->setAccessibleName(composer_text::kSend.in(language));
    send_->setOnTap([this] { sendAll(); });
    connect(close_, &QAbstractButton::clicked, this, &KavPasteOverlay::dismiss);
    connect(caption_, &QPlainTextEdit::textChanged, this, [this] { controller_.setCaption(caption_->toPlainText()); });
    caption_->setKeyHandler([this](QKeyEvent *event) {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Only a plain Enter press sends. Shift+Enter returns false and is left to the field, as
        // is every other key.
        if (event->type() != QEvent::KeyPress || !enter || event->modifiers().testFlag(Qt::ShiftModifier))
            return false;
        sendAll();
        return true;
    });
    // The filter sees Escape before the focused field does.
    caption_->installEventFilter(this);
    setGeometry(host->rect());
    // The overlay is not in a layout, so it watches the host to follow its size.
    host->installEventFilter(this);
    kavRepaintOnThemeChange(this);
    layoutSheet();
}

// The anchor only serves to find the window, which becomes the overlay's parent. Focus goes to the
// caption last, once the sheet is shown and raised, so the user can type at once. Callers must
// allow for a null result and must not delete the overlay when it finishes.
KavPasteOverlay *showKavPasteOverlay(QWidget *anchor, KavAttachController &controller)
{
    if (!controller.hasPending() || !anchor)
        return nullptr;
    auto *overlay = new KavPasteOverlay(controller, anchor->window());
    overlay->show();
    overlay->raise();
    overlay->caption()->setFocus(Qt::OtherFocusReason);
    return overlay;
}

// The sheet is centred and stands on the bottom edge. In a 1000 by 800 window the height is
// min(640, 720) = 640 and the width 560, giving x 220 and y 160; in one 600 high, the 0.9 share
// wins with 540.
QRect KavPasteOverlay::sheetRect() const
{
    const int h = std::min(PO::kMaxHeight, int(PO::kHeightShare * height()));
    const int w = std::min(PO::kMaxWidth, width());
    return {(width() - w) / 2, height() - h, w, h};
}

// Counts the files beyond the one previewed: three files give "+2", while one or none gives an
// empty string and paintEvent draws no badge.
QString KavPasteOverlay::badge() const
{
    const qsizetype n = controller_.files().size();
    return n >= 2 ? QStringLiteral("+") + QString::number(n - 1) : QString();
}

void KavPasteOverlay::layoutSheet()
{
    const QRect sheet = sheetRect();
    close_->move(sheet.left() + PO::kSide, sheet.top() + PO::kGrabberTop + PO::kGrabberH + PO::kHeaderTop);
    const int bottom = sheet.bottom() - PO::kCaptionBottom;
    // The orb's widget is larger than its circle, which keeps room for the shadow.
    const QRectF orb = sendOrbCircle(sheet);
    // Centring the widget on the circle keeps the visible orb in place whatever room its shadow
    // takes.
    send_->move((orb.center() - QPointF(send_->width(), send_->height()) / 2).toPoint());
    const int captionRight = qRound(orb.left()) - PO::kSendGap;
    // Insets the field by 12 px at both ends of the painted pill and centres its own height in the
    // 44 px bar. For a sheet 560 wide at x 0 the pill spans 12 to 500 and the field 24 to 488.
    caption_->setGeometry(sheet.left() + PO::kSide + PO::kChipPadH,
                          bottom - PO::kCaptionH + (PO::kCaptionH - caption_->height()) / 2,
                          captionRight - sheet.left() - PO::kSide - 2 * PO::kChipPadH, caption_->height());
}

void KavPasteOverlay::resizeEvent(QResizeEvent *)
{
    layoutSheet();
}

bool KavPasteOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The new geometry leads to resizeEvent, which places the children again. The event itself
    // still goes on to the host.
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == caption_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        dismiss();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void KavPasteOverlay::dismiss()
{
    // Cancelled before finish, so a listener to finished(false) runs after the controller has been
    // told to drop the files.
    controller_.cancel();
    finish(false);
}

void KavPasteOverlay::sendAll()
{
    // The flag stops a second Enter or tap from starting the same send again. It stays set, since
    // one overlay serves one send.
    if (sending_ || !controller_.hasPending())
        return;
    sending_ = true;
    send_->setEnabled(false);
    controller_.startSend();
    finish(true);
}

void KavPasteOverlay::finish(bool sent)
{
    // Makes finished fire at most once, even if another close request comes before the deferred
    // deletion.
    if (done_)
        return;
    done_ = true;
    parentWidget()->removeEventFilter(this);
    hide();
    emit finished(sent);
    // Deferred because this can run inside a signal or key handler of a child widget, which a
    // direct delete would destroy while it is still executing.
    deleteLater();
}

void KavPasteOverlay::mousePressEvent(QMouseEvent *event)
{
    // A press on the sheet does nothing but stays accepted, so it does not reach the window
    // beneath.
    if (!sheetRect().contains(event->position().toPoint()))
        dismiss();
}

void KavPasteOverlay::keyPressEvent(QKeyEvent *event)
{
    // Handles Escape when the key arrives here and not through the caption's filter.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KavPasteOverlay::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    const UiLanguage language = uiLanguageFor(QLocale());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor barrier = Qt::black;
    barrier.setAlphaF(PO::kBarrierAlpha);
    p.fillRect(rect(), barrier);

    const QRect sheet = sheetRect();
    QPainterPath frame;
    // The frame reaches one radius below the sheet, which pushes its rounded lower corners past
    // the widget's edge and leaves only the top ones visible.
    frame.addRoundedRect(QRectF(sheet).adjusted(0, 0, 0, PO::kTopRadius), PO::kTopRadius, PO::kTopRadius);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgMuted);
    p.drawPath(frame);
    p.setClipRect(sheet);

    // From here y runs down the sheet. Grabber, header and chip with their gaps take 8 + 4 + 4 +
    // 40 + 6 + 24 + 10 = 96 px before the preview starts.
    int y = sheet.top() + PO::kGrabberTop;
    p.setPen(Qt::NoPen);
    p.setBrush(c.border);
    p.drawRoundedRect(QRectF(sheet.center().x() - PO::kGrabberW / 2.0, y, PO::kGrabberW, PO::kGrabberH),
                      PO::kGrabberH / 2.0, PO::kGrabberH / 2.0);
    y += PO::kGrabberH + PO::kHeaderTop;
    p.setPen(c.text);
    p.setFont(KavType::sansStyle({.size = PO::kTitleSize, .weight = KavWeight::bold}).font);
    p.drawText(QRect(sheet.left(), y, sheet.width(), PO::kHeaderH), Qt::AlignCenter, kClipboard.in(language));
    y += PO::kHeaderH + PO::kHeaderBottom;

    const QFont chipFont = KavType::sansStyle({.size = PO::kChipTextSize, .weight = KavWeight::semibold}).font;
    const QString chip = kMessagePreview.in(language);
    const int chipW = QFontMetrics(chipFont).horizontalAdvance(chip) + 2 * PO::kChipPadH;
    const QRectF chipRect(sheet.center().x() - chipW / 2.0, y, chipW, PO::kChipH);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(chipRect, PO::kChipH / 2.0, PO::kChipH / 2.0);
    p.setPen(c.onAccent);
    p.setFont(chipFont);
    p.drawText(chipRect, Qt::AlignCenter, chip);
    y += PO::kChipH + PO::kChipBottom;

    // The preview gets what is left between the chip and the caption bar. On a sheet 640 high with
    // its top at 0, captionTop is 639 - 60 = 579 and the preview is 579 - 96 - 8 = 475 high.
    const int captionTop = sheet.bottom() - PO::kCaptionBottom - PO::kCaptionH - PO::kCaptionTop;
    const QRectF preview(sheet.left() + PO::kSide, y, sheet.width() - 2 * PO::kSide,
                         captionTop - y - PO::kPreviewBottom);
    QPainterPath clip;
    clip.addRoundedRect(preview, PO::kPreviewRadius, PO::kPreviewRadius);
    // The rounded clip replaces the sheet's; restore brings that one back for the caption pill.
    p.save();
    p.setClipPath(clip);
    p.fillRect(preview, QColor::fromRgba(PO::kPreviewBg));
    QImage image;
    if (controller_.hasPending()) {
        const QString path = controller_.files().first().file.path;
        // Asked for in device pixels to stay sharp on scaled screens: 536 logical px at a ratio of
        // 1.5 gives 804.
        const int width = int(std::ceil(preview.width() * devicePixelRatioF()));
        const QString key = path + QLatin1Char('\n') + QString::number(width);
        // Paints happen often, so a decode starts only when the file or width changes. The key is
        // stored before the request, so later paints do not ask again, even if no picture results.
        if (key != previewKey_) {
            // Read and decoded on the picture workers; the sheet paints what comes back.
            previewKey_ = key;
            preview_ = QImage();
            PictureDecoder::decode(path, QByteArray(), PictureFit{width, std::nullopt}, this,
                                   [this, key](QImage decoded) {
                                       // A result for an earlier file or width is dropped, so a
                                       // slow decode can't replace a newer preview.
                                       if (key != previewKey_)
                                           return;
                                       preview_ = std::move(decoded);
                                       update();
                                   });
        }
        image = preview_;
    }
    if (!image.isNull()) {
        // Fits the whole picture without cropping: 1600 by 1200 in a space of 536 by 475 becomes
        // 536 by 402, centred on the dark ground.
        const QSizeF fit = QSizeF(image.size()).scaled(preview.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(preview.center() - QPointF(fit.width() / 2, fit.height() / 2), fit), image);
    } else {
        KavIcons::instance().paint(p,
                                   QRectF(preview.center() - QPointF(PO::kEmptyIcon / 2.0, PO::kEmptyIcon / 2.0),
                                          QSizeF(PO::kEmptyIcon, PO::kEmptyIcon)),
                                   QStringLiteral("image"), c.textMuted, 1.5);
    }
    const QString count = badge();
    if (!count.isEmpty()) {
        const int w = QFontMetrics(chipFont).horizontalAdvance(count) + 2 * PO::kBadgePadH;
        const QRectF pill(preview.right() - PO::kBadgeInset - w, preview.top() + PO::kBadgeInset, w, PO::kBadgeH);
        QColor shade = Qt::black;
        shade.setAlphaF(PO::kBadgeAlpha);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(pill, PO::kBadgeH / 2.0, PO::kBadgeH / 2.0);
        p.setPen(Qt::white);
        p.setFont(chipFont);
        p.drawText(pill, Qt::AlignCenter, count);
    }
    p.restore();

    // Painted under the caption field, which as a child widget draws on top. Its right end stops 8
    // px before the orb's circle.
    const QRectF pillRect(sheet.left() + PO::kSide, sheet.bottom() - PO::kCaptionBottom - PO::kCaptionH,
                          sendOrbCircle(sheet).left() - PO::kSendGap - sheet.left() - PO::kSide, PO::kCaptionH);
    p.setPen(QPen(c.inputBorder, 1));
    p.setBrush(c.inputBg);
    p.drawRoundedRect(pillRect, PO::kCaptionRadius, PO::kCaptionRadius);
}

} // namespace varnel::ui

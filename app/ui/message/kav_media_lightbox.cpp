/*
 * Builds a full-window picture viewer as a child of the anchor's window, paints the current
 * picture under a zoom, pan and turn matrix, and handles its buttons, keys, wheel and mouse.
 * Controls and gestures end in showIndex() for another picture or in setTransform() for a new
 * matrix; both refresh the chrome through syncChrome() and place(), then ask for a repaint. A
 * hidden KavCachedImage does the loading, and paintEvent() draws whatever image it holds. The
 * clock in the actions serves both the toast timer and the drag speed, so it has to stay valid
 * while the viewer lives.
 */
#include "varnel/ui/message/kav_media_lightbox.h"

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_media_metrics.h"
#include "varnel/ui/message/kav_media_texts.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWheelEvent>

#include <cmath>

namespace varnel::ui {

namespace {

using L = KavLightboxMetrics;
constexpr qreal kPi = 3.14159265358979323846;
// What a wheel notch counts as, in the scroll delta of the zoom rule.
constexpr qreal kWheelNotchDelta = 100;
// Below this window width the gap between header buttons is halved, and the counter gets tighter
// padding and stands closer to the buttons.
constexpr qreal kNarrow = 400;

// The lengths of the matrix's two axis rows give the scale whatever the rotation. At scale 2 after
// a quarter turn m11 is about 0 and m12 is 2, so reading m11 alone would give 0 where the
// hypotenuse gives 2.
qreal largestScale(const QTransform &t)
{
    return qMax(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

// A round button of the viewer: a faint white disc, a white icon.
class LightboxButton final : public KavPaintedButton {
public:
    LightboxButton(QString icon, qreal size, qreal iconSize, QWidget *parent)
        : KavPaintedButton(parent), icon_(std::move(icon)), size_(size), iconSize_(iconSize)
    {
        setCursor(Qt::PointingHandCursor);
        // A click must not take the keyboard focus from the viewer, or keyPressEvent() would stop
        // receiving the arrows and Escape.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(int(size), int(size));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The disc's opacity grows from 0.12 at rest to 0.18 at an overFraction() of 1, as 0.12 *
        // 1.5, and doubles to 0.24 while the button is down.
        const qreal lift = isDown() ? 1 : overFraction() / 2;
        p.setBrush(KavColors::withOpacity(kMediaMark, L::kButtonFillAlpha * (1 + lift)));
        p.drawEllipse(QRectF(rect()));
        const QRectF box((size_ - iconSize_) / 2, (size_ - iconSize_) / 2, iconSize_, iconSize_);
        KavIcons::instance().paint(p, box, icon_, kMediaMark);
    }

private:
    QString icon_;
    qreal size_;
    qreal iconSize_;
};

} // namespace

// The viewer becomes a child of the anchor's window, so that window owns it. It also deletes
// itself once closed, so a caller that keeps the returned pointer has to let go of it by then.
KavMediaLightbox *KavMediaLightbox::show(QWidget *anchor, std::optional<MediaLightboxCaption> caption,
                                         QList<KavMediaItem> items, int initialIndex, KavMediaLightboxActions actions)
{
    if (items.isEmpty() || !anchor)
        return nullptr;
    QWidget *host = anchor->window();
    // Worked out before items is moved from in the next statement. With three pictures, an
    // initialIndex of 7 becomes 2 and -1 becomes 0.
    const int index = qBound(0, initialIndex, int(items.size()) - 1);
    auto *box = new KavMediaLightbox(std::move(caption), std::move(items), index, std::move(actions), host);
    box->setGeometry(host->rect());
    // The static show() of this class hides the inherited one, hence the qualified call. A child
    // added to a window that is already visible stays hidden until it is shown explicitly.
    box->QWidget::show();
    box->raise();
    box->setFocus(Qt::PopupFocusReason);
    return box;
}

// toastTimer_ is made from the member actions_, since the parameter has been moved from by then.
// This relies on actions_ being declared before toastTimer_ in the class, because members are
// initialised in declaration order.
KavMediaLightbox::KavMediaLightbox(std::optional<MediaLightboxCaption> caption, QList<KavMediaItem> items, int index,
                                   KavMediaLightboxActions actions, QWidget *parent)
    : QWidget(parent), caption_(std::move(caption)), items_(std::move(items)), actions_(std::move(actions)),
      toastTimer_(actions_.clock->createTimer())
{
    setObjectName(QStringLiteral("mediaLightbox"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose);
    // A child widget is not resized along with its parent by itself; eventFilter() uses this to
    // keep the viewer covering the window.
    parent->installEventFilter(this);
    // The loader of the picture: decoded off the GUI thread, painted here with the transformation.
    picture_ = new KavCachedImage(this);
    // The widget serves as a loader only. It stays off the screen, and its stateChanged signal
    // leads to a repaint in which paintEvent() reads its image.
    picture_->setAttribute(Qt::WA_DontShowOnScreen);
    picture_->hide();
    connect(picture_, &KavCachedImage::stateChanged, this, qOverload<>(&QWidget::update));

    const UiLanguage lang = actions_.language;
    // Header buttons follow the touch size but stop at 40 pixels, the height the header strip is
    // computed from. Below 40 the icon drops from 18 to 16.
    const qreal head = qMin<qreal>(KavLayout::touchTapSize(), L::kHeaderButton);
    const qreal headIcon = head >= L::kHeaderButton ? L::kHeaderIcon : L::kHeaderIcon - 2;
    makeButton(QStringLiteral("previous"), QStringLiteral("chevron-left"), QString(), L::kNavButton, L::kNavIcon,
               [this] { previous(); });
    makeButton(QStringLiteral("next"), QStringLiteral("chevron-right"), QString(), L::kNavButton, L::kNavIcon,
               [this] { next(); });
    makeButton(QStringLiteral("download"), QStringLiteral("download"), kLightboxDownload.in(lang), head, headIcon,
               [this] { download(); });
    // Without a caption there is no message to hand over, so the button is not created at all;
    // place() skips names that button() does not find.
    if (caption_ && actions_.onForward) {
        makeButton(QStringLiteral("forward"), QStringLiteral("forward"), kLightboxForward.in(lang), head, headIcon,
                   [this] { actions_.onForward(caption_->message); });
    }
    if (caption_ && actions_.onReply) {
        makeButton(QStringLiteral("reply"), QStringLiteral("reply"), kLightboxReply.in(lang), head, headIcon, [this] {
            // The message and the callback are copied to locals first, so that the call after
            // close() no longer reads from a viewer already scheduled for deletion. Closing first
            // also lets the reply start with the viewer out of the way.
            const ChatMessage message = caption_->message;
            auto reply = actions_.onReply;
            close();
            reply(message);
        });
    }
    makeButton(QStringLiteral("close"), QStringLiteral("x"), kLightboxClose.in(lang), head, headIcon,
               [this] { close(); });
    const qreal bar = KavLayout::touchTapSize();
    const qreal barIcon = bar >= 44 ? L::kBarIcon + 2 : L::kBarIcon;
    makeButton(QStringLiteral("zoomOut"), QStringLiteral("minus"), kLightboxZoomOut.in(lang), bar, barIcon,
               [this] { zoomBy(1 / L::kZoomStep); });
    makeButton(QStringLiteral("zoomIn"), QStringLiteral("plus"), kLightboxZoomIn.in(lang), bar, barIcon,
               [this] { zoomBy(L::kZoomStep); });
    makeButton(QStringLiteral("rotate"), QStringLiteral("refresh-cw"), kLightboxRotate.in(lang), bar, barIcon,
               [this] { rotateBy(kPi / 2); });
    makeButton(QStringLiteral("reset"), QStringLiteral("history"), kLightboxReset.in(lang), bar, barIcon,
               [this] { resetTransform(); });

    const QString text = caption_ ? caption_->text.value_or(QString()) : QString();
    if (!text.trimmed().isEmpty()) {
        auto *label = new QLabel(text);
        // Message text is shown literally; with automatic format detection, a caption that looks
        // like markup would be rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(KavType::sansStyle({.size = L::kCaptionSize}).font);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, kMediaMark);
        label->setPalette(pal);
        auto *scroll = new QScrollArea(this);
        scroll->setWidget(label);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setAttribute(Qt::WA_TranslucentBackground);
        scroll->viewport()->setAutoFillBackground(false);
        label->setAutoFillBackground(false);
        captionText_ = scroll;
    }
    // The window's size before the first picture: decoded for a default-sized widget it would
    // stay blurry.
    setGeometry(parent->rect());
    // Comes last because it runs place(), which positions the buttons and the caption area created
    // above.
    showIndex(index);
}

KavMediaLightbox::~KavMediaLightbox()
{
    // The pending callback holds a raw pointer to this viewer, so the timer is stopped before the
    // members go away.
    toastTimer_->cancel();
}

// The object name is the key by which button(), syncChrome() and place() find the button again, so
// it has to be unique within the viewer. The parent owns the button; buttons_ only refers to it.
QAbstractButton *KavMediaLightbox::makeButton(const QString &name, const QString &icon, const QString &tooltip,
                                              qreal size, qreal iconSize, std::function<void()> action)
{
    auto *button = new LightboxButton(icon, size, iconSize, this);
    button->setObjectName(name);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_ << button;
    return button;
}

// Returns null for a name that was not created, as with Forward and Reply when there is no caption
// or callback, so callers test the result.
QAbstractButton *KavMediaLightbox::button(const QString &name) const
{
    for (QAbstractButton *b : buttons_) {
        if (b->objectName() == name)
            return b;
    }
    return nullptr;
}

QString KavMediaLightbox::counterText() const
{
    return QStringLiteral("%1 / %2").arg(index_ + 1).arg(count());
}

// The small tolerances absorb rounding left by repeated matrix products. Only a scale above 1 is
// tested because zoomBy() does not go below kMinScale, which is 1. Panning alone does not count.
bool KavMediaLightbox::isTransformed() const
{
    return scale_ > 1.001 || std::abs(rotation_) > 0.001;
}

// The box is centred in the window, so its centre is also viewportCenter(), the pivot of zooms and
// turns. In a 1000 by 1000 window it is 820 by 720 at (90, 140).
QRectF KavMediaLightbox::imageBox() const
{
    const qreal w = width() * L::kImageWidthShare;
    const qreal h = height() * L::kImageHeightShare;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void KavMediaLightbox::showIndex(int index)
{
    // The index is set first because loadPicture() and syncChrome() both read it. The
    // transformation is then dropped, so each picture opens unzoomed and upright.
    index_ = index;
    loadPicture();
    setTransform(QTransform());
    syncChrome();
    update();
}

void KavMediaLightbox::loadPicture()
{
    const KavMediaItem &item = items_.at(index_);
    KavCachedImageArgs args;
    args.url = item.url;
    args.fit = KavImageFit::contain;
    args.transparent = true;
    args.lazy = false;
    // Empty strings are not passed on, which leaves the key and the nonce in the arguments at
    // their defaults for such a picture.
    if (!item.key.isEmpty())
        args.mediaKey = item.key;
    if (!item.nonce.isEmpty())
        args.mediaNonce = item.nonce;
    // The width steers the decoding size, and the floor of 1 keeps it positive while the window
    // has no width yet.
    args.layoutWidth = qMax<qreal>(1, imageBox().width());
    args.localAllowed = item.localAllowed;
    picture_->setGeometry(imageBox().toAlignedRect());
    picture_->setArgs(args);
}

// Depends on the caption's current height, which place() sets, so the value holds only after a
// layout. The bottom gradient and the toast both stand on it and move up with a taller caption.
qreal KavMediaLightbox::bottomBarHeight() const
{
    return L::kBottomPadT + KavLayout::touchTapSize() + L::kBottomPadB +
           (captionText_ ? captionText_->height() + L::kCaptionGap : 0);
}

QRectF KavMediaLightbox::toastRect() const
{
    const QFont font = KavType::sansStyle({.size = L::kCaptionSize}).font;
    // A text 100 pixels wide gives 16 + 18 + 10 + 100 + 16 = 160. The sum has to match the offsets
    // paintEvent() uses for the icon and the text.
    const qreal w = L::kToastPadH + L::kToastIcon + L::kToastIconGap + QFontMetricsF(font).horizontalAdvance(toast_) +
                    L::kToastPadH;
    const qreal h = L::kToastPadV + L::kToastIcon + L::kToastPadV;
    return QRectF((width() - w) / 2, height() - bottomBarHeight() - L::kToastBottom - h, w, h);
}

void KavMediaLightbox::setTransform(const QTransform &transform)
{
    transform_ = transform;
    const qreal s = largestScale(transform);
    // The angle lies between -pi and pi, so three quarter turns from upright read as -pi/2 rather
    // than 3pi/2, and a fourth brings it back to about 0.
    const qreal r = std::atan2(transform.m12(), transform.m11());
    // The exact matrix is stored in any case; scale_, rotation_ and the button layout are
    // refreshed only for a visible change. A pan leaves both values alone and so skips the layout
    // on each mouse move. Identity is let through regardless, so that a reset yields exactly 1 and
    // 0.
    if (std::abs(s - scale_) > 0.002 || std::abs(r - rotation_) > 0.002 || transform.isIdentity()) {
        scale_ = transform.isIdentity() ? 1 : s;
        rotation_ = transform.isIdentity() ? 0 : r;
        syncChrome();
    }
    update();
}

void KavMediaLightbox::previous()
{
    if (index_ > 0)
        showIndex(index_ - 1);
}

void KavMediaLightbox::next()
{
    if (index_ < count() - 1)
        showIndex(index_ + 1);
}

void KavMediaLightbox::zoomBy(qreal factor)
{
    const qreal s = largestScale(transform_);
    // The target is clamped rather than the factor. From scale 1, five steps of 1.35 reach about
    // 4.48; the sixth would give 6.05 and stops at 6. A further step changes nothing and returns
    // below.
    const qreal t = qBound(L::kMinScale, factor * s, L::kMaxScale);
    if (std::abs(t - s) < 0.0001)
        return;
    const QPointF c = viewportCenter();
    // Read from the last call up, this moves the centre to the origin, scales, and moves it back,
    // so the window centre stays fixed. Multiplying it on the right of transform_ applies it after
    // the pans and turns made so far, in window coordinates.
    QTransform about;
    about.translate(c.x(), c.y());
    about.scale(t / s, t / s);
    about.translate(-c.x(), -c.y());
    setTransform(transform_ * about);
}

void KavMediaLightbox::rotateBy(qreal radians)
{
    // Turning about the window centre rather than the picture's own centre means that a panned
    // picture swings around the middle of the window.
    const QPointF c = viewportCenter();
    QTransform about;
    about.translate(c.x(), c.y());
    about.rotateRadians(radians);
    about.translate(-c.x(), -c.y());
    setTransform(transform_ * about);
}

void KavMediaLightbox::resetTransform()
{
    if (!transform_.isIdentity())
        setTransform(QTransform());
}

void KavMediaLightbox::pan(QPointF delta)
{
    // An unzoomed picture stays put, which leaves a horizontal drag free to act as a fling. The
    // offset itself has no limit.
    if (scale_ <= 1.001)
        return;
    setTransform(transform_ * QTransform::fromTranslate(delta.x(), delta.y()));
}

void KavMediaLightbox::fling(qreal velocityX)
{
    // A zoomed picture uses the drag for panning, and a turned one does not change pictures by
    // drag either. Otherwise a drag to the right, with positive velocity, brings the previous
    // picture and one to the left the next.
    if (scale_ > 1.001 || std::abs(rotation_) >= 0.001)
        return;
    if (velocityX > L::kSwipeVelocity)
        previous();
    else if (velocityX < -L::kSwipeVelocity)
        next();
}

void KavMediaLightbox::close()
{
    // Repeated calls do nothing, so closed() is emitted once even if a handler calls close()
    // again.
    if (!open_)
        return;
    open_ = false;
    hide();
    emit closed();
    // With WA_DeleteOnClose this schedules the deletion for a later turn of the event loop. Until
    // then the object exists with open_ false, which download() checks. A handler of closed() must
    // not delete the viewer directly, since this call still follows.
    QWidget::close();
}

void KavMediaLightbox::download()
{
    // The fields are copied into the attachment now, so moving to another picture during the save
    // does not change what is saved.
    const KavMediaItem &item = items_.at(index_);
    ChatAttachment attachment;
    attachment.url = item.url;
    attachment.key = item.key;
    attachment.nonce = item.nonce;
    // The caption's message speaks for its own picture only: in an album the others are other
    // messages' files, named by their own records or their addresses.
    const bool captionsOwn = caption_ && caption_->message.attachment.url == item.url;
    attachment.mime = captionsOwn ? caption_->message.attachment.mime.value_or(QString()) : QString();
    // The item's own name wins, then the caption message's name if that message is about this
    // picture, and otherwise the name stays empty.
    attachment.name = !item.name.isEmpty() ? item.name
                      : captionsOwn        ? caption_->message.attachment.name.value_or(QString())
                                           : QString();
    attachment.createdHere = item.localAllowed;
    QPointer<KavMediaLightbox> self(this);
    auto save = actions_.download;
    // The lambda captures nothing and takes its values as parameters, because parameters are kept
    // in the coroutine's frame. Captures would live in the temporary lambda object, which is gone
    // once this statement ends while the save may still be waiting.
    QCoro::Task<> saving = [](QPointer<KavMediaLightbox> self, ChatAttachment attachment,
                              std::function<QCoro::Task<ChatDownloadResult>(ChatAttachment)> save) -> QCoro::Task<> {
        ChatDownloadResult result = ChatDownloadResult::failed;
        if (save) {
            QCoro::Task<ChatDownloadResult> running = save(std::move(attachment));
            result = co_await std::move(running);
        } else {
            QCoro::Task<ChatDownloadResult> running =
                downloadChatAttachment(std::make_shared<AttachmentHost>(), std::move(attachment));
            result = co_await std::move(running);
        }
        // The viewer may have been closed or destroyed during the save. The download itself still
        // runs to its end; only the toast is dropped.
        if (!self || !self->open_)
            co_return;
        const UiLanguage lang = self->actions_.language;
        // Outcomes other than savedFile and failed show no toast.
        if (result == ChatDownloadResult::savedFile)
            self->showToast(kLightboxSaved.in(lang));
        else if (result == ChatDownloadResult::failed)
            self->showToast(kLightboxSaveFailed.in(lang));
    }(self, std::move(attachment), std::move(save));
    sorvo::runDetached(std::move(saving), QStringLiteral("[lightbox] download"));
}

void KavMediaLightbox::showToast(const QString &text)
{
    toast_ = text;
    const sorvo::OwnerGuard guard(this);
    // The text stands for 2000 ms and is then cleared; paintEvent() draws the toast while toast_
    // is not empty. The guard is tested before the raw this is used.
    toastTimer_->start(std::chrono::milliseconds(L::kToastMs), [this, guard] {
        if (guard) {
            toast_.clear();
            update();
        }
    });
    update();
}

void KavMediaLightbox::syncChrome()
{
    if (QAbstractButton *b = button(QStringLiteral("previous")))
        b->setVisible(hasPrevious());
    if (QAbstractButton *b = button(QStringLiteral("next")))
        b->setVisible(hasNext());
    if (QAbstractButton *b = button(QStringLiteral("reset")))
        b->setVisible(isTransformed());
    // The layout follows the visibility changes because the centred bar is narrower without its
    // reset button.
    place();
}

void KavMediaLightbox::place()
{
    if (width() <= 0)
        return;
    const bool narrow = width() < kNarrow;
    const qreal gap = narrow ? L::kHeaderGap / 2 : L::kHeaderGap;
    if (QAbstractButton *b = button(QStringLiteral("previous")))
        b->move(int(L::kNavInset), int((height() - b->height()) / 2));
    if (QAbstractButton *b = button(QStringLiteral("next")))
        b->move(int(width() - L::kNavInset - b->width()), int((height() - b->height()) / 2));
    // Header buttons from the right edge: Close, Reply, Forward, Download.
    qreal x = width() - L::kHeaderPadR;
    // Works leftwards from the right edge. In a 1000 pixel window with 40 pixel buttons, Close
    // starts at 950 and the next at 950 - 4 - 40 = 906. A button that does not exist takes no
    // room, so the others close up.
    for (const char *name : {"close", "reply", "forward", "download"}) {
        if (QAbstractButton *b = button(QString::fromLatin1(name))) {
            x -= b->width();
            b->move(int(x), int(L::kHeaderPadT));
            x -= gap;
        }
    }
    // The bar's buttons, centred above the bottom edge.
    QList<QAbstractButton *> bar;
    for (const char *name : {"zoomOut", "zoomIn", "rotate", "reset"}) {
        QAbstractButton *b = button(QString::fromLatin1(name));
        // Reset counts only while it is shown. Its state is asked from isTransformed(), since
        // isVisible() would be false for every child until the viewer itself is on screen.
        if (b && (b->objectName() != u"reset" || isTransformed()))
            bar << b;
    }
    qreal total = 0;
    for (QAbstractButton *b : bar)
        total += b->width();
    // Four buttons of 44 pixels need 4 * 44 + 3 * 10 = 206, so in a 1000 pixel window the first
    // one starts at 397.
    total += L::kBarGap * qMax(0, int(bar.size()) - 1);
    qreal bx = (width() - total) / 2;
    const qreal by = height() - L::kBottomPadB - (bar.isEmpty() ? 0 : bar.first()->height());
    for (QAbstractButton *b : bar) {
        b->move(int(bx), int(by));
        bx += b->width() + L::kBarGap;
    }
    if (captionText_) {
        const int w = int(width() - 2 * L::kBottomPadH);
        // The cast holds because the constructor assigns nothing but a QScrollArea to
        // captionText_.
        auto *scroll = static_cast<QScrollArea *>(captionText_);
        const int want = scroll->widget()->heightForWidth(w);
        // The caption takes the height its wrapped text needs, up to 140 pixels, and scrolls
        // beyond that. When the label reports no height for the width, its size hint is used.
        const int h = int(qMin<qreal>(L::kCaptionMaxHeight, want > 0 ? want : scroll->widget()->sizeHint().height()));
        scroll->setGeometry(int(L::kBottomPadH), int(by - L::kCaptionGap - h), w, h);
    }
    if (picture_ && !imageBox().isEmpty())
        picture_->setGeometry(imageBox().toAlignedRect());
}

void KavMediaLightbox::resizeEvent(QResizeEvent *)
{
    place();
    // A window grown past the decoded width gets a sharper decode.
    if (picture_ && !items_.isEmpty())
        loadPicture();
}

bool KavMediaLightbox::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the call to the base class below lets the window go on to handle
    // its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void KavMediaLightbox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painting goes from back to front: veil, picture, gradients, header, toast. A zoomed picture
    // therefore slides under the header and the bar, and the buttons, being child widgets, are
    // drawn above all of it.
    p.fillRect(rect(), KavShadow::ink(L::kBarrierAlpha));
    const QImage &image = picture_->image();
    if (!image.isNull()) {
        const QRectF box = imageBox();
        QSizeF size = image.size();
        // Fits the picture inside the box in either direction, so small ones are enlarged. A 1600
        // by 900 image in an 820 by 720 box becomes 820 by 461.25.
        size.scale(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
        p.save();
        // The matrix is combined with the painter's own instead of replacing it, and the
        // surrounding save and restore keep it off the gradients and texts drawn afterwards.
        p.setTransform(transform_, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image);
        p.restore();
    }
    // Header: the gradient strip, the sender and the time, the counter.
    const qreal headerH = L::kHeaderPadT + L::kHeaderButton + L::kHeaderPadB;
    QLinearGradient top(0, 0, 0, headerH);
    top.setColorAt(0, KavShadow::ink(L::kHeaderTopAlpha));
    top.setColorAt(1, KavShadow::ink(0));
    p.fillRect(QRectF(0, 0, width(), headerH), top);
    const qreal barH = bottomBarHeight();
    QLinearGradient bottom(0, height() - barH, 0, height());
    bottom.setColorAt(0, KavShadow::ink(0));
    bottom.setColorAt(1, KavShadow::ink(L::kBottomAlpha));
    p.fillRect(QRectF(0, height() - barH, width(), barH), bottom);

    qreal x = L::kHeaderPadL;
    const qreal rowMid = L::kHeaderPadT + L::kHeaderButton / 2;
    if (caption_ && caption_->senderLabel) {
        const QString label = *caption_->senderLabel;
        const QRectF avatar(x, rowMid - L::kAvatar / 2, L::kAvatar, L::kAvatar);
        p.setPen(Qt::NoPen);
        p.setBrush(caption_->isOwn ? kav().accent : kav().fgFaint);
        p.drawEllipse(avatar);
        p.setPen(kMediaMark);
        p.setFont(KavType::sansStyle({.size = 12, .weight = KavWeight::bold}).font);
        // An empty label still gets a mark in the circle, as there is no first letter to take.
        p.drawText(avatar, Qt::AlignCenter, label.isEmpty() ? QStringLiteral("?") : label.left(1).toUpper());
        x += L::kAvatar + L::kAvatarGap;
        const QFont nameFont = KavType::sansStyle({.size = L::kNameSize, .weight = KavWeight::bold}).font;
        p.setFont(nameFont);
        const qreal nameH = L::kNameSize * 1.2;
        // Name and time end at the middle of the window, leaving the right half to the counter and
        // buttons. With x at 56, a 1000 pixel window leaves 444; a very narrow one leaves 0 rather
        // than a negative width.
        const qreal textW = qMax<qreal>(0, width() / 2 - x);
        p.drawText(QRectF(x, rowMid - nameH, textW, nameH), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(nameFont).elidedText(label, Qt::ElideRight, textW));
        p.setFont(KavType::sansStyle({.size = L::kTimeSize}).font);
        p.setPen(KavColors::withOpacity(kMediaMark, L::kTimeAlpha));
        const QLocale locale = actions_.language == UiLanguage::Russian     ? QLocale(QLocale::Russian)
                               : actions_.language == UiLanguage::Ukrainian ? QLocale(QLocale::Ukrainian)
                                                                            : QLocale(QLocale::English);
        const QString time =
            locale.toString(QDateTime::fromMSecsSinceEpoch(caption_->timestampMs).toLocalTime(), u"d MMM yyyy HH:mm");
        p.drawText(QRectF(x, rowMid, textW, L::kTimeSize * 1.4), Qt::AlignLeft | Qt::AlignTop, time);
    }
    if (count() >= 2) {
        const QFont font = KavType::sansStyle({.size = L::kCounterSize, .tabular = true}).font;
        const QString text = counterText();
        const bool narrow = width() < kNarrow;
        const qreal padH = narrow ? 8 : 10;
        const qreal w = QFontMetricsF(font).horizontalAdvance(text) + 2 * padH;
        const qreal h = L::kCounterSize * 1.4 + 8;
        qreal right = width() - L::kHeaderPadR;
        // Download is the leftmost header button, so the counter stands to its left. Its position
        // comes from place(), which has to have run before painting.
        if (QAbstractButton *b = button(QStringLiteral("download")))
            right = b->x();
        const QRectF pill(right - (narrow ? 4 : 8) - w, rowMid - h / 2, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(KavShadow::ink(L::kCounterAlpha));
        p.drawRoundedRect(pill, h / 2, h / 2);
        p.setFont(font);
        p.setPen(kMediaMark);
        p.drawText(pill, Qt::AlignCenter, text);
    }
    if (!toast_.isEmpty()) {
        const QFont font = KavType::sansStyle({.size = L::kCaptionSize}).font;
        const QRectF box = toastRect();
        p.setPen(Qt::NoPen);
        p.setBrush(KavShadow::ink(L::kToastAlpha));
        p.drawRoundedRect(box, L::kToastRadius, L::kToastRadius);
        KavIcons::instance().paint(
            p, QRectF(box.left() + L::kToastPadH, box.top() + L::kToastPadV, L::kToastIcon, L::kToastIcon),
            QStringLiteral("download"), kMediaMark);
        p.setFont(font);
        p.setPen(kMediaMark);
        p.drawText(box.adjusted(L::kToastPadH + L::kToastIcon + L::kToastIconGap, 0, -L::kToastPadH, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, toast_);
    }
}

void KavMediaLightbox::keyPressEvent(QKeyEvent *event)
{
    // Held keys are passed on unhandled, so holding an arrow moves by one picture and holding plus
    // zooms by one step.
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Left:
        previous();
        return;
    case Qt::Key_Right:
        next();
        return;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        zoomBy(L::kZoomStep);
        return;
    case Qt::Key_Minus:
        zoomBy(1 / L::kZoomStep);
        return;
    default:
        event->ignore();
    }
}

void KavMediaLightbox::wheelEvent(QWheelEvent *event)
{
    // A mouse wheel zooms; a trackpad's scrolling (pixel deltas) does not.
    if (!event->pixelDelta().isNull() || event->angleDelta().y() == 0) {
        // Accepted without effect, so the scrolling does not reach the widgets under the viewer.
        event->accept();
        return;
    }
    // One notch is an angle of 120. Turning it up gives -100, hence a factor of exp(0.5), about
    // 1.65; turning it down gives about 0.61, the exact inverse, so a notch each way cancels out
    // unless a zoom limit is hit.
    const qreal delta = -event->angleDelta().y() / 120.0 * kWheelNotchDelta;
    zoomBy(std::exp(-delta / L::kWheelDivisor));
    event->accept();
}

void KavMediaLightbox::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton;
    moved_ = false;
    pressAt_ = lastMove_ = event->position();
    lastMoveMs_ = actions_.clock->steadyNow().count();
    velocityX_ = 0;
    event->accept();
}

void KavMediaLightbox::mouseMoveEvent(QMouseEvent *event)
{
    if (!pressed_)
        return;
    const QPointF at = event->position();
    // Small jitter still counts as a tap: an offset of (2, 2) sums to 4 and stays one, (3, 2) sums
    // to 5 and becomes a drag. Moving back to the start does not undo it, as moved_ is cleared
    // only by the next press.
    if ((at - pressAt_).manhattanLength() > 4)
        moved_ = true;
    const qint64 now = actions_.clock->steadyNow().count();
    // Events with the same clock reading keep the last velocity, which avoids a division by zero.
    // A move of 6 pixels in 10 ms gives 600 pixels per second, above the fling threshold of 400.
    if (now > lastMoveMs_)
        velocityX_ = (at.x() - lastMove_.x()) * 1000.0 / qreal(now - lastMoveMs_);
    pan(at - lastMove_);
    lastMove_ = at;
    lastMoveMs_ = now;
}

void KavMediaLightbox::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_)
        return;
    pressed_ = false;
    if (!moved_) {
        // A tap on the picture's layer closes the viewer.
        close();
        return;
    }
    Q_UNUSED(event);
    // The velocity is that of the last measured move, not an average over the drag; fling()
    // decides whether it is fast enough to change the picture.
    fling(velocityX_);
}

} // namespace varnel::ui

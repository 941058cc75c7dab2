/*
 * Shows the staged attachments as a strip of thumbnails with a cancel button, a caption field and
 * a hint line, and keeps the scaled pictures in a process-wide cache. The controller owns the
 * staged list and the caption: refresh() copies its state into the widgets, while clicks and
 * typing go back to it through removeAt(), cancel() and setCaption(). An image thumbnail asks the
 * cache for its cover when it is built. A miss starts a worker, later requests for the same key
 * join its waiting list, and the finished image is stored before it is handed to the waiters that
 * still exist.
 */
#include "varnel/ui/composer/kav_attach_bar.h"

#include "varnel/service/media/picture_decode.h"
#include "varnel/ui/controls/kav_painted_button.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel::ui {

using A = KavAttachBarMetrics;
namespace T = composer_text;

namespace {

QColor mixColor(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A colour moved part of the way toward fully transparent black, every channel alike.
QColor towardClear(const QColor &c, qreal t)
{
    // The colour channels shrink along with the alpha, so the result darkens as it fades. At t =
    // 0.25 an opaque colour with red 0.8 becomes red 0.6 with alpha 0.75.
    QColor out = c;
    out.setAlphaF(c.alphaF() * (1 - t));
    out.setRedF(c.redF() * (1 - t));
    out.setGreenF(c.greenF() * (1 - t));
    out.setBlueF(c.blueF() * (1 - t));
    return out;
}

// The file and its version: a file replaced under the same name gets a new thumbnail.
QString cacheKey(const QString &path, int side)
{
    // The disk is asked at each lookup, which is how a replaced file is noticed without being
    // watched. The side is part of the key, so one file can hold an entry for each pixel size.
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n') +
           QString::number(info.size()) + QLatin1Char('\n') + QString::number(side);
}

// Decodes only as much of the file as the square needs, then crops it to cover.
QImage scaleToCover(const QString &path, int side)
{
    // Runs on a worker thread when called through request(), so it must not touch the store or any
    // widget.
    PictureRequest request;
    request.coverSide = side;
    QImage image = decodePictureFile(path, request).image;
    if (image.isNull())
        return {};
    // Expanding makes the shorter edge equal to side and lets the longer one run over; the copy
    // then takes the middle. A 400 x 200 picture at side 100 becomes 200 x 100 and is cut from x =
    // 50, y = 0.
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

// The state behind the static functions of KavThumbnailCache. No lock guards it, so it must be
// used from one thread; the workers hand their images back through a watcher instead of writing
// here.
struct ThumbnailStore {
    // A null image is a valid entry: it records that the file could not be decoded, so the decode
    // is not tried again while the entry stays.
    QHash<QString, QImage> images;
    QStringList order; // oldest first, for the cap
    // Callbacks by key for scales still under way. A key present here means a worker is already
    // running for it, and the QPointer tells whether the asking object is still alive.
    QHash<QString, QList<std::pair<QPointer<QObject>, std::function<void(const QImage &)>>>> waiting;
    // Counts the workers started by request(); clear() does not reset it.
    int started = 0;
};

ThumbnailStore &store()
{
    // Built on first use and shared by every bar in the process.
    static ThumbnailStore s;
    return s;
}

// The round remove badge in a thumbnail's corner.
class RemoveBadge final : public KavPaintedButton {
public:
    explicit RemoveBadge(QWidget *parent) : KavPaintedButton(parent)
    {
        setFixedSize(A::kRemoveBox, A::kRemoveBox);
        setCursor(Qt::PointingHandCursor);
        // A click must not take the keyboard focus away from the caption field.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(isOver() ? c.bgElevated : KavColors::withOpacity(c.bgElevated, A::kRemoveRestAlpha));
        // Pulling the rectangle in by half a unit centres the one-unit pen inside the widget, so
        // the outline is not cut at the edges.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const qreal g = A::kRemoveGlyph;
        KavIcons::instance().paint(p, QRectF((width() - g) / 2, (height() - g) / 2, g, g), QStringLiteral("x"),
                                   isOver() ? c.text : c.textSecondary);
    }
};

// The bar's cancel: a rounded square whose fill follows the pointer over 200 ms.
class AttachCancelButton final : public KavPaintedButton {
public:
    explicit AttachCancelButton(QWidget *parent) : KavPaintedButton(parent)
    {
        setHoverDuration(A::kCancelFadeMs);
        setHoverCurve(QEasingCurve(QEasingCurve::Linear));
        setFixedSize(A::kCancelBox, A::kCancelBox);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        // Runs from 0 at rest to 1 with the pointer over the button. The fill follows it smoothly,
        // while the glyph has two colours and switches once past the halfway point.
        const qreal t = overFraction();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(mixColor(c.hoverTint, c.pressedBg, t));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), A::kCancelRadius, A::kCancelRadius);
        const qreal g = A::kCancelGlyph;
        KavIcons::instance().paint(p, QRectF((width() - g) / 2, (height() - g) / 2, g, g), QStringLiteral("x"),
                                   t > 0.5 ? c.text : c.textSecondary);
    }
};

// "+N": the staged files beyond the ones shown.
class OverflowChip final : public QLabel {
public:
    explicit OverflowChip(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFixedSize(A::kThumb, A::kThumb);
        setFont(KavType::sansStyle({.size = A::kOverflowText, .weight = KavWeight::semibold}).font);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const KavColors &c = kav();
        {
            // This painter lives in its own block because QLabel::paintEvent opens another one on
            // the same widget, and two may not be active at once.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(c.border, 1));
            p.setBrush(c.bgElevated);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), A::kThumbRadius, A::kThumbRadius);
        }
        // The label draws its text with the palette, so a theme change has to be carried over
        // here. The comparison matters: setPalette schedules another paint, and without it each
        // paint would cause the next.
        if (palette().color(QPalette::WindowText) != c.textSecondary) {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, c.textSecondary);
            setPalette(pal);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

std::optional<QImage> KavThumbnailCache::cached(const QString &path, int side)
{
    // A file changed on disk since its scale gets a different key and so counts as not cached.
    const auto it = store().images.constFind(cacheKey(path, side));
    if (it == store().images.constEnd())
        return std::nullopt;
    return *it;
}

void KavThumbnailCache::request(const QString &path, int side, QObject *context,
                                std::function<void(const QImage &)> done)
{
    ThumbnailStore &s = store();
    const QString key = cacheKey(path, side);
    // On a hit the callback runs before request() returns, so a caller must be ready for it at the
    // point of the call.
    if (const auto it = s.images.constFind(key); it != s.images.constEnd()) {
        done(*it);
        return;
    }
    // Has to be read before the append below, because operator[] creates the entry and contains()
    // would then be true for the first request too.
    const bool running = s.waiting.contains(key);
    // Joins the scale under way if there is one: three requests for one key start one worker and
    // get three callbacks.
    s.waiting[key].append({context, std::move(done)});
    if (running)
        return;
    ++s.started;
    auto *watcher = new QFutureWatcher<QImage>;
    // Connected before setFuture() so that a scale that ends quickly cannot finish unheard. With
    // the watcher as context the handler runs on the watcher's thread, not on the worker.
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, watcher, [watcher, key] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        ThumbnailStore &st = store();
        // Stored before the callbacks run, so a callback that asks for the same key again is
        // served from the cache.
        st.images.insert(key, image);
        st.order.append(key);
        // Drops by age of insertion, not by last use: with a cap of 3, the fourth key pushes out
        // the first even if it was just shown.
        while (st.order.size() > A::kCacheEntries)
            st.images.remove(st.order.takeFirst());
        // take() removes the list before the first callback runs, so callbacks that call request()
        // cannot alter the list being walked.
        for (const auto &[owner, callback] : st.waiting.take(key)) {
            if (owner)
                callback(image);
        }
    });
    // The path and the side are copied into the task, so nothing of the caller needs to outlive
    // this call.
    watcher->setFuture(QtConcurrent::run(scaleToCover, path, side));
}

void KavThumbnailCache::scaleNow(const QString &path, int side)
{
    // Blocks until the picture is decoded. A thumbnail built afterwards with the same path and
    // side finds its picture in the constructor and shows it from its first paint.
    const QString key = cacheKey(path, side);
    if (!store().images.contains(key)) {
        store().images.insert(key, scaleToCover(path, side));
        store().order.append(key);
    }
}

int KavThumbnailCache::scalesStarted()
{
    return store().started;
}

void KavThumbnailCache::clear()
{
    // Scales under way keep their waiters: their images still land in the cache afterwards and
    // their callbacks still run.
    store().images.clear();
    store().order.clear();
}

KavAttachThumb::KavAttachThumb(const StagedAttachFile &file, const QString &removeTooltip, QWidget *parent)
    : QWidget(parent), file_(file), remove_(new RemoveBadge(this))
{
    setFixedSize(A::kThumb, A::kThumb);
    // Tooltips read text that looks like markup as rich text, so the label is escaped to show as
    // written.
    remove_->setToolTip(removeTooltip.toHtmlEscaped());
    remove_->move(A::kThumb - A::kRemoveBox - A::kRemoveInset, A::kRemoveInset);
    connect(remove_, &QAbstractButton::clicked, this, &KavAttachThumb::removeRequested);
    kavRepaintOnThemeChange(this);
    if (isImageMime(file_.mime) && !file_.file.path.isEmpty()) {
        // The cache works in device pixels, so the side is scaled by the screen's ratio and
        // rounded up to avoid a picture short of the square. A 50 unit thumbnail at ratio 1.25
        // asks for ceil(62.5) = 63.
        const int side = int(std::ceil(A::kThumb * devicePixelRatioF()));
        // Passing this as the context is what makes the captured pointer usable: the callback is
        // dropped if the thumbnail is deleted before the scale lands. A null image leaves
        // hasPicture() false, so the icon stays.
        KavThumbnailCache::request(file_.file.path, side, this, [this](const QImage &image) {
            picture_ = image;
            update();
        });
    }
}

QSize KavAttachThumb::sizeHint() const
{
    return {A::kThumb, A::kThumb};
}

void KavAttachThumb::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgSheet);
    p.drawRoundedRect(box, A::kThumbRadius, A::kThumbRadius);
    QPainterPath clip;
    // One unit inside the border with a radius smaller by one, so the picture follows the rounded
    // outline without painting over it.
    clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), A::kThumbRadius - 1, A::kThumbRadius - 1);
    p.setClipPath(clip);
    const qreal icon = A::kThumbIcon;
    // Without a picture the icon moves up by half the height of the name strip, which centres it
    // in the space above the strip.
    const QRectF iconBox((width() - icon) / 2, (height() - icon) / 2 - (hasPicture() ? 0 : A::kNameStrip / 2), icon,
                         icon);
    const bool video = file_.mime.startsWith(QLatin1String("video/"));
    if (hasPicture()) {
        // The picture is in device pixels and is drawn into the logical rectangle, which brings it
        // back to the widget's size.
        p.drawImage(QRectF(rect()), picture_);
    } else if (video) {
        KavIcons::instance().paint(p, iconBox, QStringLiteral("film"), c.accent);
    } else {
        KavIcons::instance().paint(p, iconBox, QStringLiteral("file-text"), c.accent);
    }
    if (video) {
        const QFont tagFont = KavType::sansStyle({.size = A::kTagText, .weight = KavWeight::bold}).font;
        const QFontMetricsF fm(tagFont);
        const QString tag = T::kVideo.in(UiLanguage::English);
        // The tag grows with its text and font: the padding goes on both sides of the width, and
        // once into the height, half above and half below the centred text.
        const QRectF tagBox(A::kTagInset, A::kTagInset, fm.horizontalAdvance(tag) + 2 * A::kTagPad,
                            fm.height() + A::kTagPad);
        p.setPen(Qt::NoPen);
        p.setBrush(towardClear(c.surface, A::kTagFade));
        p.drawRoundedRect(tagBox, A::kTagRadius, A::kTagRadius);
        p.setFont(tagFont);
        p.setPen(c.textSecondary);
        p.drawText(tagBox, Qt::AlignCenter, tag);
    } else if (!hasPicture()) {
        // The file's name along the bottom, cut to one line.
        const QFont nameFont = KavType::sansStyle({.size = A::kTagText}).font;
        const QFontMetricsF fm(nameFont);
        const QRectF strip(A::kNameInset, height() - A::kNameInset - A::kNameStrip, width() - 2 * A::kNameInset,
                           A::kNameStrip);
        p.setPen(Qt::NoPen);
        p.setBrush(towardClear(c.surface, A::kNameFade));
        p.drawRoundedRect(strip, A::kTagRadius, A::kTagRadius);
        p.setFont(nameFont);
        p.setPen(c.text);
        // Cutting in the middle keeps the start of the name and its extension readable. The width
        // given to the elision is that of the padded rectangle the text is drawn in.
        p.drawText(strip.adjusted(A::kTagPad, 0, -A::kTagPad, 0), Qt::AlignCenter,
                   fm.elidedText(file_.name(), Qt::ElideMiddle, strip.width() - 2 * A::kTagPad));
    }
}

KavAttachBar::KavAttachBar(KavAttachController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller), language_(uiLanguageFor(QLocale()))
{
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    // The left margin keeps the contents clear of the accent stripe that paintEvent() draws there.
    column->setContentsMargins(A::kBorder, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(A::kPad, A::kPad, A::kPad, 0);
    top->setSpacing(A::kCancelGap);
    cancel_ = new AttachCancelButton(this);
    top->addWidget(cancel_, 0, Qt::AlignVCenter);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(A::kThumb);
    scroll->viewport()->setAutoFillBackground(false);
    stripHost_ = new QWidget;
    stripHost_->setAutoFillBackground(false);
    strip_ = new QHBoxLayout(stripHost_);
    strip_->setContentsMargins(0, 0, 0, 0);
    strip_->setSpacing(A::kThumbGap);
    overflow_ = new OverflowChip(stripHost_);
    // The chip and the stretch stay at the end of the row; refresh() inserts the thumbnails in
    // front of them by index.
    strip_->addWidget(overflow_);
    strip_->addStretch(1);
    scroll->setWidget(stripHost_);
    // The scroll area paints its widget's background unless told otherwise: the bar's own
    // fill shows through.
    stripHost_->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    top->addWidget(scroll, 1);
    column->addLayout(top);

    caption_ = new KavComposerInput(this);
    caption_->setContentPadding(
        QMargins(A::kCaptionPadLeft, A::kCaptionPadTop, A::kCaptionPadRight, A::kCaptionPadBottom));
    caption_->setHeightRange(KavComposerMetrics::kInputMinHeight, A::kCaptionMax);
    // Enter without Shift sends and counts as handled, even when no send action is set, so it adds
    // no line break. Shift+Enter and all other keys are left to the input. send_ is looked up at
    // the key press, so it may be set after construction.
    caption_->setKeyHandler([this](QKeyEvent *event) {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (event->type() != QEvent::KeyPress || !enter || event->modifiers().testFlag(Qt::ShiftModifier))
            return false;
        if (send_)
            send_();
        return true;
    });
    column->addWidget(caption_);
    // Typing goes to the controller at once. The flag holds back the textChanged that refresh()
    // itself causes when it writes the controller's caption into the field.
    connect(caption_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_)
            controller_.setCaption(caption_->toPlainText());
    });

    hint_ = new QLabel(this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setFont(KavType::sansStyle({.size = A::kHintText}).font);
    hint_->setContentsMargins(A::kHintSide, 0, A::kHintSide, A::kHintBottom);
    hint_->setText(T::kAttachHint.in(UiLanguage::English));
    column->addWidget(hint_);

    connect(cancel_, &QAbstractButton::clicked, &controller_, &KavAttachController::cancel);
    // Must come last: it ends in refresh(), which uses the strip, the chip, the caption and the
    // hint created above.
    setLanguage(language_);
}

void KavAttachBar::setLanguage(UiLanguage language)
{
    language_ = language;
    caption_->setPlaceholderText(T::kAddCaption.in(language));
    cancel_->setToolTip(T::kCancel.in(language).toHtmlEscaped());
    refresh();
}

QList<KavAttachThumb *> KavAttachBar::thumbs() const
{
    return thumbs_;
}

QString KavAttachBar::overflowText() const
{
    // isHidden() asks for the chip's own flag, so the answer is right even while the bar is not on
    // screen.
    return overflow_->isHidden() ? QString() : overflow_->text();
}

bool KavAttachBar::takesCaption(const QList<StagedAttachFile> &files)
{
    return captionIndexFor(files) >= 0;
}

void KavAttachBar::refresh()
{
    const QList<StagedAttachFile> &files = controller_.files();
    const QList<StagedAttachFile> shown = files.mid(0, kShownFiles);
    // Compared by value, so a change beyond the first four files leaves the thumbnails and their
    // pictures alone and moves just the "+N" count.
    if (shown != shown_) {
        qDeleteAll(thumbs_);
        thumbs_.clear();
        shown_ = shown;
        for (int i = 0; i < shown.size(); ++i) {
            auto *thumb = new KavAttachThumb(shown[i], T::kRemove.in(language_), stripHost_);
            strip_->insertWidget(i, thumb);
            // The index is the file's position in the controller's list, since the shown files are
            // its first four. It stays right because any change among them rebuilds all the
            // thumbnails.
            connect(thumb, &KavAttachThumb::removeRequested, this, [this, i] { controller_.removeAt(i); });
            thumbs_.append(thumb);
        }
    }
    // With six files staged this is 2 and the chip reads "+2"; with three it is -1 and the chip is
    // hidden.
    const qsizetype more = files.size() - kShownFiles;
    overflow_->setVisible(more > 0);
    if (more > 0)
        overflow_->setText(QStringLiteral("+") + QString::number(more));
    QPalette hintPal = hint_->palette();
    hintPal.setColor(QPalette::WindowText, kav().textMuted);
    hint_->setPalette(hintPal);

    // A caption only where it travels: one file, or an album of images.
    caption_->setVisible(takesCaption(files));
    // Writing the text resets the cursor and the undo history, so it is done only when the two
    // differ. After typing in the field they already match and the cursor stays where it was.
    if (caption_->toPlainText() != controller_.caption()) {
        syncing_ = true;
        caption_->setPlainText(controller_.caption());
        caption_->moveCursor(QTextCursor::End);
        syncing_ = false;
    }
    updateGeometry();
}

void KavAttachBar::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF r = rect();
    const qreal rad = A::kRadius;
    // Rounds the two top corners and leaves the bottom ones square.
    shape.moveTo(r.left(), r.bottom() + 1);
    shape.lineTo(r.left(), r.top() + rad);
    shape.quadTo(r.left(), r.top(), r.left() + rad, r.top());
    shape.lineTo(r.right() + 1 - rad, r.top());
    shape.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + rad);
    shape.lineTo(r.right() + 1, r.bottom() + 1);
    shape.closeSubpath();
    p.setClipPath(shape);
    p.fillRect(r, c.bgPanel);
    // Drawn under the same clip, so the stripe follows the curve of the top left corner.
    p.fillRect(QRectF(r.left(), r.top(), A::kBorder, r.height() + 1), c.accent);
    // Catches a theme change that came without a refresh(). As in the chip, the comparison keeps
    // setPalette from causing a paint after each paint.
    if (hint_->palette().color(QPalette::WindowText) != c.textMuted) {
        QPalette pal = hint_->palette();
        pal.setColor(QPalette::WindowText, c.textMuted);
        hint_->setPalette(pal);
    }
}

} // namespace varnel::ui

/*
 * Takes files dragged onto the chat's message area and passes them to a callback, with a painted
 * overlay while they hover. A zone either receives the drag events itself or, made by cover(),
 * lies over another widget and gets that widget's drag events through an event filter; both ways
 * end in the same four drag handlers. These keep a hover depth, and setDepth() alone turns it into
 * showing or hiding the overlay. Drags that began inside the application are refused in the enter,
 * move and drop handlers, since hovering and dropping are judged apart.
 */
#include "varnel/ui/composer/kav_chat_drop_zone.h"

#include "varnel/ui/message/kav_media_drag.h"

#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/paste_image.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>

namespace varnel::ui {

namespace {

using namespace composer_text;

struct DropMetrics {
    static constexpr qreal kRadius = 6;
    static constexpr int kBorder = 2;
    static constexpr int kIcon = 32;
    static constexpr int kIconGap = 10;
    static constexpr int kLineGap = 4;
    static constexpr qreal kTitleSize = 14;
    static constexpr qreal kHintSize = 12;
    static constexpr qreal kFillMix = 0.18;
    static constexpr qreal kBorderFade = 0.45;
};

// Blends each channel, alpha included, on a straight line: t = 0 gives a, t = 1 gives b. With t =
// 0.18 a channel going from 1.0 to 0.0 comes out as 0.82.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// One flag for the whole process, shared by all zones, so whoever sets it must clear it when the
// drag ends or later drags from outside are refused too.
bool ownDragActive = false;

// A drag from inside this application (media dragged out of a message) has a source widget.
bool isOwnDrag(const QDropEvent *event)
{
    // Any one of the three signs is enough, as a drag handed to the system may come back without a
    // source widget.
    return event->source() != nullptr || ownDragActive || mediaDragOutActive();
}

// The "Drop to attach" picture, above whatever the zone holds; it never takes the pointer.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override;
};

} // namespace

KavChatDropZone::KavChatDropZone(std::function<void(const QList<AttachPick> &)> onDrop, QWidget *parent)
    : QWidget(parent), onDrop_(std::move(onDrop)), overlay_(new DropOverlay(this))
{
    setAcceptDrops(true);
    overlay_->hide();
}

KavChatDropZone *KavChatDropZone::cover(QWidget *area, std::function<void(const QList<AttachPick> &)> onDrop)
{
    // The area becomes the zone's parent and so its owner; callers must not delete the zone after
    // the area.
    auto *zone = new KavChatDropZone(std::move(onDrop), area);
    zone->area_ = area;
    // Undoes what the constructor switched on: here the area is the drop target, and the zone only
    // sees its events through the filter.
    zone->setAcceptDrops(false);
    zone->setAttribute(Qt::WA_TransparentForMouseEvents);
    area->setAcceptDrops(true);
    area->installEventFilter(zone);
    zone->setGeometry(area->rect());
    zone->show();
    return zone;
}

bool KavChatDropZone::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != area_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // The zone follows the area's size but lets the resize through, because the area still has its
    // own layout to do. The drag events below are swallowed, so the area's own handlers don't
    // answer them a second time.
    case QEvent::Resize:
        setGeometry(area_->rect());
        return false;
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent *>(event));
        return true;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent *>(event));
        return true;
    case QEvent::DragLeave:
        dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent *>(event));
        return true;
    default:
        return false;
    }
}

void KavChatDropZone::resizeEvent(QResizeEvent *)
{
    overlay_->setGeometry(rect());
}

void KavChatDropZone::setOwnDragActive(bool active)
{
    ownDragActive = active;
}

bool KavChatDropZone::isOwnDragActive()
{
    return ownDragActive;
}

void KavChatDropZone::setDropEnabled(bool enabled)
{
    enabled_ = enabled;
    // A hover in progress loses its overlay at once, without waiting for a leave.
    if (!enabled)
        setDepth(0);
}

void KavChatDropZone::setDepth(int depth)
{
    // A leave with no counted enter would give -1 and is held at 0, so the next enter still counts
    // to 1 and shows the overlay. Two enters and one leave give 1, and the overlay stays.
    depth = std::clamp(depth, 0, 999);
    if (depth_ != depth) {
        depth_ = depth;
        overlay_->setGeometry(rect());
        overlay_->setVisible(depth_ > 0);
        overlay_->raise();
        // Over the panels and the composer too, which may have been raised since.
        if (area_ && depth_ > 0)
            raise();
    }
}

void KavChatDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (!enabled_ || isOwnDrag(event)) {
        event->ignore();
        return;
    }
    setDepth(depth_ + 1);
    event->acceptProposedAction();
}

void KavChatDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (!enabled_ || isOwnDrag(event)) {
        setDepth(0);
        event->ignore();
        return;
    }
    // The count can be 0 in mid-hover, for instance when the zone was disabled and enabled again
    // while the drag stayed over it; the next move then brings the overlay back.
    if (depth_ == 0)
        setDepth(1);
    event->acceptProposedAction();
}

void KavChatDropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    setDepth(depth_ - 1);
}

void KavChatDropZone::dropEvent(QDropEvent *event)
{
    // Reset before any check, so a refused drop leaves no overlay behind either.
    setDepth(0);
    if (!enabled_ || isOwnDrag(event)) {
        event->ignore();
        return;
    }
    const QList<AttachPick> files = dropPicks(event->mimeData());
    event->acceptProposedAction();
    if (!files.isEmpty() && onDrop_)
        onDrop_(files);
}

void DropOverlay::paintEvent(QPaintEvent *)
{
    using D = DropMetrics;
    const KavColors &c = kav();
    const UiLanguage language = uiLanguageFor(QLocale());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mix(c.accent, QColor(0, 0, 0, 0), D::kBorderFade), D::kBorder));
    p.setBrush(mix(c.surface, c.accent, D::kFillMix));
    // The 2 px pen is centred on the outline, so the box is drawn 1 px in to keep the whole border
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), D::kRadius, D::kRadius);
    const QFont title = KavType::sansStyle({.size = D::kTitleSize, .weight = KavWeight::semibold}).font;
    const QFont hint = KavType::sansStyle({.size = D::kHintSize}).font;
    const int titleHeight = QFontMetrics(title).height();
    const int hintHeight = QFontMetrics(hint).height();
    const int total = D::kIcon + D::kIconGap + titleHeight + D::kLineGap + hintHeight;
    // Centres icon, title and hint as one block. With text heights of 20 and 16 the block is 32 +
    // 10 + 20 + 4 + 16 = 82 high, and in a zone 282 high it starts at y = 100.
    int y = (height() - total) / 2;
    KavIcons::instance().paint(p, QRectF((width() - D::kIcon) / 2.0, y, D::kIcon, D::kIcon),
                               QStringLiteral("paperclip"), c.accent);
    y += D::kIcon + D::kIconGap;
    p.setFont(title);
    p.setPen(c.text);
    p.drawText(QRect(0, y, width(), titleHeight), Qt::AlignCenter, kDropToAttach.in(language));
    y += titleHeight + D::kLineGap;
    p.setFont(hint);
    p.setPen(c.textSecondary);
    p.drawText(QRect(0, y, width(), hintHeight), Qt::AlignCenter, kAddCaptionFirst.in(language));
}

} // namespace varnel::ui

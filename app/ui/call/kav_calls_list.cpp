/*
 * Paints the calls list and the detail of one logged call, taking labels, glyphs and colours from
 * the call view state functions. The list owns the entries, the selection, the hover and the row
 * geometry; a canvas inside the scroll area paints from these and maps the mouse back to rows
 * through the same rectangles. A click reports the entry's id through a callback and leaves the
 * highlight alone, which moves when the selected id is set from outside. The detail keeps one
 * optional entry: place() positions its real child buttons, and paintEvent draws everything else
 * around them from the same metrics.
 */
#include "varnel/ui/call/kav_calls_list.h"

#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_metrics.h"
#include "varnel/ui/call/call_texts.h"
#include "varnel/ui/call/call_view_state.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace varnel::ui {

using calls::CallLogEntry;
using calls::CallOutcome;
namespace T = call_texts;

// ---- the list --------------------------------------------------------------------------------

class CallsListCanvas final : public QWidget {
public:
    // The list that owns the data. setWidget() reparents the canvas to the scroll area's viewport,
    // so the owner is held here instead of being reached through parentWidget().
    KavCallsList *list;
    explicit CallsListCanvas(KavCallsList *owner) : QWidget(owner), list(owner)
    {
        kavRepaintOnThemeChange(this);
        // Without tracking, Qt sends move events only while a button is held, and hover would not
        // work.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent *) override;
    // rowAt() gives -1 over the gaps and margins, so hover also clears between two rows.
    void mouseMoveEvent(QMouseEvent *event) override { list->setHovered(list->rowAt(event->position().toPoint())); }
    void leaveEvent(QEvent *) override { list->setHovered(-1); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press outside the rows passes -1 on, which select() ignores.
        if (event->button() == Qt::LeftButton)
            list->select(list->rowAt(event->position().toPoint()));
    }
};

KavCallsList::KavCallsList(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas follows the viewport's width, and the minimum height set by relayout() is what
    // makes the area scroll once the rows outgrow it.
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    auto *canvas = new CallsListCanvas(this);
    canvas->setAutoFillBackground(false);
    setWidget(canvas);
    // Must come after setWidget(), because relayout() works on widget().
    relayout();
}

void KavCallsList::setEntries(const QList<CallLogEntry> &entries)
{
    entries_ = entries;
    // Hover is an index into the old list, so it is dropped. The selection is an id and survives:
    // the same call stays highlighted wherever its row lands, and an id that is no longer listed
    // highlights nothing.
    hovered_ = -1;
    relayout();
}

void KavCallsList::setSelectedId(const std::optional<QString> &id)
{
    // Setting the id does not call onSelect_, so a selection handler may call back into this
    // without a loop.
    if (selected_ == id)
        return;
    selected_ = id;
    widget()->update();
}

void KavCallsList::setLanguage(UiLanguage language)
{
    language_ = language;
    // A repaint is enough: row heights come from font metrics, not from the texts.
    widget()->update();
}

// One height for all rows, which rowRect() and relayout() rely on. The content is the taller of
// the tile and the two text lines, with fractional text rounded up (37.4 counts as 38), plus
// padding on both sides, but never less than the minimum.
int KavCallsList::rowHeight() const
{
    using L = KavCallsListMetrics;
    const qreal text = callLinePx(L::kName) + L::kLineGap + callLinePx(L::kSubtitle);
    return qMax(L::kRowMinHeight, 2 * L::kPadV + qMax(L::kTile, int(std::ceil(text))));
}

void KavCallsList::relayout()
{
    using L = KavCallsListMetrics;
    const int n = int(entries_.size());
    // n rows have n - 1 gaps, so three rows add two. An empty list asks for no height, and the
    // canvas then just fills the viewport, where the empty text is centred. This sum must match
    // rowRect(): the last row's bottom edge plus the bottom margin is exactly this height.
    const int height = n == 0 ? 0 : L::kListTop + n * rowHeight() + (n - 1) * L::kRowGap + L::kListBottom;
    widget()->setMinimumHeight(height);
    widget()->update();
}

// In canvas coordinates, for both painting and hit testing. An index outside the list gives a null
// rectangle, and a canvas narrower than the margins gives width 0 instead of a negative one.
QRect KavCallsList::rowRect(int index) const
{
    using L = KavCallsListMetrics;
    if (index < 0 || index >= entries_.size())
        return {};
    const int top = L::kListTop + index * (rowHeight() + L::kRowGap);
    const int left = L::kListLeft + L::kRowMarginH;
    return QRect(left, top, qMax(0, widget()->width() - left - L::kListRight - L::kRowMarginH), rowHeight());
}

// An empty rectangle means no badge, which is the case for every outcome but missed. The width is
// measured with the same font that the canvas uses for the digit, so the two must change together.
QRect KavCallsList::badgeRect(int index) const
{
    using L = KavCallsListMetrics;
    if (index < 0 || index >= entries_.size() || entries_[index].outcome != CallOutcome::missed)
        return {};
    const QRect row = rowRect(index);
    const QFont font = KavType::sansStyle({.size = L::kBadgeText, .weight = KavWeight::bold, .height = 1}).font;
    const int width =
        qMax(L::kBadgeMinWidth, QFontMetrics(font).horizontalAdvance(QStringLiteral("1")) + 2 * L::kBadgePad);
    // QRect::right() is left + width - 1, so 1 is added to reach the true edge: a row at 8 with
    // width 300 has right() 307 and ends at 308.
    return QRect(row.right() + 1 - L::kBadgeRight - width, row.top() + L::kBadgeTop, width, L::kBadgeHeight);
}

int KavCallsList::rowAt(const QPoint &pos) const
{
    // Tests the painted rectangles themselves, so clicks cannot drift from what is drawn.
    for (int i = 0; i < entries_.size(); ++i) {
        if (rowRect(i).contains(pos))
            return i;
    }
    return -1;
}

void KavCallsList::setHovered(int row)
{
    // Mouse moves arrive in quick succession; staying within one row must not repaint the canvas
    // each time.
    if (hovered_ == row)
        return;
    hovered_ = row;
    widget()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    widget()->update();
}

void KavCallsList::select(int row)
{
    // Covers the -1 that rowAt() returns for a miss.
    if (row < 0 || row >= entries_.size())
        return;
    // Only the id goes out, and selected_ is left as it is. The receiver confirms the choice
    // through setSelectedId().
    if (onSelect_)
        onSelect_(entries_[row].id);
}

// Draws each row from back to front: highlight, tile and icon, texts, then the badge, which
// therefore lies over the text where they meet. An empty list shows a centred text instead.
void CallsListCanvas::paintEvent(QPaintEvent *)
{
    using L = KavCallsListMetrics;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<CallLogEntry> &entries = list->entries_;
    if (entries.isEmpty()) {
        p.setFont(KavType::sansStyle({.size = L::kEmptyText}).font);
        p.setPen(c.textMuted);
        p.drawText(rect().adjusted(L::kEmptyPad, L::kEmptyPad, -L::kEmptyPad, -L::kEmptyPad),
                   Qt::AlignCenter | Qt::TextWordWrap, T::kRecentCalls.in(list->language_));
        return;
    }
    const bool dark = kavIsDark();
    const QFont timeFont = KavType::sansStyle({.size = L::kTime}).font;
    const QFont subFont = KavType::sansStyle({.size = L::kSubtitle}).font;
    for (int i = 0; i < entries.size(); ++i) {
        const CallLogEntry &entry = entries[i];
        const QRect row = list->rowRect(i);
        const bool selected = list->selected_ && *list->selected_ == entry.id;
        const bool hovered = list->hovered_ == i;
        const bool failed = callOutcomeFailed(entry);
        // Selection wins over hover for the fill. The light theme marks the selected row with an
        // outline, the dark one with an accent bar at the left edge, and a row that is merely
        // hovered has neither.
        if (selected || hovered) {
            p.setPen(selected && !dark ? QPen(L::kSelectedBorderLight, 1) : QPen(Qt::NoPen));
            p.setBrush(selected ? c.selectedBg : c.pressedBg);
            // The half pixel inset centres a one pixel pen on the pixel grid, which keeps the
            // outline sharp and inside the row.
            p.drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), L::kRowRadius, L::kRowRadius);
            if (selected && dark) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.accent);
                p.drawRect(QRectF(row.left(), row.top(), L::kDarkBar, row.height()));
            }
        }
        const QRectF tile(row.left() + L::kPadH, row.center().y() - L::kTile / 2.0 + 0.5, L::kTile, L::kTile);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.bgElevated);
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), L::kTileRadius, L::kTileRadius);
        const qreal g = L::kTileGlyph;
        paintKavIcon(p, callOutcomeGlyph(entry), QRectF(tile.center().x() - g / 2, tile.center().y() - g / 2, g, g),
                     callOutcomeColor(c, entry, dark), L::kTileStroke);

        const qreal left = tile.right() + L::kTileGap;
        const qreal right = row.right() - L::kPadH;
        const qreal nameHeight = callLinePx(L::kName);
        const qreal subHeight = callLinePx(L::kSubtitle);
        // The name line, the gap and the subtitle are centred in the row as one block.
        const qreal top = row.center().y() - (nameHeight + L::kLineGap + subHeight) / 2;
        const QString time = callLogTime(entry);
        const qreal timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
        const QFont nameFont =
            KavType::sansStyle({.size = L::kName, .weight = selected || failed ? KavWeight::bold : KavWeight::regular})
                .font;
        // The time is reserved first and the name gets the rest, so a long name is shortened and
        // never pushes the time out. With 200 px between the edges, a gap of 6 and a time of 34,
        // the name has 160. The time follows the name instead of being aligned right: a 90 px name
        // puts it 96 px from the left.
        const qreal nameRoom = qMax<qreal>(0, right - left - L::kNameTimeGap - timeWidth);
        // Measured with the font chosen above, as bold is wider than regular and would otherwise
        // overrun its room.
        const QString name = QFontMetricsF(nameFont).elidedText(entry.peer.name(), Qt::ElideRight, nameRoom);
        const qreal nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name);
        p.setFont(nameFont);
        p.setPen(selected || hovered ? c.text : c.textSecondary);
        p.drawText(QRectF(left, top, nameWidth + 1, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
        p.setFont(timeFont);
        p.setPen(c.textMuted);
        p.drawText(QRectF(left + nameWidth + L::kNameTimeGap, top, timeWidth + 1, nameHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, time);
        p.setFont(subFont);
        p.setPen(failed ? c.danger : c.textSecondary);
        p.drawText(QRectF(left, top + nameHeight + L::kLineGap, right - left, subHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(subFont).elidedText(callOutcomeSubtitle(list->language_, entry), Qt::ElideRight,
                                                     right - left));
        const QRect badge = list->badgeRect(i);
        if (!badge.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.danger);
            p.drawRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
            p.setFont(KavType::sansStyle({.size = L::kBadgeText, .weight = KavWeight::bold, .height = 1}).font);
            p.setPen(L::kOnBadge);
            p.drawText(badge, Qt::AlignCenter, QStringLiteral("1"));
        }
    }
}

// ---- the detail ------------------------------------------------------------------------------

namespace {

using D = KavCallDetailMetrics;

// An icon and label button in two looks: filled with a gradient and a shadow when primary,
// outlined otherwise. The widget is larger than the visible box, to leave room for the shadow.
class DetailButton final : public KavPaintedButton {
public:
    QString glyph;
    bool primary = false;
    DetailButton(QString icon, bool isPrimary, QWidget *parent)
        : KavPaintedButton(parent), glyph(std::move(icon)), primary(isPrimary)
    {
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFont font = KavType::sansStyle({.size = D::kButtonLabel, .weight = KavWeight::semibold}).font;
        const int label = QFontMetrics(font).horizontalAdvance(text());
        // The extra 8 px each way are the margins that paintEvent takes off again: 4 + 4 across, 1
        // + 7 down. The visible box thus keeps the full button height.
        return {2 * D::kButtonPadH + D::kButtonGlyph + D::kButtonGlyphGap + label + 8, D::kButtonHeight + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The larger margin lies below because the shadow is shifted down. The outlined look keeps
        // the same margins, so both kinds line up side by side.
        const QRectF box = QRectF(rect()).adjusted(4, 1, -4, -7);
        QColor ink;
        if (primary) {
            paintKavShadow(p, box, D::kButtonRadius, {KavColors::withOpacity(c.accent, 0.3), QPointF(0, 3), 12, 0});
            p.setPen(QPen(KavColors::composite(KavColors::withOpacity(c.accent, 0.5), c.border), 1));
            p.setBrush(c.gradient(box));
            ink = Qt::white;
        } else {
            p.setPen(QPen(c.inputBorder, 1));
            p.setBrush(c.bgElevated);
            ink = c.text;
        }
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), D::kButtonRadius, D::kButtonRadius);
        const QFont font = KavType::sansStyle({.size = D::kButtonLabel, .weight = KavWeight::semibold}).font;
        const qreal label = QFontMetricsF(font).horizontalAdvance(text());
        // Icon, gap and label are centred together, not the label alone.
        const qreal content = D::kButtonGlyph + D::kButtonGlyphGap + label;
        const qreal left = box.center().x() - content / 2;
        paintKavIcon(p, glyph, QRectF(left, box.center().y() - D::kButtonGlyph / 2.0, D::kButtonGlyph, D::kButtonGlyph),
                     ink, 2);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(left + D::kButtonGlyph + D::kButtonGlyphGap, box.top(), label + 1, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// Shared by place() and paintEvent(), so that the child buttons and the painted header agree on
// where the content starts.
int headerHeight()
{
    return D::kHeaderMinHeight;
}

} // namespace

KavCallDetail::KavCallDetail(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    close_ =
        new KavComposerIconButton(QStringLiteral("x"), T::kClose.in(language_), D::kCloseBox, D::kCloseGlyph, this);
    // The callbacks are looked up at the time of the click, so they can be set or replaced later
    // without reconnecting; an empty one does nothing.
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    callBack_ = new DetailButton(QStringLiteral("phone"), true, this);
    message_ = new DetailButton(QStringLiteral("message-circle"), false, this);
    connect(callBack_, &QAbstractButton::clicked, this, [this] {
        if (onCallBack_)
            onCallBack_();
    });
    connect(message_, &QAbstractButton::clicked, this, [this] {
        if (onMessage_)
            onMessage_();
    });
    // These setters run last because each ends in place(), which uses all three buttons. They also
    // give the start state: English, no close button and no entry.
    setLanguage(UiLanguage::English);
    setNarrow(false);
    setEntry(std::nullopt, {}, {});
}

void KavCallDetail::setEntry(const std::optional<CallLogEntry> &entry, std::function<void()> onCallBack,
                             std::function<void()> onMessage)
{
    entry_ = entry;
    // Without an entry both callbacks are dropped, so no action for an earlier call stays behind.
    // A button shows exactly when it has a callback, which lets the caller leave out either
    // action.
    onCallBack_ = entry ? std::move(onCallBack) : std::function<void()>();
    onMessage_ = entry ? std::move(onMessage) : std::function<void()>();
    callBack_->setVisible(bool(onCallBack_));
    message_->setVisible(bool(onMessage_));
    // After the visibility changes, since place() lays out just the buttons that are not hidden.
    place();
    update();
}

void KavCallDetail::setLanguage(UiLanguage language)
{
    language_ = language;
    close_->setToolTip(T::kClose.in(language));
    callBack_->setText(T::kCallBack.in(language));
    message_->setText(T::kMessage.in(language));
    // The new labels change the buttons' size hints, so they are placed again after the texts are
    // set; a longer language may make them wrap.
    place();
    update();
}

void KavCallDetail::setNarrow(bool narrow)
{
    narrow_ = narrow;
    // paintEvent() moves the title right by the same condition, so the close button and the title
    // do not overlap.
    close_->setVisible(narrow);
    place();
    update();
}

QString KavCallDetail::statusLine() const
{
    if (!entry_)
        return QString();
    // For a call of 125 seconds that ended at 14:30 this is the label followed by " · 2:05 ·
    // 14:30". Without a duration the middle part is missing.
    return callOutcomeSubtitle(language_, *entry_) + QStringLiteral(" · ") + callLogTime(*entry_);
}

QString KavCallDetail::hintText() const
{
    // The counterpart of statusLine(): it has text just when there is no entry.
    return entry_ ? QString() : T::kSelectItem.in(language_);
}

void KavCallDetail::resizeEvent(QResizeEvent *)
{
    place();
}

// Runs after anything that changes the width, the labels or which buttons show. The top of the
// buttons repeats the vertical steps of paintEvent(): header, avatar, name, status and their gaps.
// Line heights are rounded up here, so the buttons never start above the end of the status line. A
// spacing change must be made in both places.
void KavCallDetail::place()
{
    close_->move(D::kHeaderPadH, (headerHeight() - D::kCloseBox) / 2);
    // The buttons sit under the status line, centred, wrapping when they do not fit.
    const int top = headerHeight() + D::kCardTop + D::kAvatar + D::kNameGap + int(std::ceil(callLinePx(D::kName))) +
                    D::kStatusGap + int(std::ceil(callLinePx(D::kStatus))) + D::kButtonsGap;
    QList<QAbstractButton *> shown;
    for (QAbstractButton *button : {callBack_, message_}) {
        // isHidden() reports the button's own flag. isVisible() would also be false while the
        // detail itself is not yet shown, for instance in the constructor, and the buttons would
        // then be left without a place.
        if (!button->isHidden())
            shown.append(button);
    }
    const int room = qMax(0, width() - D::kCardLeft - D::kCardRight);
    int total = 0;
    for (QAbstractButton *button : shown)
        total += button->sizeHint().width();
    // Gaps lie between buttons only, and the qMax keeps the count at 0 when none is shown.
    total += qMax(0, int(shown.size()) - 1) * D::kButtonGap;
    if (total <= room) {
        // Centred as a group: widths 140 and 130 with a gap of 10 make 280, so in a 400 px pane
        // they start at 60 and 210.
        int x = (width() - total) / 2;
        for (QAbstractButton *button : shown) {
            button->setGeometry(x, top, button->sizeHint().width(), button->sizeHint().height());
            x += button->sizeHint().width() + D::kButtonGap;
        }
        return;
    }
    // Too wide for one line: the buttons are stacked in the same order, each centred by its own
    // width.
    int y = top;
    for (QAbstractButton *button : shown) {
        const QSize size = button->sizeHint();
        button->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
        y += size.height() + D::kButtonGap;
    }
}

void KavCallDetail::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);
    const QRectF header(0, 0, width(), headerHeight());
    p.fillRect(header, c.paneHeaderBg);
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(header.adjusted(0.5, 0.5, -0.5, -0.5), D::kHeaderRadius, D::kHeaderRadius);
    // A narrow pane has the close button at the left, so the title starts after its box and gap.
    const qreal titleLeft = D::kHeaderPadH + (narrow_ ? D::kCloseBox + D::kCloseGap : 0);
    const QFont titleFont = KavType::sansStyle({.size = D::kTitle, .weight = KavWeight::bold}).font;
    p.setFont(titleFont);
    p.setPen(c.text);
    const qreal titleRoom = qMax<qreal>(0, width() - titleLeft - D::kHeaderPadH);
    p.drawText(QRectF(titleLeft, 0, titleRoom, header.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(T::kRecentCalls.in(language_), Qt::ElideRight, titleRoom));

    // Unlike QRect, QRectF::bottom() is the true edge, so the content begins exactly at the header
    // height that place() counts from.
    const QRectF content(0, header.bottom(), width(), height() - header.height());
    if (!entry_) {
        p.setFont(KavType::sansStyle({.size = D::kEmptyText}).font);
        p.setPen(c.textMuted);
        p.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, hintText());
        // Everything below reads the entry, so the hint must end the painting here.
        return;
    }
    const QRectF avatar(width() / 2.0 - D::kAvatar / 2.0, content.top() + D::kCardTop, D::kAvatar, D::kAvatar);
    paintCallOrbDisc(p, avatar, entry_->peer.initials(), D::kInitials);
    // The badge sits on the avatar's lower right corner and sticks out by the overhang. With an
    // avatar edge at 248, an overhang of 4 and a badge of 28, it spans 224 to 252.
    const QRectF badge(avatar.right() + D::kBadgeOverhang - D::kBadge, avatar.bottom() + D::kBadgeOverhang - D::kBadge,
                       D::kBadge, D::kBadge);
    paintKavShadow(p, badge, D::kBadge / 2.0, KavShadow::drop(D::kBadgeShadow, QPointF(0, 2), 6));
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgMuted);
    p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal g = D::kBadgeGlyph;
    paintKavIcon(p, callOutcomeGlyph(*entry_), QRectF(badge.center().x() - g / 2, badge.center().y() - g / 2, g, g),
                 callOutcomeColor(c, *entry_, kavIsDark()), 2);

    const qreal nameTop = avatar.bottom() + D::kNameGap;
    const qreal nameHeight = callLinePx(D::kName);
    const QFont nameFont = KavType::sansStyle({.size = D::kName, .weight = KavWeight::bold}).font;
    // The same side margins that place() uses to decide whether the buttons fit on one line.
    const qreal room = qMax<qreal>(0, width() - D::kCardLeft - D::kCardRight);
    p.setFont(nameFont);
    p.setPen(c.text);
    p.drawText(QRectF(D::kCardLeft, nameTop, room, nameHeight), Qt::AlignCenter,
               QFontMetricsF(nameFont).elidedText(entry_->peer.name(), Qt::ElideRight, room));
    p.setFont(KavType::sansStyle({.size = D::kStatus}).font);
    p.setPen(c.textSecondary);
    p.drawText(QRectF(D::kCardLeft, nameTop + nameHeight + D::kStatusGap, room, callLinePx(D::kStatus)),
               Qt::AlignCenter, statusLine());
}

} // namespace varnel::ui

/*
 * A scrollable list of workspace items, painted by hand. The list creates a row for each
 * repository item at construction; refresh() then pushes current item data into those rows, hides
 * the ones that fail the search and shows a centred text when nothing matches. For contacts the
 * rows sit in collapsible groups, which refreshContacts() refills, sorts and spaces. Clicks go out
 * through callbacks by id, while selection and collapse state come in through setSelectedId() and
 * setTreeCollapse(). The free text functions at the top decide what a row says, and paintEvent()
 * decides where it fits.
 */
#include "varnel/ui/demo/kav_workspace_list.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/demo/demo_metrics.h"
#include "varnel/ui/demo/workspace_texts.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_roster_paint.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel::ui {

namespace {

using R = KavWorkspaceRowMetrics;
using L = KavWorkspaceListMetrics;
namespace text = workspace_text;

const QString kMetaDot = QStringLiteral(" · ");

// The weight changes the width of the text, so paintEvent() measures, elides and draws the title
// with one and the same style object.
KavTextStyle titleStyle(bool bold)
{
    return KavType::sansStyle({.size = R::kTitleSize, .weight = bold ? KavWeight::bold : KavWeight::regular});
}
KavTextStyle metaStyle()
{
    return KavType::sansStyle({.size = R::kMetaSize});
}
KavTextStyle previewStyle()
{
    return KavType::sansStyle({.size = R::kPreviewSize});
}
KavTextStyle badgeStyle()
{
    return KavType::sansStyle({.size = R::kBadgeSize, .weight = KavWeight::bold, .height = 1});
}

// The id names the group widget, keys the collapse map and is passed to the toggle callback. The
// key is what ContactItem::group is compared with, so the two strings are not interchangeable.
struct GroupInfo {
    const char *id;
    const char *key;
    UiText title;
    bool defaultCollapsed;
};
// The order here is the order on screen. groups_ is built from this table in the constructor and
// later indexed in parallel with it, so entry i must stay the description of groups_.at(i).
constexpr GroupInfo kGroups[] = {
    {"contact-team", "team", text::kTeam, false},
    {"contact-friends", "friends", text::kFriends, false},
    {"contact-beta", "beta", text::kBeta, true},
};

} // namespace

// ---- texts -------------------------------------------------------------------------------------

QString workspaceRowTitle(const WorkspaceItem &item)
{
    // std::visit needs an overload for each type in the variant, so a new item type fails to
    // compile here until its title is defined.
    struct Title {
        QString operator()(const MailItem &m) const { return m.subject.isEmpty() ? m.sender : m.subject; }
        QString operator()(const NoteItem &n) const { return n.title; }
        QString operator()(const CalendarItem &c) const { return c.title; }
        // The tick is part of the text and so takes up title width: a done reminder "Pay rent"
        // reads "✓ Pay rent".
        QString operator()(const ReminderItem &r) const { return r.done ? QStringLiteral("✓ ") + r.title : r.title; }
        QString operator()(const ContactItem &c) const { return c.name; }
        QString operator()(const RoomItem &r) const { return QStringLiteral("# ") + r.name; }
    };
    return std::visit(Title{}, item);
}

QString workspaceRowMeta(const WorkspaceItem &item)
{
    struct Meta {
        QString operator()(const MailItem &m) const { return m.time; }
        QString operator()(const NoteItem &n) const { return n.when; }
        QString operator()(const CalendarItem &c) const { return c.day; }
        QString operator()(const ReminderItem &r) const { return r.due; }
        // An empty string means no meta text; showsMeta() relies on that and the title then gets
        // the full width.
        QString operator()(const ContactItem &) const { return {}; }
        QString operator()(const RoomItem &) const { return {}; }
    };
    return std::visit(Meta{}, item);
}

QString workspaceRowPreview(const WorkspaceItem &item)
{
    struct Preview {
        QString operator()(const MailItem &m) const { return m.snippet; }
        QString operator()(const NoteItem &n) const { return n.preview; }
        QString operator()(const CalendarItem &c) const { return c.location.isEmpty() ? c.notes : c.location; }
        // A list "Home" with due "Today" gives "Home · Today".
        QString operator()(const ReminderItem &r) const { return r.list + kMetaDot + r.due; }
        QString operator()(const ContactItem &c) const { return c.role; }
        QString operator()(const RoomItem &r) const { return r.lastLine; }
    };
    return std::visit(Preview{}, item);
}

QString workspaceInitials(const QString &name)
{
    // Static, so the pattern is compiled once and not on each repaint of a contact row.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    // An empty or all-blank name has no words, and words.at(0) below would be out of range.
    if (words.isEmpty())
        return QStringLiteral("?");
    // The first two words count, not the first and last: "anna maria berg" gives "AM", and "mira"
    // gives "M".
    QString initials = words.at(0).left(1);
    if (words.size() > 1)
        initials += words.at(1).left(1);
    return initials.toUpper();
}

QString workspaceKindGlyph(WorkspaceKind kind)
{
    // The glyph depends on the kind, not on the item's type: there are seven kinds but six item
    // types.
    switch (kind) {
    case WorkspaceKind::mail:
        return QStringLiteral("mail");
    case WorkspaceKind::notes:
        return QStringLiteral("file-text");
    case WorkspaceKind::calendar:
        return QStringLiteral("calendar");
    case WorkspaceKind::reminders:
        return QStringLiteral("bell");
    case WorkspaceKind::agentmail:
        return QStringLiteral("bot");
    case WorkspaceKind::rooms:
        return QStringLiteral("hash");
    // Contacts have no glyph, since their rows draw initials in the avatar instead.
    case WorkspaceKind::contacts:
        break;
    }
    return {};
}

// ---- row ---------------------------------------------------------------------------------------

KavWorkspaceRow::KavWorkspaceRow(WorkspaceKind kind, WorkspaceItem item, QWidget *parent)
    : KavPaintedButton(parent), kind_(kind), item_(std::move(item))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is fixed once, here. It does not depend on the item, so setItem() and
    // setSelected() need a repaint but no new layout.
    setFixedHeight(sizeHint().height());
    // onTap_ is looked up at the time of the click, so it may be set after construction or left
    // empty.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
    });
}

QSize KavWorkspaceRow::sizeHint() const
{
    // Measured with the bold title, whatever the row's state, so a row does not change height when
    // it is selected or read.
    const qreal lines = titleStyle(true).lineHeightPx() + previewStyle().lineHeightPx();
    // The taller of the avatar and the two text lines sets the content height. Rounding up keeps a
    // fractional line height from being cut off.
    const int content = int(std::ceil(qMax<qreal>(R::kAvatar, lines))) + 2 * R::kPadV;
    return {R::kPreviewMaxWidth, qMax(R::kMinHeight, content)};
}

void KavWorkspaceRow::setItem(const WorkspaceItem &item)
{
    // refresh() calls this for each item on every repository change or new query; the comparison
    // spares unchanged rows a repaint.
    if (item_ == item)
        return;
    item_ = item;
    update();
}

void KavWorkspaceRow::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

QString KavWorkspaceRow::badgeText() const
{
    if (!workspaceItemUnread(item_))
        return {};
    // Rooms show their real count; an unread item of another type counts as one.
    if (const auto *room = std::get_if<RoomItem>(&item_))
        return QString::number(room->unreadCount);
    return QStringLiteral("1");
}

bool KavWorkspaceRow::showsMeta() const
{
    // The meta text gives way to the badge: an unread row shows the badge, a read one its time,
    // day or due text if it has any.
    return !workspaceItemUnread(item_) && !workspaceRowMeta(item_).isEmpty();
}

qreal KavWorkspaceRow::opacity() const
{
    const auto *reminder = std::get_if<ReminderItem>(&item_);
    return reminder && reminder->done ? R::kDoneOpacity : 1.0;
}

bool KavWorkspaceRow::titleBold() const
{
    return selected_ || workspaceItemUnread(item_);
}

void KavWorkspaceRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so it fades the whole row of a done reminder, background and
    // avatar included.
    p.setOpacity(opacity());
    const QRectF box = QRectF(rect()).adjusted(R::kMarginH, 0, -R::kMarginH, 0);

    if (selected_ || isOver()) {
        p.setPen(Qt::NoPen);
        p.setBrush(selected_ ? c.selectedBg : c.pressedBg);
        p.drawRoundedRect(box, R::kRadius, R::kRadius);
    }
    if (selected_) {
        if (kavIsDark()) {
            QPainterPath clip;
            clip.addRoundedRect(box, R::kRadius, R::kRadius);
            p.save();
            // The accent bar is a plain rectangle at the left edge; clipping it to the rounded box
            // keeps its corners from sticking out. The save and restore around it stop the clip
            // from affecting the text and the badge.
            p.setClipPath(clip);
            p.fillRect(QRectF(box.left(), box.top(), R::kSelectedBar, box.height()), c.accent);
            p.restore();
        } else {
            p.setPen(QPen(KavColors::withOpacity(c.accentDeep, R::kSelectedBorderAlpha), R::kSelectedBorder));
            p.setBrush(Qt::NoBrush);
            // A stroke is centred on its path, so the inset of half a pixel keeps a one-pixel line
            // inside the box.
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), R::kRadius, R::kRadius);
        }
    }

    const QRectF inner = box.adjusted(R::kPadH, R::kPadV, -R::kPadH, -R::kPadV);
    const QRectF avatar(inner.left(), box.center().y() - R::kAvatar / 2.0, R::kAvatar, R::kAvatar);
    paintKavCard(p, avatar, R::kAvatarRadius);
    if (const auto *person = std::get_if<ContactItem>(&item_)) {
        p.setFont(KavType::sansStyle({.size = R::kInitialsSize, .weight = KavWeight::semibold, .height = 1}).font);
        p.setPen(c.textSecondary);
        p.drawText(avatar, Qt::AlignCenter, workspaceInitials(person->name));
    } else {
        const QRectF glyph(avatar.center().x() - R::kAvatarGlyph / 2.0, avatar.center().y() - R::kAvatarGlyph / 2.0,
                           R::kAvatarGlyph, R::kAvatarGlyph);
        KavIcons::instance().paint(p, glyph, workspaceKindGlyph(kind_), c.textSecondary, R::kAvatarGlyphStroke);
    }

    const bool unread = workspaceItemUnread(item_);
    const QString badge = badgeText();
    const KavTextStyle bs = badgeStyle();
    qreal badgeWidth = 0;
    // The width grows with the digits, but does not fall below the minimum. It stays 0 without a
    // badge, which the layout below takes as "no badge".
    if (!badge.isEmpty())
        badgeWidth =
            qMax<qreal>(R::kBadgeMinWidth, QFontMetricsF(bs.font).horizontalAdvance(badge) + 2 * R::kBadgePadH);

    const qreal left = avatar.right() + R::kAvatarGap;
    qreal right = inner.right();
    // With a badge the text ends before the pill, which is placed from the edge of the box and not
    // from the padded inner rectangle.
    if (badgeWidth > 0)
        right = box.right() - R::kBadgeRight - badgeWidth - R::kMetaGap;
    const KavTextStyle ts = titleStyle(titleBold());
    const qreal titleHeight = ts.lineHeightPx();
    const QString previewText = workspaceRowPreview(item_);
    const qreal previewHeight = previewText.isEmpty() ? 0 : previewStyle().lineHeightPx();
    // Title and preview are centred as one block. With heights 20 and 16 around a centre of 30,
    // the title starts at 12 and the preview at 32; without a preview the title is centred alone.
    const qreal top = box.center().y() - (titleHeight + previewHeight) / 2;

    QString meta;
    qreal metaWidth = 0;
    if (showsMeta()) {
        meta = workspaceRowMeta(item_);
        metaWidth = QFontMetricsF(metaStyle().font).horizontalAdvance(meta);
    }
    // The meta text is reserved first and the title gets the rest. From left 60 to right 260, with
    // a meta width of 40 and a gap of 8, the title has 152. In a very narrow row the room stops at
    // 0 and does not go negative.
    const qreal titleRoom = qMax<qreal>(0, right - left - (metaWidth > 0 ? metaWidth + R::kMetaGap : 0));
    const QFontMetricsF titleMetrics(ts.font);
    const QString title = titleMetrics.elidedText(workspaceRowTitle(item_), Qt::ElideRight, titleRoom);
    p.setFont(ts.font);
    p.setPen(selected_ || isOver() ? c.text : c.textSecondary);
    const QRectF titleBox(left, top, titleRoom, titleHeight);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (metaWidth > 0) {
        // Measured from the elided title, so the meta text follows directly after the visible
        // words and is not aligned to the right edge.
        const qreal metaLeft = left + titleMetrics.horizontalAdvance(title) + R::kMetaGap;
        p.setFont(metaStyle().font);
        p.setPen(c.textMuted);
        p.drawText(QRectF(metaLeft, top, metaWidth + 1, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, meta);
    }
    if (!previewText.isEmpty()) {
        const qreal room = qMin<qreal>(R::kPreviewMaxWidth, qMax<qreal>(0, right - left));
        const KavTextStyle ps = previewStyle();
        p.setFont(ps.font);
        p.setPen(c.textSecondary);
        p.drawText(QRectF(left, top + titleHeight, room, previewHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(ps.font).elidedText(previewText, Qt::ElideRight, room));
    }
    if (unread && badgeWidth > 0) {
        // The pill's bottom edge lies at box.top() plus kBadgeTop, because its height is
        // subtracted to find the top.
        const QRectF pill(box.right() - R::kBadgeRight - badgeWidth, box.top() + R::kBadgeTop - R::kBadgeHeight,
                          badgeWidth, R::kBadgeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(c.danger);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setFont(bs.font);
        p.setPen(QColor(Qt::white));
        p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, badge);
    }
}

// ---- group -------------------------------------------------------------------------------------

// The group's head, painted as the roster's; the group paints the frame around it.
class KavWorkspaceGroup::Head final : public KavPaintedButton {
public:
    // The head keeps no state of its own: it paints the group's title, count and collapsed flag,
    // so the group's setters must call update() on it.
    explicit Head(KavWorkspaceGroup *group) : KavPaintedButton(group), group_(group)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The toggle rebuilds the list that holds this head: run it from a copy.
            if (const std::function<void()> toggle = group_->onToggle_)
                toggle();
        });
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintTreeGroupHead(p, QRectF(rect()), group_->title_, group_->count_, group_->collapsed_, isOver(), kav());
    }

private:
    KavWorkspaceGroup *group_;
};

// rows_ is built on body_, so body_ has to be declared before rows_ in the class; members are
// initialised in declaration order, not in the order written here.
KavWorkspaceGroup::KavWorkspaceGroup(QString id, QWidget *parent)
    : QWidget(parent), id_(std::move(id)), head_(new Head(this)), body_(new QWidget(this)),
      rows_(new QVBoxLayout(body_))
{
    auto *outer = new QVBoxLayout(this);
    // The head is not in this layout. The top margin keeps its space free, and event() places it
    // there with headRect().
    outer->setContentsMargins(0, kavTreeHeadHeight(), 0, KavRosterTreeMetrics::kGroupBottom);
    outer->setSpacing(0);
    outer->addWidget(body_);
    rows_->setContentsMargins(0, 0, 0, L::kGroupRowsBottom);
    rows_->setSpacing(L::kRowGap);
    kavRepaintOnThemeChange(this);
}

void KavWorkspaceGroup::setTitle(const QString &title)
{
    title_ = title;
    // The title is painted, not set as button text, so a screen reader gets it from here.
    head_->setAccessibleName(title);
    head_->update();
}

void KavWorkspaceGroup::setCount(int count)
{
    count_ = count;
    head_->update();
}

void KavWorkspaceGroup::setCollapsed(bool collapsed)
{
    if (collapsed_ == collapsed)
        return;
    collapsed_ = collapsed;
    // Hiding the body takes its rows out of the layout in one step, and the rows keep their own
    // hidden flags from the search.
    body_->setVisible(!collapsed);
    // Both states change the bottom margin: collapsed, it is a strip inside the frame; expanded,
    // it is a gap below the frame. paintEvent() has to make the same distinction.
    layout()->setContentsMargins(0, kavTreeHeadHeight(), 0,
                                 collapsed ? KavRosterTreeMetrics::kCollapsedStrip
                                           : KavRosterTreeMetrics::kGroupBottom);
    update();
    head_->update();
}

QRect KavWorkspaceGroup::headRect() const
{
    return {0, contentsMargins().top(), width(), kavTreeHeadHeight()};
}

void KavWorkspaceGroup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The gap above the group is the widget's top margin; the frame holds the head and the rows.
    const int top = contentsMargins().top();
    // Expanded, with height 200, a top margin of 10 and a bottom gap of 8, the frame runs from 10
    // to 192. Collapsed, it runs down to 200.
    const int frameBottom = height() - (collapsed_ ? 0 : KavRosterTreeMetrics::kGroupBottom);
    paintTreeGroupFrame(p, QRectF(0, top, width(), frameBottom - top), kav(), kavIsDark());
}

bool KavWorkspaceGroup::event(QEvent *event)
{
    // The head follows the gap above the group and its width.
    if (event->type() == QEvent::Resize || event->type() == QEvent::ContentsRectChange)
        head_->setGeometry(headRect());
    return QWidget::event(event);
}

// ---- list --------------------------------------------------------------------------------------

KavWorkspaceList::KavWorkspaceList(WorkspaceKind kind, WorkspaceRepository *repository, QWidget *parent)
    : QScrollArea(parent), kind_(kind), repository_(repository), content_(new QWidget),
      column_(new QVBoxLayout(content_)), empty_(new QLabel(this))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    applyKavScrollBehavior(this);
    setWidget(content_);

    const bool contacts = kind == WorkspaceKind::contacts;
    column_->setContentsMargins(L::kPadH, contacts ? L::kContactsPadTop : L::kPadTop, L::kPadH, L::kPadBottom);
    column_->setSpacing(contacts ? 0 : L::kRowGap);

    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFont(KavType::sansStyle({.size = L::kEmptyTextSize}).font);
    // Run once now for the current colours, then again on each theme change, as the signal does
    // not report the initial state.
    const auto recolour = [this] {
        QPalette palette = empty_->palette();
        palette.setColor(QPalette::WindowText, kav().textMuted);
        empty_->setPalette(palette);
    };
    recolour();
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, empty_, recolour);

    if (contacts) {
        for (const GroupInfo &info : kGroups) {
            auto *group = new KavWorkspaceGroup(QString::fromLatin1(info.id), content_);
            // The click does not change the collapse state itself. It reports the id, and the
            // group folds once a new map arrives through setTreeCollapse().
            group->setOnToggle([this, id = group->id()] {
                if (onToggle_)
                    onToggle_(id);
            });
            groups_.append(group);
            column_->addWidget(group);
        }
    }
    const QList<WorkspaceItem> items = repository_ ? repository_->itemsFor(kind) : QList<WorkspaceItem>();
    for (const WorkspaceItem &item : items) {
        // The callback captures the id by value, so it does not depend on the row's position or on
        // the loop variable.
        const QString id = workspaceItemId(item);
        auto *row = new KavWorkspaceRow(kind, item, content_);
        row->setOnTap([this, id] {
            if (onSelect_)
                onSelect_(id);
        });
        rows_.insert(id, row);
        // Contact rows are left out of the column here; refreshContacts() moves them into their
        // groups.
        if (!contacts)
            column_->addWidget(row);
    }
    // The stretch takes up spare height, so that a few rows stay at the top and are not spread
    // out.
    column_->addStretch();
    if (repository_)
        connect(repository_, &WorkspaceRepository::changed, this, &KavWorkspaceList::refresh);
    // Sets the texts and, through refresh(), does the first filtering and grouping, so it has to
    // come after the rows and groups exist.
    setLanguage(language_);
}

void KavWorkspaceList::setQuery(const QString &query)
{
    if (query_ == query)
        return;
    query_ = query;
    refresh();
}

void KavWorkspaceList::setSelectedId(const std::optional<QString> &id)
{
    selectedId_ = id;
    // Without an id every row is deselected; the check comes first, so an empty optional is not
    // dereferenced. refresh() reuses the row widgets, so the selection survives a search.
    for (KavWorkspaceRow *row : std::as_const(rows_))
        row->setSelected(id && workspaceItemId(row->item()) == *id);
}

void KavWorkspaceList::setTreeCollapse(const QHash<QString, bool> &collapse,
                                       std::function<void(const QString &)> onToggle)
{
    collapse_ = collapse;
    onToggle_ = std::move(onToggle);
    refresh();
}

void KavWorkspaceList::setLanguage(UiLanguage language)
{
    language_ = language;
    empty_->setText(text::kSelectItem.in(language));
    for (int i = 0; i < groups_.size(); ++i)
        groups_.at(i)->setTitle(kGroups[i].title.in(language));
    refresh();
}

KavWorkspaceGroup *KavWorkspaceList::group(const QString &id) const
{
    for (KavWorkspaceGroup *group : groups_) {
        if (group->id() == id)
            return group;
    }
    return nullptr;
}

QStringList KavWorkspaceList::visibleIds() const
{
    QStringList ids;
    // Only the contacts list has groups; the other kinds keep their rows directly in the column.
    if (groups_.isEmpty()) {
        for (int i = 0; i < column_->count(); ++i) {
            // The stretch at the end has no widget. The cast then yields null and the item is
            // skipped.
            auto *row = qobject_cast<KavWorkspaceRow *>(column_->itemAt(i)->widget());
            // isHidden() reads the row's own flag, so the answer is right even before the window
            // is shown, when isVisible() would be false.
            if (row && !row->isHidden())
                ids.append(workspaceItemId(row->item()));
        }
        return ids;
    }
    for (KavWorkspaceGroup *group : groups_) {
        // The rows of a collapsed group are not hidden one by one, so the group has to be checked
        // as well.
        if (group->isHidden() || group->isCollapsed())
            continue;
        for (int i = 0; i < group->rows()->count(); ++i) {
            auto *row = qobject_cast<KavWorkspaceRow *>(group->rows()->itemAt(i)->widget());
            if (row && !row->isHidden())
                ids.append(workspaceItemId(row->item()));
        }
    }
    return ids;
}

QStringList KavWorkspaceList::visibleGroups() const
{
    QStringList ids;
    for (KavWorkspaceGroup *group : groups_) {
        if (!group->isHidden())
            ids.append(group->id());
    }
    return ids;
}

bool KavWorkspaceList::showsEmptyText() const
{
    return !empty_->isHidden();
}

void KavWorkspaceList::refresh()
{
    const QList<WorkspaceItem> items = repository_ ? repository_->itemsFor(kind_) : QList<WorkspaceItem>();
    QList<WorkspaceItem> matching;
    for (const WorkspaceItem &item : items) {
        const bool match = workspaceMatchesSearch(item, query_);
        if (KavWorkspaceRow *row = rows_.value(workspaceItemId(item))) {
            // Hidden rows are updated too, so a row is current when a later query brings it back.
            row->setItem(item);
            row->setVisible(match);
        }
        if (match)
            matching.append(item);
    }
    if (!groups_.isEmpty())
        refreshContacts(matching);
    const bool none = matching.isEmpty();
    empty_->setVisible(none);
    content_->setVisible(!none);
    // The label is a direct child of the scroll area and in no layout, so it is placed over the
    // viewport by hand, here and in resizeEvent().
    if (none)
        empty_->setGeometry(viewport()->geometry());
}

void KavWorkspaceList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    empty_->setGeometry(viewport()->geometry());
}

void KavWorkspaceList::refreshContacts(const QList<WorkspaceItem> &matching)
{
    // Marks the first group that is shown, not the first in the table: if "team" has no match,
    // "friends" gets the smaller or larger first gap in its place.
    bool first = true;
    for (int g = 0; g < groups_.size(); ++g) {
        KavWorkspaceGroup *group = groups_.at(g);
        const QString key = QString::fromLatin1(kGroups[g].key);
        QList<ContactItem> members;
        for (const WorkspaceItem &item : matching) {
            // std::get throws for another item type. The call is reached only when groups_ is
            // filled, which happens for the contacts kind alone.
            const ContactItem &person = std::get<ContactItem>(item);
            if (person.group == key)
                members.append(person);
        }
        // Online first, then by name (plain ordinal comparison).
        std::stable_sort(members.begin(), members.end(), [](const ContactItem &a, const ContactItem &b) {
            // Presence outranks the name, and anything but "online" counts as offline: online
            // "Zoe" and "adam" come before offline "Ben", and "Zoe" before "adam" because capitals
            // sort first.
            const bool aOnline = a.presence == QLatin1String("online");
            const bool bOnline = b.presence == QLatin1String("online");
            if (aOnline != bOnline)
                return aOnline;
            return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
        });
        group->setVisible(!members.isEmpty());
        if (members.isEmpty())
            continue;
        while (group->rows()->count() > 0)
            group->rows()->takeAt(0);
        for (const ContactItem &person : members) {
            KavWorkspaceRow *row = rows_.value(person.id);
            // Adding the row to this layout also makes it a child of the group's body. Changing
            // the parent hides a widget, hence the show() that follows.
            group->rows()->addWidget(row);
            row->show();
        }
        group->setCount(int(members.size()));
        // The map holds explicit choices; a group missing from it takes its default, so
        // "contact-beta" starts collapsed and the other two open.
        group->setCollapsed(collapse_.value(group->id(), kGroups[g].defaultCollapsed));
        // The gap is the group's own top margin. Changing it sends a ContentsRectChange event, on
        // which the group moves its head.
        group->setContentsMargins(0, first ? L::kFirstGroupGap : L::kGroupGap, 0, 0);
        first = false;
    }
}

} // namespace varnel::ui

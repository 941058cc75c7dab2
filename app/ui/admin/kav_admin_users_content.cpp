/*
 * Shows the server's accounts with actions per row, deletion of several at once, and invites. A
 * coroutine fetches the online sessions, then the accounts, and puts the rows into one model that
 * both a table and a stack of cards paint from; the width decides which of the two shows. Painting
 * and hit testing share one layout function, so a click lands on what was drawn. Clicks travel as
 * a row and a part to the tab, which changes the selection or opens a dialog. A completed dialog
 * shows a toast and, where needed, adjusts the selection and reloads.
 */
#include "varnel/ui/admin/kav_admin_users_content.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/admin_call.h"
#include "varnel/ui/admin/admin_metrics.h"
#include "varnel/ui/admin/admin_texts.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <utility>

namespace varnel::ui {

using M = KavAdminMetrics;
namespace T = admin_text;

namespace {

// One flag for the whole process, so the choice outlives a tab that is made again. It is off at
// each start of the program.
bool skipTypingFlag = false;

QFont usersFont(qreal size, int weight)
{
    return KavType::sansStyle({.size = size, .weight = weight}).font;
}

// Rounded up to whole pixels so that the integer row geometry does not cut a fractional line: a
// height of 19.2 gives 20.
int nameLineHeight()
{
    return qCeil(adminLineHeight(M::kButtonText));
}

int smallLineHeight()
{
    return qCeil(adminLineHeight(M::kSmallText));
}

int badgeHeight()
{
    return smallLineHeight() + 2 * M::kBadgePadV;
}

// Centres a box of the given height on a line. QRect::center() falls on the upper of the two
// middle pixels when the line's height is even, hence the extra 1: a line at 0 of height 40 has
// its centre at 19, so a box of 18 starts at 19 - 9 + 1 = 11 and leaves 11 pixels above and below.
QRect centredTall(int x, int width, const QRect &line, int height)
{
    return QRect(x, line.center().y() - height / 2 + (line.height() % 2 == 0 ? 1 : 0), width, height);
}

// Each button is placed from the one before with no gap, so the group is four buttons wide from
// `left`.
void placeActions(AdminUserRowLayout &layout, int left, int centreY)
{
    const int top = centreY - M::kIconButton / 2;
    layout.ban = QRect(left, top, M::kIconButton, M::kIconButton);
    layout.kick = layout.ban.translated(M::kIconButton, 0);
    layout.reset = layout.kick.translated(M::kIconButton, 0);
    layout.remove = layout.reset.translated(M::kIconButton, 0);
}

// What painting a row needs beyond its data; the delegate and the cards fill it from the model and
// their view's hover state. kickActs stands apart because a kick also needs the account to be
// online, while the other actions depend only on the row not being the own one.
struct RowLook {
    bool own = false;
    bool selected = false;
    bool hovered = false;
    AdminUserPart hoveredPart = AdminUserPart::none;
    bool kickActs = false;
};

void paintActionGlyph(QPainter &p, const QRect &box, const QString &icon, bool acts, bool danger, bool hovered)
{
    const KavColors &c = kav();
    if (hovered && acts) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(QRectF(box), M::kButtonRadius, M::kButtonRadius);
    }
    QColor color = danger ? c.danger : c.textSecondary;
    // Comes after the danger colour and overrides it, so a delete button that cannot act looks as
    // faded as the rest.
    if (!acts)
        color = KavColors::withOpacity(c.textMuted, M::kDisabledIconOpacity);
    QRectF glyph(0, 0, M::kIconGlyph, M::kIconGlyph);
    glyph.moveCenter(QRectF(box).center());
    KavIcons::instance().paint(p, glyph, icon, color, M::kIconStroke);
}

// Paints one account in either form; `stack` picks the card. The painter is saved and restored
// because rows painted in one pass share it.
void paintUserRow(QPainter &p, const QRect &rect, const AdminUserRow &row, bool stack, const RowLook &look,
                  UiLanguage language)
{
    const KavColors &c = kav();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (look.hovered) {
        p.fillRect(rect, c.hoverTint);
    }
    // The half pixel centres the line on the row's last pixel row. The 1 is added because
    // QRect::right() is the last pixel inside and not the edge.
    p.setPen(QPen(KavColors::withOpacity(c.border, M::kRowBorder), 1));
    p.drawLine(QPointF(rect.left(), rect.bottom() + 0.5), QPointF(rect.right() + 1, rect.bottom() + 0.5));

    const AdminUserRowLayout layout = adminUserRowLayout(rect, stack);
    QRectF tick(0, 0, M::kTick, M::kTick);
    tick.moveCenter(QRectF(layout.tick).center());
    paintAdminTick(p, tick, look.selected, !look.own);

    // Name, with "(you)" on the own row.
    p.setFont(usersFont(M::kButtonText, KavWeight::semibold));
    const QFontMetrics nameMetrics(p.font());
    QString you;
    int youWidth = 0;
    if (look.own) {
        you = QLatin1Char(' ') + T::kYou.in(language);
        youWidth = QFontMetrics(usersFont(M::kButtonText, KavWeight::regular)).horizontalAdvance(you);
    }
    // The suffix's width is set aside first, so a long name is shortened while "(you)" stays
    // whole: with 100 pixels and a suffix of 35, the name gets 65.
    const QString name = nameMetrics.elidedText(row.username, Qt::ElideRight, qMax(0, layout.name.width() - youWidth));
    p.setPen(c.text);
    p.drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (look.own) {
        p.setFont(usersFont(M::kButtonText, KavWeight::regular));
        p.setPen(c.textMuted);
        // Starts where the name as drawn ends, so it also follows a shortened one. The width is
        // measured with the semibold metrics the name was painted in.
        p.drawText(layout.name.adjusted(nameMetrics.horizontalAdvance(name), 0, 0, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, you);
    }

    p.setFont(usersFont(M::kSmallText, KavWeight::regular));
    p.setPen(c.textMuted);
    const QFontMetrics jidMetrics(p.font());
    p.drawText(layout.jid, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               jidMetrics.elidedText(row.jid, Qt::ElideRight, layout.jid.width()));

    const AdminBadge badge = adminBadgeFor(row.online, row.disabled);
    // Capped at the column's width, so a badge aligned to the right never starts left of its
    // column.
    const int badgeWidth = qMin(adminBadgeSize(badge, language).width(), layout.badge.width());
    // The card's badge closes its first line; the table's starts its column.
    const QPoint badgeAt =
        stack ? QPoint(layout.badge.right() + 1 - badgeWidth, layout.badge.top()) : layout.badge.topLeft();
    paintAdminBadge(p, badgeAt, badge, language, layout.badge.width());

    if (stack) {
        p.setPen(QPen(KavColors::withOpacity(c.border, M::kCardRule), 1));
        p.drawLine(QPointF(layout.rule.left(), layout.rule.top() + 0.5),
                   QPointF(layout.rule.right() + 1, layout.rule.top() + 0.5));
    }
    const bool acts = !look.own;
    // The same button bans and unbans, so its icon follows the account's state; the tooltip and
    // rowAction make the same choice.
    paintActionGlyph(p, layout.ban, row.disabled ? QStringLiteral("user-check") : QStringLiteral("ban"), acts, false,
                     look.hoveredPart == AdminUserPart::ban);
    paintActionGlyph(p, layout.kick, QStringLiteral("log-out"), look.kickActs, false,
                     look.hoveredPart == AdminUserPart::kick);
    paintActionGlyph(p, layout.reset, QStringLiteral("key-round"), acts, false,
                     look.hoveredPart == AdminUserPart::reset);
    paintActionGlyph(p, layout.remove, QStringLiteral("trash-2"), acts, true,
                     look.hoveredPart == AdminUserPart::remove);
    p.restore();
}

// Only the tick and the four buttons are targets; elsewhere the answer is none, which partActs
// refuses. The layout passed in must be of the same form, table or card, as the one painted.
AdminUserPart partAtPoint(const AdminUserRowLayout &layout, const QPoint &pos)
{
    if (layout.tick.contains(pos))
        return AdminUserPart::tick;
    if (layout.ban.contains(pos))
        return AdminUserPart::ban;
    if (layout.kick.contains(pos))
        return AdminUserPart::kick;
    if (layout.reset.contains(pos))
        return AdminUserPart::reset;
    if (layout.remove.contains(pos))
        return AdminUserPart::remove;
    return AdminUserPart::none;
}

// Does not ask whether the part can act, so a faded button still says what it is for. An empty
// text makes the callers hide the tooltip.
QString partTooltip(const AdminUserRow &row, AdminUserPart part, UiLanguage language)
{
    switch (part) {
    case AdminUserPart::ban:
        return row.disabled ? T::kUnbanUser.in(language) : T::kBanUser.in(language);
    case AdminUserPart::kick:
        return T::kKickSession.in(language);
    case AdminUserPart::reset:
        return T::kResetPassword.in(language);
    case AdminUserPart::remove:
        return T::kDeleteUser.in(language);
    default:
        return QString();
    }
}

} // namespace

// ---- layout ------------------------------------------------------------------------------------

AdminUserRowLayout adminUserRowLayout(const QRect &row, bool stack)
{
    // The rectangles are in the coordinates of `row`. In the table form the fixed columns are
    // taken off first, and the name and the JID divide what is left.
    AdminUserRowLayout layout;
    if (!stack) {
        const int left = row.left() + M::kColSide;
        const int right = row.right() + 1 - M::kColSide;
        const int flexible = qMax(0, right - left - M::kColTick - M::kColGap - M::kColStatus - M::kColActions);
        const int nameWidth = flexible * M::kNameFlex / (M::kNameFlex + M::kJidFlex);
        // The JID takes what the integer division leaves over, so no pixel is lost: 301 pixels
        // with flexes of, say, 2 and 3 give 301 * 2 / 5 = 120 for the name and 181 for the JID.
        const int jidWidth = flexible - nameWidth;
        const QRect line(row.left(), row.top() + M::kRowPadV, row.width(), row.height() - 2 * M::kRowPadV);
        layout.tick = centredTall(left, M::kColTick, line, M::kTickBox);
        int x = left + M::kColTick + M::kColGap;
        // The text ends a gap before its column does, while x moves on by the full column width.
        layout.name = QRect(x, line.top(), qMax(0, nameWidth - M::kGap), line.height());
        x += nameWidth;
        layout.jid = QRect(x, line.top(), qMax(0, jidWidth - M::kGap), line.height());
        x += jidWidth;
        layout.badge = centredTall(x, M::kColStatus - M::kGap, line, badgeHeight());
        // Placed from the right edge, so the buttons stay flush with it. The added 1 corrects the
        // centre of an even height as in centredTall.
        placeActions(layout, right - 4 * M::kIconButton, line.center().y() + (line.height() % 2 == 0 ? 1 : 0));
        return layout;
    }
    const int left = row.left() + M::kCardPadH;
    const int right = row.right() + 1 - M::kCardPadH;
    int y = row.top() + M::kCardPadV;
    // The tallest of tick box, name and badge sets the first line, so none of them is cut.
    // adminUserCardHeight repeats this sum and has to change with it.
    const int firstLine = qMax(M::kTickBox, qMax(nameLineHeight(), badgeHeight()));
    const QRect line(left, y, right - left, firstLine);
    layout.tick = centredTall(left, M::kTickBox, line, M::kTickBox);
    const int badgeWidth = M::kColStatus - M::kGap;
    layout.badge = centredTall(right - badgeWidth, badgeWidth, line, badgeHeight());
    const int nameLeft = layout.tick.right() + 1 + M::kGap;
    layout.name = QRect(nameLeft, y, qMax(0, layout.badge.left() - M::kGap - nameLeft), firstLine);
    y += firstLine + M::kGapS;
    layout.jid = QRect(left, y, right - left, smallLineHeight());
    y += smallLineHeight() + M::kGap6;
    layout.rule = QRect(left, y, right - left, 1);
    y += 1 + M::kGap6;
    // Half a button is added because placeActions takes it off again; the buttons' top ends up at
    // y.
    placeActions(layout, left, y + M::kIconButton / 2);
    return layout;
}

int adminUserCardHeight()
{
    // Adds up the steps that the card form of adminUserRowLayout walks down. Cards also finds the
    // row under the mouse by dividing by this height, so with too small a sum the buttons would
    // spill into the next card and clicks on them would count for that one.
    const int firstLine = qMax(M::kTickBox, qMax(nameLineHeight(), badgeHeight()));
    return 2 * M::kCardPadV + firstLine + M::kGapS + smallLineHeight() + 2 * M::kGap6 + 1 + M::kIconButton;
}

int adminUsersHeadHeight()
{
    return 2 * M::kHeadPadV + M::kTickBox;
}

// ---- model -------------------------------------------------------------------------------------

int AdminUsersModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so Qt expects 0 for a valid parent.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant AdminUsersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    // The delegate and the cards paint from rows() and do not go through these roles.
    if (role == Qt::DisplayRole)
        return rows_.at(index.row()).username;
    if (role == Qt::ToolTipRole)
        return rows_.at(index.row()).jid;
    return {};
}

void AdminUsersModel::setRows(QList<AdminUserRow> rows)
{
    // A full reset, since accounts may have come, gone or moved. The selection is not touched, so
    // a caller that brings a new set of accounts has to drop the stale JIDs itself, as loadTask
    // does.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void AdminUsersModel::setOwnLocalPart(const QString &own)
{
    own_ = own;
    // The own account decides the label, the tick and the actions of rows already on screen, so
    // all are reported as changed. An empty model has no valid index to report.
    if (!rows_.isEmpty())
        emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

void AdminUsersModel::setSelection(QStringList jids)
{
    // An unchanged list sends no signals, so a caller that needs a refresh in any case must ask
    // for it. The comparison minds the order of the JIDs.
    if (jids == selected_)
        return;
    selected_ = std::move(jids);
    if (!rows_.isEmpty())
        emit dataChanged(index(0), index(int(rows_.size()) - 1));
    emit selectionChanged();
}

// The one rule for what can be clicked: the cursor, the click signals and rowAction all ask it,
// and painting asks it about the kick. Rows out of range are refused, so the {-1, none} of a
// missed hit can be passed straight in. The tick is a part like the buttons and does not act on
// the own row.
bool AdminUsersModel::partActs(int row, AdminUserPart part) const
{
    if (row < 0 || row >= rows_.size() || part == AdminUserPart::none)
        return false;
    const AdminUserRow &r = rows_.at(row);
    if (isOwn(r))
        return false;
    if (part == AdminUserPart::kick)
        return r.online;
    return true;
}

// ---- the table ---------------------------------------------------------------------------------

namespace {

// Paints the table's rows with the function the cards use. Hover comes from the view, which tracks
// the part under the mouse and not just the item.
class UserRowDelegate final : public QStyledItemDelegate {
public:
    UserRowDelegate(AdminUsersModel *model, AdminUsersTableView *view, UiLanguage language)
        : QStyledItemDelegate(view), model_(model), view_(view), language_(language)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The width is only a minimum, as a QListView in list mode widens its items to the
        // viewport.
        return {M::kColActions, M::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AdminUserRow &row = model_->rows().at(index.row());
        RowLook look;
        look.own = model_->isOwn(row);
        look.selected = model_->isSelected(row);
        look.hovered = view_->hoveredRow() == index.row();
        look.hoveredPart = look.hovered ? view_->hoveredPart() : AdminUserPart::none;
        look.kickActs = model_->partActs(index.row(), AdminUserPart::kick);
        paintUserRow(*painter, option.rect, row, false, look, language_);
    }

private:
    AdminUsersModel *model_;
    AdminUsersTableView *view_;
    UiLanguage language_;
};

} // namespace

AdminUsersTableView::AdminUsersTableView(AdminUsersModel *model, UiLanguage language, QWidget *parent)
    : QListView(parent), model_(model), language_(language)
{
    setModel(model);
    setItemDelegate(new UserRowDelegate(model, this, language));
    // All rows have the same height, which spares the view from measuring each one.
    setUniformItemSizes(true);
    // Ticks are kept as JIDs in the model, so the view's own selection is switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held and hover would not work.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    kavRepaintOnThemeChange(viewport());
}

std::pair<int, AdminUserPart> AdminUsersTableView::partAt(const QPoint &pos) const
{
    // `pos` is in viewport coordinates, as indexAt and visualRect both expect. A point below the
    // last row hits nothing.
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {-1, AdminUserPart::none};
    return {index.row(), partAtPoint(adminUserRowLayout(visualRect(index), false), pos)};
}

void AdminUsersTableView::mouseMoveEvent(QMouseEvent *event)
{
    const auto [row, part] = partAt(event->position().toPoint());
    // Repaints when the row or the part changes, not for every pixel the mouse moves.
    if (row != hoverRow_ || part != hoverPart_) {
        hoverRow_ = row;
        hoverPart_ = part;
        viewport()->update();
    }
    viewport()->setCursor(model_->partActs(row, part) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void AdminUsersTableView::mousePressEvent(QMouseEvent *event)
{
    // Another button clears the press, so a left release after it cannot complete a click.
    pressed_ = event->button() == Qt::LeftButton ? partAt(event->position().toPoint())
                                                 : std::pair<int, AdminUserPart>{-1, AdminUserPart::none};
    event->accept();
}

void AdminUsersTableView::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs press and release on the same part of the same row, so dragging off a button
    // cancels it. The press is cleared before the signal goes out, so it cannot count twice.
    const auto released = partAt(event->position().toPoint());
    const auto pressed = pressed_;
    pressed_ = {-1, AdminUserPart::none};
    event->accept();
    if (event->button() == Qt::LeftButton && released == pressed && model_->partActs(pressed.first, pressed.second))
        emit partClicked(pressed.first, pressed.second);
}

void AdminUsersTableView::leaveEvent(QEvent *event)
{
    hoverRow_ = -1;
    hoverPart_ = AdminUserPart::none;
    viewport()->update();
    QListView::leaveEvent(event);
}

bool AdminUsersTableView::viewportEvent(QEvent *event)
{
    // The base class would show one tooltip per item, the JID from the model; each button needs
    // its own. Returning true ends the handling even when there is no text to show.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto [row, part] = partAt(help->pos());
        const QString tip = row >= 0 ? partTooltip(model_->rows().at(row), part, language_) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

// The head: the select-all tick and the column names.
class KavAdminUsersTable::Head final : public QWidget {
public:
    Head(AdminUsersModel *model, UiLanguage language, KavAdminUsersTable *table)
        : QWidget(table), model_(model), language_(language), table_(table)
    {
        setFixedHeight(adminUsersHeadHeight());
        kavRepaintOnThemeChange(this);
    }

    bool anySelectable() const
    {
        for (const AdminUserRow &row : model_->rows()) {
            if (!model_->isOwn(row))
                return true;
        }
        return false;
    }

    // The own row is skipped because it cannot be ticked. `any` makes the answer false when no
    // other row exists, so an empty list does not show a full tick.
    bool allTicked() const
    {
        bool any = false;
        for (const AdminUserRow &row : model_->rows()) {
            if (model_->isOwn(row))
                continue;
            any = true;
            if (!model_->isSelected(row))
                return false;
        }
        return any;
    }

    // Has the left inset and width of the rows' tick column, so the ticks line up.
    QRect tickBox() const { return QRect(M::kColSide, (height() - M::kTickBox) / 2, M::kColTick, M::kTickBox); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.fillRect(rect(), KavColors::composite(KavColors::withOpacity(c.bgElevated, M::kHeadFill), c.cardTop));
        p.setPen(QPen(c.border, 1));
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
        QRectF tick(0, 0, M::kTick, M::kTick);
        tick.moveCenter(QRectF(tickBox()).center());
        paintAdminTick(p, tick, allTicked(), anySelectable());
        QFont font = usersFont(M::kSmallText, KavWeight::bold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, M::kHeadLetterSpacing);
        p.setFont(font);
        p.setPen(c.textMuted);
        // Borrows the rows' layout so that the names stand over their columns. The layout trims
        // kRowPadV above and below, so the rectangle is shifted beforehand: its line then starts
        // at kHeadPadV and is kTickBox high.
        const AdminUserRowLayout layout = adminUserRowLayout(
            QRect(0, M::kHeadPadV - M::kRowPadV, width(), height() - 2 * (M::kHeadPadV - M::kRowPadV)), false);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        p.drawText(layout.name, flags | Qt::AlignLeft, T::kHeadUser.in(language_));
        p.drawText(layout.jid, flags | Qt::AlignLeft, T::kHeadJid.in(language_));
        // Takes only the left edge from the layout, whose badge and button rectangles do not span
        // the head's height.
        p.drawText(QRect(layout.badge.left(), 0, M::kColStatus, height()), flags | Qt::AlignLeft,
                   T::kHeadStatus.in(language_));
        p.drawText(QRect(layout.ban.left(), 0, layout.remove.right() - layout.ban.left() + 1, height()),
                   flags | Qt::AlignRight, T::kHeadActions.in(language_));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Sends the state to reach and not the present one: while any row is unticked it asks for
        // all, and once all are ticked it asks for none.
        if (event->button() == Qt::LeftButton && tickBox().contains(event->position().toPoint()) && anySelectable())
            emit table_->selectAllClicked(!allTicked());
    }

private:
    AdminUsersModel *model_;
    UiLanguage language_;
    KavAdminUsersTable *table_;
};

// Every row as a card, one below the other; the page scrolls them.
class KavAdminUsersTable::Cards final : public QWidget {
public:
    Cards(AdminUsersModel *model, UiLanguage language, KavAdminUsersTable *table)
        : QWidget(table), model_(model), language_(language), table_(table)
    {
        setMouseTracking(true);
        kavRepaintOnThemeChange(this);
    }

    int contentHeight() const { return int(model_->rows().size()) * adminUserCardHeight(); }

    std::pair<int, AdminUserPart> partAt(const QPoint &pos) const
    {
        // With cards 100 high, y = 250 gives card 2. A negative y needs its own test, because -50
        // / 100 is 0 in integer division and would pass for the first card.
        const int row = pos.y() / adminUserCardHeight();
        if (pos.y() < 0 || row >= model_->rows().size())
            return {-1, AdminUserPart::none};
        return {row, partAtPoint(adminUserRowLayout(cardRect(row), true), pos)};
    }

    QRect cardRect(int row) const { return QRect(0, row * adminUserCardHeight(), width(), adminUserCardHeight()); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        const int h = adminUserCardHeight();
        // Paints only the cards that the exposed area touches: with cards 100 high, an area from
        // 150 to 320 gives cards 1 to 3. Without rows `last` is -1 and the loop does not run.
        const int first = qMax(0, event->rect().top() / h);
        const int last = qMin(int(model_->rows().size()) - 1, event->rect().bottom() / h);
        for (int i = first; i <= last; ++i) {
            const AdminUserRow &row = model_->rows().at(i);
            RowLook look;
            look.own = model_->isOwn(row);
            look.selected = model_->isSelected(row);
            look.hovered = hoverRow_ == i;
            look.hoveredPart = look.hovered ? hoverPart_ : AdminUserPart::none;
            look.kickActs = model_->partActs(i, AdminUserPart::kick);
            paintUserRow(p, cardRect(i), row, true, look, language_);
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const auto [row, part] = partAt(event->position().toPoint());
        if (row != hoverRow_ || part != hoverPart_) {
            hoverRow_ = row;
            hoverPart_ = part;
            update();
        }
        setCursor(model_->partActs(row, part) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    void leaveEvent(QEvent *) override
    {
        hoverRow_ = -1;
        hoverPart_ = AdminUserPart::none;
        update();
    }

    void mousePressEvent(QMouseEvent *event) override { pressed_ = partAt(event->position().toPoint()); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Follows the table's rule: the release counts only on the part and row that were pressed.
        const auto released = partAt(event->position().toPoint());
        const auto pressed = pressed_;
        pressed_ = {-1, AdminUserPart::none};
        if (event->button() == Qt::LeftButton && released == pressed && model_->partActs(pressed.first, pressed.second))
            emit table_->partClicked(pressed.first, pressed.second);
    }

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const auto [row, part] = partAt(help->pos());
            const QString tip = row >= 0 ? partTooltip(model_->rows().at(row), part, language_) : QString();
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, this);
            return true;
        }
        return QWidget::event(event);
    }

private:
    AdminUsersModel *model_;
    UiLanguage language_;
    KavAdminUsersTable *table_;
    int hoverRow_ = -1;
    AdminUserPart hoverPart_ = AdminUserPart::none;
    std::pair<int, AdminUserPart> pressed_{-1, AdminUserPart::none};
};

KavAdminUsersTable::KavAdminUsersTable(AdminUsersModel *model, UiLanguage language, QWidget *parent)
    : QWidget(parent), model_(model), head_(new Head(model, language, this)),
      view_(new AdminUsersTableView(model, language, this)), cardsWidget_(new Cards(model, language, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Both the form shown and the height of the card stack depend on the width, so the layout has
    // to ask for a height per width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(view_, &AdminUsersTableView::partClicked, this, &KavAdminUsersTable::partClicked);
    // Runs on every model signal. The height of the card stack follows the number of rows, so the
    // layout must also ask for the height again.
    const auto changed = [this] {
        head_->update();
        cardsWidget_->update();
        updateGeometry();
    };
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &AdminUsersModel::selectionChanged, this, changed);
    applyMode();
}

QWidget *KavAdminUsersTable::cardsWidget() const
{
    return cardsWidget_;
}

QWidget *KavAdminUsersTable::head() const
{
    return head_;
}

int KavAdminUsersTable::tableHeight() const
{
    // A share of the whole window's height, but at least one row. The table scrolls its rows
    // inside this, while the cards take their full height.
    const QWidget *top = window();
    return qMax(M::kRowHeight, int(top->height() * M::kTableHeightShare));
}

int KavAdminUsersTable::heightForWidth(int width) const
{
    // The same threshold as in applyMode; if the two differed, the height would belong to the form
    // that is hidden.
    if (width < M::kCardsBelowWidth)
        return cardsWidget_->contentHeight();
    return adminUsersHeadHeight() + tableHeight();
}

QSize KavAdminUsersTable::sizeHint() const
{
    // A width of 0 falls back to the threshold itself, which means the table form because the
    // comparison is strict.
    return {M::kCardsBelowWidth, heightForWidth(width() > 0 ? width() : M::kCardsBelowWidth)};
}

void KavAdminUsersTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The head, the view and the cards sit in no layout, so each resize has to place them by hand.
    applyMode();
}

void KavAdminUsersTable::applyMode()
{
    const bool cards = width() < M::kCardsBelowWidth;
    // The two forms work out their height differently, so the parent layout is told when the form
    // changes. Visibility and geometry below are set on every call.
    if (cards != cards_) {
        cards_ = cards;
        updateGeometry();
    }
    head_->setVisible(!cards_);
    view_->setVisible(!cards_);
    cardsWidget_->setVisible(cards_);
    if (cards_) {
        cardsWidget_->setGeometry(0, 0, width(), cardsWidget_->contentHeight());
    } else {
        head_->setGeometry(0, 0, width(), adminUsersHeadHeight());
        view_->setGeometry(0, adminUsersHeadHeight(), width(), qMax(0, height() - adminUsersHeadHeight()));
    }
}

// ---- the tab -----------------------------------------------------------------------------------

bool KavAdminUsersContent::skipTyping()
{
    return skipTypingFlag;
}

void KavAdminUsersContent::setSkipTyping(bool skip)
{
    // Sets the flag alone; a tab already built does not move its tick, which is why the click
    // handler does both.
    skipTypingFlag = skip;
}

KavAdminUsersContent::KavAdminUsersContent(KavAdminUsersInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), model_(new AdminUsersModel(this))
{
    // Labels such as those of the add button and the table head are set here once, so a new
    // language needs a new tab.
    const UiLanguage language = inputs_.language;
    model_->setOwnLocalPart(inputs_.ownLocalPart);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(M::kGap);
    summary_ = new KavAdminText(QString(), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    header->addWidget(summary_, 1);
    reload_ = new KavAdminIconBtn(QStringLiteral("refresh-cw"), T::kRefresh.in(language), false, this);
    reload_->setGlyph(M::kRefreshGlyph, &KavColors::secondary);
    header->addWidget(reload_);
    connect(reload_, &QAbstractButton::clicked, this, &KavAdminUsersContent::load);
    invite_ = new KavAdminPrimaryButton(T::kCreateInvite.in(language), false, this);
    add_ = new KavAdminPrimaryButton(T::kAddUser.in(language), false, this);
    header->addWidget(invite_);
    header->addWidget(add_);
    column->addLayout(header);
    column->addSpacing(M::kGapM);

    errorLine_ = new KavAdminErrorLine(language, true, this);
    column->addWidget(errorLine_);

    skipTick_ = new AdminTickRow(T::kSkipTyping.in(language), this);
    // Takes over the choice made in an earlier tab.
    skipTick_->setTicked(skipTypingFlag);
    skipTick_->setContentsMargins(M::kSkipRowInset, M::kGap, 0, M::kGap);
    column->addWidget(skipTick_);
    // A click anywhere on the row inverts the flag.
    connect(skipTick_, &QAbstractButton::clicked, this, [this] {
        setSkipTyping(!skipTypingFlag);
        skipTick_->setTicked(skipTypingFlag);
    });

    selectedRow_ = new QWidget(this);
    auto *selectedLayout = new QHBoxLayout(selectedRow_);
    selectedLayout->setContentsMargins(0, 0, 0, M::kGap);
    selectedCount_ = new KavAdminText(QString(), M::kSmallText, KavWeight::semibold, &KavColors::danger, selectedRow_);
    deleteSelected_ = new KavAdminOutlineButton(QString(), true, selectedRow_);
    selectedLayout->addWidget(selectedCount_, 1);
    selectedLayout->addWidget(deleteSelected_);
    selectedRow_->hide();
    column->addWidget(selectedRow_);

    box_ = new KavAdminGroupBox(QStringLiteral("Accounts"), false, this);
    spinner_ = new KavAdminSpinner(box_);
    box_->body()->addWidget(spinner_, 0, Qt::AlignCenter);
    box_->body()->setContentsMargins(0, 0, 0, 0);
    empty_ = new KavAdminText(T::kNoUsers.in(language), M::kBodyText, KavWeight::regular, &KavColors::textMuted, box_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, M::kGapXl, 0, M::kGapXl);
    empty_->setMinimumHeight(qCeil(adminLineHeight(M::kBodyText)) + 2 * M::kGapXl);
    box_->body()->addWidget(empty_);
    table_ = new KavAdminUsersTable(model_, language, box_);
    box_->body()->addWidget(table_);
    column->addWidget(box_);
    column->addSpacing(M::kGap);
    column->addWidget(new KavAdminCommandHints(language, this));
    column->addStretch(1);

    connect(invite_, &QAbstractButton::clicked, this, &KavAdminUsersContent::createInvite);
    connect(add_, &QAbstractButton::clicked, this, &KavAdminUsersContent::addUser);
    connect(errorLine_, &KavAdminErrorLine::retryClicked, this, &KavAdminUsersContent::load);
    connect(deleteSelected_, &QAbstractButton::clicked, this, &KavAdminUsersContent::deleteSelected);
    connect(table_, &KavAdminUsersTable::selectAllClicked, this, &KavAdminUsersContent::toggleSelectAll);
    // The tick changes the selection directly, and the other parts go on to a dialog. The row is
    // valid because both forms emit only after partActs has accepted it.
    connect(table_, &KavAdminUsersTable::partClicked, this, [this](int row, AdminUserPart part) {
        if (part == AdminUserPart::tick) {
            const AdminUserRow &r = model_->rows().at(row);
            toggleSelected(row, !model_->isSelected(r));
        } else {
            rowAction(row, part);
        }
    });
    // Keeps the count and the delete button in step with the ticks. setRows does not emit this
    // signal, so code that replaces the rows calls refresh itself.
    connect(model_, &AdminUsersModel::selectionChanged, this, &KavAdminUsersContent::refresh);

    // A tab made for a request it has not acted on yet runs one invite flow after its first frame.
    pendingFirstFrameInvite_ = inputs_.createInviteEpoch > inputs_.handledInviteEpoch;
    // Marked as handled now, although the flow waits for the tab to show; otherwise a setInputs
    // with the same number in between would start a second one. Request 3 with 2 handled is due, 3
    // with 3 is not.
    if (pendingFirstFrameInvite_)
        takeEpoch(inputs_.createInviteEpoch);
    refresh();
    load();
}

KavAdminUsersContent::~KavAdminUsersContent() = default;

void KavAdminUsersContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back to the tab fetches the list again. The mark is cleared even while a load is
    // running, and that load then serves instead of a new one.
    if (std::exchange(hiddenSinceLoad_, false) && !loading_)
        load();
    if (!pendingFirstFrameInvite_)
        return;
    pendingFirstFrameInvite_ = false;
    // The zero timer puts the flow off until control is back in the event loop. With `this` as its
    // context, the call is dropped if the tab is destroyed first.
    QTimer::singleShot(0, this, &KavAdminUsersContent::createInvite);
}

void KavAdminUsersContent::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window is not a tab left: only a hide of the tab itself counts.
    if (!event->spontaneous())
        hiddenSinceLoad_ = true;
}

void KavAdminUsersContent::takeEpoch(int epoch)
{
    // Remembers the number for this tab and reports it outwards, so that a tab made later can be
    // told the request is done.
    inputs_.handledInviteEpoch = epoch;
    if (inputs_.onInviteEpochHandled)
        inputs_.onInviteEpochHandled(epoch);
}

void KavAdminUsersContent::setInputs(KavAdminUsersInputs inputs)
{
    // Whatever is needed from the old and the new inputs is read before the move below.
    const bool onlineChanged = inputs.onlineJids != inputs_.onlineJids;
    const int epoch = inputs.createInviteEpoch;
    // The larger number wins, as the incoming inputs may lag behind what takeEpoch recorded here:
    // with 5 handled in this tab and 4 coming in, request 5 does not run again.
    const int handled = qMax(inputs_.handledInviteEpoch, inputs.handledInviteEpoch);
    inputs_ = std::move(inputs);
    inputs_.handledInviteEpoch = handled;
    model_->setOwnLocalPart(inputs_.ownLocalPart);
    // Works the flags out again from the rows at hand, without asking the server.
    if (onlineChanged && loadsRunning_ == 0)
        applyOnlineFlags();
    if (epoch > handled && epoch > 0) {
        // Recorded before the flow starts, so inputs that arrive while it waits for the server do
        // not start it again.
        takeEpoch(epoch);
        createInvite();
    }
}

QString KavAdminUsersContent::error() const
{
    return errorLine_->error();
}

QString KavAdminUsersContent::summary() const
{
    // Counts the rows in the model, so it is 0 until a load has succeeded.
    const qsizetype count = model_->rows().size();
    return inputs_.ownDomain + QStringLiteral(" · ") + T::kAccountCount.in(inputs_.language, count);
}

QString KavAdminUsersContent::selectedCountText() const
{
    return selectedCount_->text();
}

void KavAdminUsersContent::refresh()
{
    // Brings the widgets in line with the state. Spinner, empty text and table exclude one
    // another: during a load only the spinner shows, even when older rows are still in the model.
    summary_->setText(summary());
    spinner_->setVisible(loading_);
    empty_->setVisible(!loading_ && model_->rows().isEmpty());
    table_->setVisible(!loading_ && !model_->rows().isEmpty());
    const int count = int(model_->selection().size());
    selectedRow_->setVisible(count > 0);
    const UiLanguage language = inputs_.language;
    selectedCount_->setText(T::kSelectedCount.in(language).arg(count));
    deleteSelected_->setText(T::kDeleteSelected.in(language).arg(count));
    // The label's width changes with the count, so the layout has to measure the button again.
    deleteSelected_->updateGeometry();
}

void KavAdminUsersContent::applyOnlineFlags()
{
    // Changes a copy and hands it back through setRows, which sends the reset the views repaint
    // on. A disabled account counts as offline even if one of the sources lists it. The ticks
    // stay, since the accounts are the same.
    QList<AdminUserRow> rows = model_->rows();
    for (AdminUserRow &row : rows)
        row.online = !row.disabled && onlineJids().contains(row.jid);
    model_->setRows(rows);
    refresh();
}

QSet<QString> KavAdminUsersContent::onlineJids() const
{
    // One source is enough: the JIDs from the pane or those of the last session listing that
    // succeeded.
    return inputs_.onlineJids | serverOnline_;
}

void KavAdminUsersContent::load()
{
    sorvo::runDetached(loadTask(), QStringLiteral("[admin] users load"));
}

QCoro::Task<void> KavAdminUsersContent::loadTask()
{
    // Tells whether the tab still exists after a wait. It has to be tested after each co_await
    // here, before any member is touched.
    const sorvo::OwnerGuard guard(this);
    loading_ = true;
    // A count and not a flag, because loads can overlap: the refresh button or a finished dialog
    // may start one while another waits. setInputs leaves the rows alone until it is back at 0.
    ++loadsRunning_;
    ++loadsStarted_;
    errorLine_->setError(QString());
    refresh();
    // Who is signed in is the server's word (its sessions), not only what the administrator's
    // roster sees: most accounts are not the administrator's contacts.
    QCoro::Task<AdminCallResult<QList<AdminOnlineSession>>> listingSessions =
        callAdmin(inputs_.service, &XmppAdminService::listOnlineSessions);
    auto sessions = co_await std::move(listingSessions);
    if (!guard)
        co_return;
    // A failed session listing does not stop the load: the set from the last success stays in use
    // and the accounts are still fetched. On success the set is replaced whole, so ended sessions
    // drop out.
    if (!sessions.failure) {
        serverOnline_.clear();
        for (const AdminOnlineSession &session : std::as_const(sessions.value))
            serverOnline_.insert(session.bareJid);
    }
    // Comes second because it is given the joined online set, which by now holds the fresh
    // sessions.
    QCoro::Task<AdminCallResult<QList<AdminUserRow>>> listingUsers =
        callAdmin(inputs_.service, &XmppAdminService::listUsers, onlineJids());
    auto listing = co_await std::move(listingUsers);
    if (!guard)
        co_return;
    --loadsRunning_;
    loading_ = false;
    // On failure the previous rows and ticks stay, next to the error text.
    if (listing.failure) {
        errorLine_->setError(adminFailureText(listing.failure));
    } else {
        QList<AdminUserRow> &rows = listing.value;
        // Ticks survive only for accounts still listed: with a, b and c ticked and b gone from the
        // server, a and c remain. The JIDs must be collected before the rows are moved into the
        // model.
        QSet<QString> listed;
        for (const AdminUserRow &row : rows)
            listed.insert(row.jid);
        QStringList kept;
        for (const QString &jid : model_->selection()) {
            if (listed.contains(jid))
                kept.append(jid);
        }
        // Rows go first, so that whoever reacts to the selection's signals finds the ticked
        // accounts in the model.
        model_->setRows(std::move(rows));
        model_->setSelection(kept);
    }
    // Needed on every path: a failure changes neither rows nor selection, and setSelection is
    // silent when the ticks are the same.
    refresh();
    emit loaded();
}

void KavAdminUsersContent::toggleSelected(int row, bool ticked)
{
    if (row < 0 || row >= model_->rows().size())
        return;
    const AdminUserRow &r = model_->rows().at(row);
    // The own account is kept out here and in toggleSelectAll, because selectedRows and the
    // deletion after it do not test for it.
    if (model_->isOwn(r))
        return;
    QStringList selection = model_->selection();
    // Removed in both cases, so ticking a ticked row cannot enter its JID twice.
    selection.removeAll(r.jid);
    if (ticked)
        selection.append(r.jid);
    model_->setSelection(selection);
}

void KavAdminUsersContent::toggleSelectAll(bool ticked)
{
    // Built from nothing, so false clears all ticks and true replaces whatever was ticked before.
    QStringList selection;
    if (ticked) {
        for (const AdminUserRow &row : model_->rows()) {
            if (!model_->isOwn(row))
                selection.append(row.jid);
        }
    }
    model_->setSelection(selection);
}

QList<AdminUserRow> KavAdminUsersContent::selectedRows() const
{
    // Goes through the rows and not the JID list, which gives full rows in the order shown. A
    // ticked JID without a row is left out.
    QList<AdminUserRow> rows;
    for (const AdminUserRow &row : model_->rows()) {
        if (model_->isSelected(row))
            rows.append(row);
    }
    return rows;
}

void KavAdminUsersContent::deleteSelected()
{
    const QList<AdminUserRow> rows = selectedRows();
    if (rows.isEmpty())
        return;
    auto *dialog = new AdminDeleteUserDialog(inputs_.service, rows, skipTypingFlag, inputs_.language);
    // Once the deletion is done the whole selection is cleared, so no single JID is passed to
    // unselect.
    sorvo::runDetached(dialogTask(dialog, T::kUsersDeleted.in(inputs_.language), true, QString(), true),
                       QStringLiteral("[admin] delete users"));
}

void KavAdminUsersContent::rowAction(int row, AdminUserPart part)
{
    // Repeats the check made before the click signal, and so also covers a row out of range.
    if (!model_->partActs(row, part))
        return;
    const AdminUserRow r = model_->rows().at(row);
    const UiLanguage language = inputs_.language;
    QWidget *dialog = nullptr;
    QString toast;
    // Only the password reset turns this off, as it changes nothing that the list shows.
    bool reload = true;
    QString unselect;
    switch (part) {
    case AdminUserPart::ban:
        dialog = new AdminBanUserDialog(inputs_.service, r.jid, r.disabled, language);
        toast = r.disabled ? T::kUserUnbanned.in(language) : T::kUserBanned.in(language);
        break;
    case AdminUserPart::kick:
        dialog = new KavAdminKickDialog(inputs_.service, r.jid, language);
        toast = T::kSessionEnded.in(language);
        break;
    case AdminUserPart::reset:
        dialog = new AdminResetPasswordDialog(inputs_.service, r.jid, language);
        toast = QStringLiteral("Password updated");
        reload = false;
        break;
    case AdminUserPart::remove: {
        QList<AdminUserRow> one;
        one.append(r);
        dialog = new AdminDeleteUserDialog(inputs_.service, one, skipTypingFlag, language);
        toast = QStringLiteral("User deleted");
        // Drops the tick of this account alone; other ticked rows stay ticked.
        unselect = r.jid;
        break;
    }
    default:
        return;
    }
    sorvo::runDetached(dialogTask(dialog, toast, reload, unselect, false), QStringLiteral("[admin] user action"));
}

void KavAdminUsersContent::addUser()
{
    // The names come from the rows now in the model, so an account created elsewhere since the
    // last load is not among them.
    QSet<QString> names;
    for (const AdminUserRow &row : model_->rows())
        names.insert(row.username);
    auto *dialog = new AdminAddUserDialog(inputs_.service, inputs_.ownDomain, names, inputs_.language);
    sorvo::runDetached(dialogTask(dialog, QStringLiteral("User created"), true, QString(), false),
                       QStringLiteral("[admin] add user"));
}

QCoro::Task<void> KavAdminUsersContent::dialogTask(QWidget *dialog, QString toast, bool reload, QString unselect,
                                                   bool clearSelection)
{
    const sorvo::OwnerGuard guard(this);
    // The cast is not checked, so callers must pass a dialog derived from AdminDialogShell.
    QCoro::Task<bool> running = runAdminDialog(this, static_cast<AdminDialogShell *>(dialog));
    const bool done = co_await std::move(running);
    // A dialog that ends without success leaves the tab as it was: no toast, no reload, and the
    // ticks stay.
    if (!guard || !done)
        co_return;
    showKavAdminToast(this, toast);
    // The ticks go before the reload starts, so the count does not include deleted accounts while
    // it runs. clearSelection takes precedence over `unselect`.
    if (clearSelection) {
        model_->setSelection(QStringList());
    } else if (!unselect.isEmpty()) {
        QStringList selection = model_->selection();
        selection.removeAll(unselect);
        model_->setSelection(selection);
    }
    if (reload)
        load();
}

void KavAdminUsersContent::createInvite()
{
    sorvo::runDetached(inviteTask(), QStringLiteral("[admin] invite"));
}

QCoro::Task<void> KavAdminUsersContent::inviteTask()
{
    const sorvo::OwnerGuard guard(this);
    // An earlier error disappears as soon as a new attempt starts. If this one fails, its text
    // goes to the same line and no dialog opens.
    errorLine_->setError(QString());
    QCoro::Task<AdminCallResult<QString>> creating = callAdmin(inputs_.service, &XmppAdminService::createInvite);
    const auto created = co_await std::move(creating);
    if (!guard)
        co_return;
    if (created.failure) {
        errorLine_->setError(adminFailureText(created.failure));
        co_return;
    }
    auto *dialog = new AdminInviteLinkDialog(created.value, std::nullopt, inputs_.language);
    QCoro::Task<void> showing = runAdminInviteLink(this, dialog);
    // The guard need not be tested after this wait, as no member is used any more.
    co_await std::move(showing);
}

} // namespace varnel::ui

/*
 * Shows one workspace item, or a hint when none is open, under a header with avatar, title and
 * action buttons. The setters store the kind, item, callbacks and language, and most of them end
 * in refresh(), which derives the header strings, the button visibility and the page to show from
 * that state. Three pages share the stack: the hint, the contact card and a scrolling column for
 * the other items. The free functions turn an item into its title, subtitle, meta lines and body,
 * so the widgets hold little knowledge of the item types. Header text is read back from the detail
 * at paint time, not stored twice.
 */
#include "varnel/ui/demo/kav_workspace_detail.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/demo/demo_metrics.h"
#include "varnel/ui/demo/kav_workspace_list.h"
#include "varnel/ui/demo/workspace_texts.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using D = KavWorkspaceDetailMetrics;
using R = KavWorkspaceRowMetrics;
namespace text = workspace_text;

const QString kDot = QStringLiteral(" · ");

// Empty parts are dropped before joining, so no separator is left dangling: "Support", "" and
// "09:12" give "Support · 09:12".
QString joinPresent(const QStringList &parts)
{
    QStringList present;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            present.append(part);
    }
    return present.join(kDot);
}

// The avatar box shared by the header and the contact card: a rounded square of bgElevated
// with a border, holding letters or a glyph.
void paintAvatarBox(QPainter &p, const QRectF &box, const QString &letters, const QString &glyph, qreal letterSize)
{
    const KavColors &c = kav();
    paintKavCard(p, box, R::kAvatarRadius);
    // A glyph takes precedence; the letters are drawn only when the glyph name is empty.
    if (!glyph.isEmpty()) {
        const QRectF icon(box.center().x() - R::kAvatarGlyph / 2.0, box.center().y() - R::kAvatarGlyph / 2.0,
                          R::kAvatarGlyph, R::kAvatarGlyph);
        KavIcons::instance().paint(p, icon, glyph, c.textSecondary, R::kAvatarGlyphStroke);
        return;
    }
    p.setFont(KavType::sansStyle({.size = letterSize, .weight = KavWeight::semibold, .height = 1}).font);
    p.setPen(c.textSecondary);
    p.drawText(box, Qt::AlignCenter, letters);
}

// The header's middle: avatar, then title and subtitle, each on one line with an ellipsis.
class HeaderText final : public QWidget {
public:
    // The detail passes itself here from its own constructor, so only the pointer is stored; its
    // getters are first called when painting.
    explicit HeaderText(KavWorkspaceDetail *detail, QWidget *parent) : QWidget(parent), detail_(detail)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(R::kAvatar);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF avatar(0, (height() - R::kAvatar) / 2.0, R::kAvatar, R::kAvatar);
        paintAvatarBox(p, avatar, detail_->avatarText(), detail_->avatarGlyph(), R::kInitialsSize);

        const qreal left = avatar.right() + D::kAvatarGap;
        // Clamped at zero, since a header narrower than the avatar and its gap would otherwise
        // give a negative text width.
        const qreal room = qMax<qreal>(0, width() - left);
        paintTwoLines(p, QRectF(left, 0, room, height()),
                      {.title = detail_->title(),
                       .titleStyle = KavType::sansStyle({.size = D::kTitleSize, .weight = KavWeight::bold}),
                       .titleColor = c.text,
                       .subtitle = detail_->subtitle(),
                       .subtitleStyle = KavType::sansStyle({.size = D::kSubtitleSize}),
                       .subtitleColor = c.textSecondary});
    }

private:
    KavWorkspaceDetail *detail_;
};

class HeaderBox final : public QWidget {
public:
    explicit HeaderBox(QWidget *parent) : QWidget(parent)
    {
        setMinimumHeight(D::kHeaderMinHeight);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.paneHeaderBg);
        // A 1 px pen is centred on its path, so the half-pixel inset makes the border cover whole
        // pixels and keeps it inside the widget: a path at 0.5 is drawn from 0 to 1.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), D::kHeaderRadius, D::kHeaderRadius);
    }
};

// A wrapped plain-text label, filled later.
QLabel *themedLabel(const KavTextStyle &style, QColor KavColors::*token, QWidget *parent)
{
    return kavThemedLabel(QString(), style, token, parent, {.wrap = true});
}

} // namespace

// ---- texts -------------------------------------------------------------------------------------

QString workspaceDetailTitle(const WorkspaceItem &item)
{
    // Mail is headed by its subject here; the other kinds keep the title of their list row.
    if (const auto *m = std::get_if<MailItem>(&item))
        return m->subject;
    return workspaceRowTitle(item);
}

QString workspaceDetailSubtitle(const WorkspaceItem &item)
{
    // One overload per item type: adding a type to the variant fails to compile here until it gets
    // its own. The same holds for the visitors in the two functions below.
    struct Subtitle {
        QString operator()(const MailItem &m) const { return joinPresent({m.sender, m.address, m.time}); }
        QString operator()(const NoteItem &n) const { return n.pinned ? n.when + QStringLiteral(" · pinned") : n.when; }
        QString operator()(const CalendarItem &c) const { return joinPresent({c.day, c.time}); }
        QString operator()(const ReminderItem &r) const { return joinPresent({r.due, r.list}); }
        QString operator()(const ContactItem &c) const { return c.address; }
        QString operator()(const RoomItem &r) const { return r.topic; }
    };
    return std::visit(Subtitle{}, item);
}

// Gives at most two lines, the number of meta labels the detail creates; a longer result would
// lose its extra lines in refresh(). A calendar item has two lines with a location and one
// without. Contacts have none because they use their own page.
QStringList workspaceDetailMetas(const WorkspaceItem &item, UiLanguage language)
{
    struct Metas {
        UiLanguage language;
        QStringList operator()(const MailItem &m) const { return {workspaceDetailSubtitle(m)}; }
        QStringList operator()(const NoteItem &n) const { return {workspaceDetailSubtitle(n)}; }
        QStringList operator()(const CalendarItem &c) const
        {
            QStringList lines{QStringLiteral("When: ") + c.day + QLatin1Char(' ') + c.time};
            if (!c.location.isEmpty())
                lines.append(QStringLiteral("Where: ") + c.location);
            return lines;
        }
        QStringList operator()(const ReminderItem &r) const
        {
            return {QStringLiteral("Due: ") + r.due, QStringLiteral("List: ") + r.list};
        }
        QStringList operator()(const ContactItem &) const { return {}; }
        QStringList operator()(const RoomItem &r) const
        {
            return {r.topic + kDot + text::kMemberCount.in(language, r.members)};
        }
    };
    return std::visit(Metas{language}, item);
}

// An empty result makes refresh() hide the body label together with the gap above it.
QString workspaceDetailBody(const WorkspaceItem &item)
{
    struct Body {
        QString operator()(const MailItem &m) const { return m.body; }
        QString operator()(const NoteItem &n) const { return n.body; }
        QString operator()(const CalendarItem &c) const { return c.notes; }
        QString operator()(const ReminderItem &) const { return {}; }
        QString operator()(const ContactItem &) const { return {}; }
        QString operator()(const RoomItem &r) const { return r.lastLine; }
    };
    return std::visit(Body{}, item);
}

// Serves as the header title while no item is open. Rooms leaves the switch for the last return.
QString workspaceKindTitle(WorkspaceKind kind, UiLanguage language)
{
    switch (kind) {
    case WorkspaceKind::mail:
        return text::kMail.in(language);
    case WorkspaceKind::notes:
        return text::kNotes.in(language);
    case WorkspaceKind::calendar:
        return text::kCalendar.in(language);
    case WorkspaceKind::reminders:
        return text::kReminders.in(language);
    case WorkspaceKind::agentmail:
        return text::kAgentMail.in(language);
    case WorkspaceKind::contacts:
        return text::kContacts.in(language);
    case WorkspaceKind::rooms:
        break;
    }
    return text::kRooms.in(language);
}

QString agentMailActionLabel(AgentMailAction action, UiLanguage language)
{
    switch (action) {
    case AgentMailAction::info:
        return text::kActionInfo.in(language);
    case AgentMailAction::replied:
        return text::kActionReplied.in(language);
    case AgentMailAction::draft:
        return text::kActionDraft.in(language);
    case AgentMailAction::forward:
        return text::kActionForward.in(language);
    case AgentMailAction::sent:
        break;
    }
    return text::kActionSent.in(language);
}

// ---- icon button -------------------------------------------------------------------------------

KavWorkspaceIconButton::KavWorkspaceIconButton(QString glyph, QWidget *parent)
    : KavPaintedButton(parent), glyph_(std::move(glyph))
{
    setCursor(Qt::PointingHandCursor);
    // The call to sizeHint() inside a constructor resolves to this class's own version, so the
    // button gets the square icon box.
    setFixedSize(sizeHint());
}

QSize KavWorkspaceIconButton::sizeHint() const
{
    return {D::kIconBox, D::kIconBox};
}

void KavWorkspaceIconButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At rest the button has no background. Pressed is tested first for the colour, so it wins
    // over hover while the pointer is on the button.
    if (isOver() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), D::kIconRadius, D::kIconRadius);
    }
    const QRectF icon((width() - D::kIcon) / 2.0, (height() - D::kIcon) / 2.0, D::kIcon, D::kIcon);
    KavIcons::instance().paint(p, icon, glyph_, c.textSecondary, D::kIconStroke);
}

// ---- agent tag ---------------------------------------------------------------------------------

namespace {
// Shared by sizeHint() and paintEvent(), so the label is measured with the same font and letter
// spacing it is drawn in.
KavTextStyle tagStyle()
{
    return KavType::sansStyle(
        {.size = D::kTagSize, .weight = KavWeight::bold, .height = 1, .letterSpacing = D::kTagSpacing});
}
} // namespace

KavAgentMailTag::KavAgentMailTag(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavAgentMailTag::setAction(AgentMailAction action, UiLanguage language)
{
    action_ = action;
    // The upper-cased label is stored before the size is set, because sizeHint() measures label_.
    // Changing the order would size the tag for the previous text.
    label_ = agentMailActionLabel(action, language).toUpper();
    setFixedSize(sizeHint());
    update();
}

QSize KavAgentMailTag::sizeHint() const
{
    const QFontMetricsF metrics(tagStyle().font);
    // Fractional text sizes are rounded up so the label is not clipped: an advance of 30.2
    // reserves 31 pixels, plus the padding on both sides.
    return {int(std::ceil(metrics.horizontalAdvance(label_))) + 2 * D::kTagPadH,
            int(std::ceil(metrics.height())) + 2 * D::kTagPadV};
}

void KavAgentMailTag::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A forwarded mail is set apart by the danger colour; the other actions share the accent.
    const bool forward = action_ == AgentMailAction::forward;
    p.setPen(Qt::NoPen);
    p.setBrush(forward ? KavColors::withOpacity(c.danger, D::kForwardFillAlpha)
                       : KavColors::withOpacity(c.accent, D::kTagFillOpacity));
    // A radius of half the height turns both ends into semicircles.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setFont(tagStyle().font);
    p.setPen(forward ? c.danger : c.accentDeep);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

// ---- contact -----------------------------------------------------------------------------------

KavContactDetail::KavContactDetail(QWidget *parent)
    : QWidget(parent), name_(themedLabel(KavType::sansStyle({.size = D::kItemTitleSize, .weight = KavWeight::bold}),
                                         &KavColors::text, this)),
      address_(themedLabel(KavType::sansStyle({.size = D::kMetaSize}), &KavColors::textMuted, this)),
      role_(themedLabel(KavType::sansStyle({.size = D::kMetaSize}), &KavColors::textMuted, this)),
      status_(themedLabel(KavType::sansStyle({.size = D::kMetaSize}), &KavColors::textMuted, this)),
      message_(new KavGlossyButton(QString(), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(D::kContactPadLeft, D::kContactPadTop, D::kContactPadRight, D::kContactPadBottom);
    row->setSpacing(0);
    // The avatar is painted, not a child widget, so this spacer keeps its place free. paintEvent()
    // draws it from the same margins and size; change them together.
    row->addSpacing(D::kContactAvatar + D::kContactGap);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(name_);
    column->addSpacing(D::kItemTitleGap);
    column->addWidget(address_);
    column->addWidget(role_);
    column->addWidget(status_);
    column->addSpacing(D::kContactButtonGap);
    column->addWidget(message_, 0, Qt::AlignLeft);
    column->addStretch();
    row->addLayout(column, 1);
    connect(message_, &QAbstractButton::clicked, this, [this] {
        if (onMessage_)
            onMessage_();
    });
    kavRepaintOnThemeChange(this);
}

void KavContactDetail::setContact(const ContactItem &contact, UiLanguage language)
{
    // Kept because paintEvent() works out the initials from the name.
    contact_ = contact;
    name_->setText(contact.name);
    address_->setText(contact.address);
    role_->setText(QStringLiteral("Role: ") + contact.role);
    // An empty role or status hides its label, which takes the line out of the layout instead of
    // leaving a blank one.
    role_->setVisible(!contact.role.isEmpty());
    status_->setText(contact.status.value_or(QString()));
    status_->setVisible(contact.status && !contact.status->isEmpty());
    message_->setText(text::kMessage.in(language));
    // The message label can change width with the language, so the layout is told to ask for the
    // button's size again.
    message_->updateGeometry();
    update();
}

QString KavContactDetail::nameText() const
{
    return name_->text();
}

// Uses isHidden() rather than isVisible(): it reflects what setContact() chose, even while the
// window itself is not on screen.
QStringList KavContactDetail::lines() const
{
    QStringList shown{address_->text()};
    if (!role_->isHidden())
        shown.append(role_->text());
    if (!status_->isHidden())
        shown.append(status_->text());
    return shown;
}

QAbstractButton *KavContactDetail::messageButton() const
{
    return message_;
}

void KavContactDetail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(D::kContactPadLeft, D::kContactPadTop, D::kContactAvatar, D::kContactAvatar);
    paintAvatarBox(p, box, workspaceInitials(contact_.name), QString(), D::kContactInitialsSize);
}

// ---- detail ------------------------------------------------------------------------------------

KavWorkspaceDetail::KavWorkspaceDetail(QWidget *parent)
    : QWidget(parent), header_(new HeaderBox(this)), close_(new KavWorkspaceIconButton(QStringLiteral("x"), header_)),
      message_(new KavWorkspaceIconButton(QStringLiteral("message-circle"), header_)),
      reply_(new KavWorkspaceIconButton(QStringLiteral("reply"), header_)), pages_(new QStackedWidget(this)),
      hint_(themedLabel(KavType::sansStyle({.size = D::kHintSize}), &KavColors::textMuted, this)),
      contact_(new KavContactDetail(this)), scroll_(new QScrollArea(this)), tag_(new KavAgentMailTag),
      itemTitle_(themedLabel(
          KavType::sansStyle({.size = D::kItemTitleSize, .weight = KavWeight::bold, .height = D::kItemTitleHeight}),
          &KavColors::text, nullptr)),
      bodyGap_(new QWidget), body_(themedLabel(KavType::sansStyle({.size = D::kBodySize, .height = D::kBodyHeight}),
                                               &KavColors::text, nullptr))
{
    kavRepaintOnThemeChange(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(header_);
    outer->addWidget(pages_, 1);

    auto *bar = new QHBoxLayout(header_);
    bar->setContentsMargins(D::kHeaderPadH, D::kHeaderPadV, D::kHeaderPadH, D::kHeaderPadV);
    bar->setSpacing(0);
    bar->addWidget(close_);
    bar->addSpacing(D::kCloseGap);
    // The stretch gives the text all the width the buttons leave.
    bar->addWidget(new HeaderText(this, header_), 1);
    bar->addWidget(message_);
    bar->addWidget(reply_);
    // Stays hidden until setShowClose(true).
    close_->hide();
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    // Both message buttons, this one and the one on the contact card, pass on the contact held in
    // item_. The type check keeps std::get from throwing for any other item.
    connect(message_, &QAbstractButton::clicked, this, [this] {
        if (onMessage_ && item_ && std::holds_alternative<ContactItem>(*item_))
            onMessage_(std::get<ContactItem>(*item_));
    });
    connect(reply_, &QAbstractButton::clicked, this, [this] {
        if (onReply_)
            onReply_();
    });

    hint_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(hint_);
    pages_->addWidget(contact_);
    contact_->setOnMessage([this] {
        if (onMessage_ && item_ && std::holds_alternative<ContactItem>(*item_))
            onMessage_(std::get<ContactItem>(*item_));
    });

    // The item: a scrolling column, top-centred and at most 720 wide.
    auto *content = new QWidget;
    content->setMaximumWidth(D::kBodyMaxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(D::kBodyPadLeft, D::kBodyPadTop, D::kBodyPadRight, D::kBodyPadBottom);
    column->setSpacing(0);
    // The tag sits in a row of its own whose bottom margin is the space below it. refresh() hides
    // the row, not the tag, so that space disappears as well.
    auto *tagRow = new QWidget;
    auto *tagLayout = new QVBoxLayout(tagRow);
    tagLayout->setContentsMargins(0, 0, 0, D::kTagBelow);
    tagLayout->addWidget(tag_, 0, Qt::AlignLeft);
    column->addWidget(tagRow);
    column->addWidget(itemTitle_);
    column->addSpacing(D::kItemTitleGap);
    for (int i = 0; i < 2; ++i) {
        QLabel *meta = themedLabel(KavType::sansStyle({.size = D::kMetaSize, .height = D::kMetaHeight}),
                                   &KavColors::textMuted, content);
        // The gap belongs to the label as a margin, not to the layout as spacing, so a hidden meta
        // line takes no room.
        meta->setContentsMargins(0, 0, 0, D::kMetaGap);
        metas_.append(meta);
        column->addWidget(meta);
    }
    // A widget instead of layout spacing, so that it can be hidden when the body is empty.
    bodyGap_->setFixedHeight(D::kBodyGap);
    column->addWidget(bodyGap_);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body_);
    column->addStretch();
    auto *centre = new QWidget;
    auto *centring = new QHBoxLayout(centre);
    centring->setContentsMargins(0, 0, 0, 0);
    // The column takes the width up to its maximum; what is left goes to both sides alike.
    centring->addStretch(1);
    // The weight of 100 against 1 and 1 lets the column grow first. In a pane 1000 wide its share
    // would be about 980; held at 720, it leaves 140 on each side.
    centring->addWidget(content, 100, Qt::AlignTop);
    centring->addStretch(1);
    for (QWidget *w : {static_cast<QWidget *>(centre), content, tagRow, bodyGap_})
        w->setAutoFillBackground(false);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, so the labels wrap to it; with the horizontal
    // bar switched off, wider content could not be reached by a scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The item lies on the pane's surface.
    for (QWidget *layer : {static_cast<QWidget *>(scroll_), scroll_->viewport(), centre}) {
        layer->setAutoFillBackground(false);
        QPalette palette = layer->palette();
        palette.setColor(QPalette::Window, kav().clear);
        layer->setPalette(palette);
    }
    applyKavScrollBehavior(scroll_);
    // QScrollArea::setWidget turns the widget's autoFillBackground on again, so what centre fills
    // with depends on the Window colour set in the loop above.
    scroll_->setWidget(centre);
    pages_->addWidget(scroll_);
    // Comes last: it sets the tool tips and runs refresh(), which touches widgets on all three
    // pages. With no item yet, the hint page comes up.
    setLanguage(language_);
}

void KavWorkspaceDetail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kav().surface);
}

// Returns early for the same kind, unlike setItem(), which refreshes for an equal item too.
void KavWorkspaceDetail::setKind(WorkspaceKind kind)
{
    if (kind_ == kind)
        return;
    kind_ = kind;
    refresh();
}

void KavWorkspaceDetail::setItem(const std::optional<WorkspaceItem> &item)
{
    item_ = item;
    refresh();
}

void KavWorkspaceDetail::setOnMessage(std::function<void(const ContactItem &)> onMessage)
{
    onMessage_ = std::move(onMessage);
    // Whether a callback is set decides if the message button is shown, so the header has to be
    // worked out again. setOnReply() does the same for the reply button.
    refresh();
}

void KavWorkspaceDetail::setOnReply(std::function<void()> onReply)
{
    onReply_ = std::move(onReply);
    refresh();
}

void KavWorkspaceDetail::setShowClose(bool show)
{
    close_->setVisible(show);
}

void KavWorkspaceDetail::setLanguage(UiLanguage language)
{
    language_ = language;
    // Tool tips accept rich text, so the text is escaped to keep characters such as "<" from being
    // taken as markup.
    close_->setToolTip(text::kClose.in(language).toHtmlEscaped());
    message_->setToolTip(text::kMessage.in(language).toHtmlEscaped());
    reply_->setToolTip(text::kReply.in(language).toHtmlEscaped());
    refresh();
}

// One upper-case character for the header's avatar box: mail takes it from the sender, not the
// subject, so "support" gives "S". Rooms show "#", and a missing item or empty source shows an
// ellipsis.
QString KavWorkspaceDetail::avatarText() const
{
    if (!item_)
        return QStringLiteral("…");
    QString source;
    if (const auto *person = std::get_if<ContactItem>(&*item_))
        source = person->name;
    else if (std::holds_alternative<RoomItem>(*item_))
        return QStringLiteral("#");
    else if (const auto *mail = std::get_if<MailItem>(&*item_))
        source = mail->sender;
    else
        source = workspaceRowTitle(*item_);
    // The empty check must come first, since at(0) needs at least one character.
    return source.isEmpty() ? QStringLiteral("…") : QString(source.at(0)).toUpper();
}

QString KavWorkspaceDetail::avatarGlyph() const
{
    // A non-empty name makes paintAvatarBox() ignore avatarText(). Without an item the agent
    // mailbox falls back to the ellipsis.
    return kind_ == WorkspaceKind::agentmail && item_ ? QStringLiteral("bot") : QString();
}

// Gives the action button refresh() left showing, with message tested before reply, or null when
// there is none.
QAbstractButton *KavWorkspaceDetail::headerAction() const
{
    if (!message_->isHidden())
        return message_;
    if (!reply_->isHidden())
        return reply_;
    return nullptr;
}

bool KavWorkspaceDetail::showsHint() const
{
    return pages_->currentWidget() == hint_;
}

QString KavWorkspaceDetail::hintText() const
{
    return hint_->text();
}

bool KavWorkspaceDetail::showsAgentTag() const
{
    // Both tests are needed: refresh() returns early for the hint and contact pages and leaves the
    // tag row as the previous item set it.
    return pages_->currentWidget() == scroll_ && !tag_->parentWidget()->isHidden();
}

// Reads the labels themselves, so while the hint or contact page is up it still gives the lines of
// the last item shown in the column.
QStringList KavWorkspaceDetail::metaLines() const
{
    QStringList lines;
    for (QLabel *meta : metas_) {
        if (!meta->isHidden())
            lines.append(meta->text());
    }
    return lines;
}

QString KavWorkspaceDetail::bodyText() const
{
    return body_->isHidden() ? QString() : body_->text();
}

// Rebuilds everything shown from kind_, item_, language_ and the callbacks. The header is settled
// first because all three pages share it; then the hint and contact cases return early, and what
// remains fills the scrolling column.
void KavWorkspaceDetail::refresh()
{
    const bool open = item_.has_value();
    title_ = open ? (std::holds_alternative<ContactItem>(*item_) ? std::get<ContactItem>(*item_).name
                                                                 : workspaceDetailTitle(*item_))
                  : workspaceKindTitle(kind_, language_);
    subtitle_ = open ? workspaceDetailSubtitle(*item_) : QString();
    const bool isContact = open && std::holds_alternative<ContactItem>(*item_);
    // Decided by the kind on view, not the item's type, so both mailboxes offer a reply. The
    // button also needs an open item and a callback.
    const bool isMail = kind_ == WorkspaceKind::mail || kind_ == WorkspaceKind::agentmail;
    message_->setVisible(isContact && bool(onMessage_));
    reply_->setVisible(open && isMail && bool(onReply_));
    // HeaderText fetches title_ and subtitle_ when it paints, so a repaint is enough to bring the
    // new strings on screen.
    header_->update();

    if (!open) {
        hint_->setText(kind_ == WorkspaceKind::contacts ? text::kSelectContact.in(language_)
                                                        : text::kSelectItem.in(language_));
        pages_->setCurrentWidget(hint_);
        return;
    }
    if (isContact) {
        contact_->setContact(std::get<ContactItem>(*item_), language_);
        pages_->setCurrentWidget(contact_);
        return;
    }
    const auto *mail = std::get_if<MailItem>(&*item_);
    // The tests run left to right, so mail is not null and the action is present whenever agent is
    // true; the setAction() call below relies on that.
    const bool agent = kind_ == WorkspaceKind::agentmail && mail && mail->agentAction;
    tag_->parentWidget()->setVisible(agent);
    if (agent)
        tag_->setAction(*mail->agentAction, language_);
    itemTitle_->setText(workspaceDetailTitle(*item_));
    const QStringList metas = workspaceDetailMetas(*item_, language_);
    // Walks the fixed labels, not the lines. For a calendar item without a location there is one
    // line: label 0 is shown with it, label 1 is hidden and emptied so it keeps no text from the
    // item before.
    for (int i = 0; i < metas_.size(); ++i) {
        metas_.at(i)->setVisible(i < metas.size());
        metas_.at(i)->setText(i < metas.size() ? metas.at(i) : QString());
    }
    const QString body = workspaceDetailBody(*item_);
    bodyGap_->setVisible(!body.isEmpty());
    body_->setVisible(!body.isEmpty());
    body_->setText(body);
    pages_->setCurrentWidget(scroll_);
    // The scroll area is reused for every item, so it would otherwise keep the last position. A
    // refresh for the same item, such as a language change, goes back to the top too.
    scroll_->verticalScrollBar()->setValue(0);
}

} // namespace varnel::ui

/*
 * Reduces the chat state to a header model and draws the conversation's top bar from it. Data goes
 * one way: chatHeaderModelFor() builds the model, setModel() keeps it, and refresh() hands it to
 * the child widgets, while clicks leave through the callbacks in inputs_. The children are made
 * once in the constructor, except the avatar, which is replaced when the kind of chat changes. The
 * more menu keeps its own open state and shows its entries in a popup on the window. From its
 * first show the header also watches its window's resizes, which decide whether the close button
 * appears.
 */
#include "varnel/ui/header/kav_chat_header.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_msg_avatar.h"
#include "varnel/ui/controls/kav_status_hint.h"
#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/header/header_texts.h"
#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/sheets/kav_group_members.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace varnel::ui {

namespace {

using namespace header_text;

using M = KavChatHeaderMetrics;

// Added only when the title is shown, so the model's title and the avatar's initial stay without
// it.
const QString kGroupPrefix = QStringLiteral("# ");

// The session of the open chat, or null when no chat is open or none has its jid. The pointer
// leads into the state's own list, so it must not be kept beyond the call.
const ChatSession *openSession(const ChatState &state)
{
    if (!state.activeChatJid)
        return nullptr;
    for (const ChatSession &session : *state.sessions) {
        if (session.remoteJid == *state.activeChatJid)
            return &session;
    }
    return nullptr;
}

QFont textFont(qreal px, int weight)
{
    KavSansArgs args;
    args.size = px;
    args.weight = weight;
    // The size is set again in whole pixels on the finished font; a fraction is cut off, so 12.5
    // would give 12.
    QFont font = KavType::sansStyle(args).font;
    font.setPixelSize(int(px));
    return font;
}

// The avatar's initial: the title's first whole character, upper-cased; "?" for none.
QString initialFor(const QString &title)
{
    const QString first = firstCodePoint(title);
    return first.isEmpty() ? QStringLiteral("?") : first.toUpper();
}

} // namespace

KavChatHeaderModel chatHeaderModelFor(const ChatState &state, const QString &title, UiLanguage language)
{
    // The kinds are tried in the order self, group, one-to-one, and each early return leaves the
    // remaining fields at their defaults. The connection flag is set before the first return
    // because it applies to every kind.
    KavChatHeaderModel model;
    model.title = title;
    const std::optional<QString> &jid = state.activeChatJid;
    // Both jids must be known. With no chat open, isSelf and isGroup both stay false.
    model.isSelf = jid && state.ownJid && *jid == *state.ownJid;
    model.isGroup = jid && !model.isSelf && isGroupChatJid(*jid);
    model.disconnected = state.connectionStatus != ConnectionStatus::connected;
    const ChatSession *session = openSession(state);
    if (model.isSelf)
        return model;
    if (model.isGroup) {
        const QString count = kMessageCount.in(language, state.activeMessages->size());
        // A group without a session still gets its line, made from the count with no subject.
        model.statusLine = groupChatSubtitle(count, session ? session->groupSubject : std::nullopt);
        return model;
    }
    if (!session)
        return model;
    // The status is kept twice: untrimmed for the x-status lookup and icons, trimmed for the
    // status line, so a status of blanks alone leaves that line empty.
    model.statusText = session->statusText.value_or(QString());
    model.statusLine = model.statusText.trimmed();
    model.birthday = session->xstatusBirthday;
    model.xstatusDesc = session->xstatusDesc.value_or(QString());
    // For an offline peer the asset stays null, though the birthday flag and the texts above are
    // already filled in.
    if (session->isOnline)
        model.xstatus = resolveXStatusAsset(model.statusText, session->xstatusId.value_or(QString()));
    return model;
}

// ---- KavElidedLine ----------------------------------------------------------------------------------

KavElidedLine::KavElidedLine(qreal pixelSize, int weight, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), color_(std::move(color))
{
    setFont(textFont(pixelSize, weight));
    // The height is fixed at the one line sizeHint() gives; the width may grow, or shrink down to
    // minimumSizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavElidedLine::setText(const QString &text)
{
    if (text_ == text)
        return;
    text_ = text;
    // sizeHint() depends on the text, so the layout has to ask again; a repaint alone would keep
    // the old width.
    updateGeometry();
    update();
}

QString KavElidedLine::shownText() const
{
    // Cut afresh from the full text on each call, so a resize needs no stored result to be
    // updated.
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

// An advance of 80.2 px gives a width of 82: 81 after rounding up, plus one spare pixel.
QSize KavElidedLine::sizeHint() const
{
    // Rounded up, so the whole text never reads as one pixel too wide for itself.
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(text_)) + 1, fontMetrics().height()};
}

QSize KavElidedLine::minimumSizeHint() const
{
    // With a minimum width of zero a long title is cut with an ellipsis instead of forcing the
    // whole header wider.
    return {0, fontMetrics().height()};
}

void KavElidedLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    // The colour is asked for at each paint, so the repaint after a theme change picks up the new
    // one.
    p.setPen(color_());
    // drawText with a plain string never reads markup.
    kavDrawTextLine(p, rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- KavMoreChatMenu ----------------------------------------------------------------------------

KavMoreChatMenu::KavMoreChatMenu(UiLanguage language, sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), language_(language), clock_(clock)
{
    const int box = int(KavLayout::touchTapSize());
    button_ =
        new KavComposerIconButton(QStringLiteral("more-vertical"), kMore.in(language), box, M::kButtonGlyph, this);
    setFixedSize(box, box);
    // A press on the button while the menu is open closes the menu (the popup's press-outside
    // rule) before the button sees it; the click that follows must not open it again.
    connect(button_, &QAbstractButton::pressed, this, [this] {
        // Every press overwrites swallowClick_, so a press released outside the button, which
        // brings no click, leaves nothing behind to swallow a later one.
        swallowClick_ = closedByThisPress_;
        closedByThisPress_ = false;
    });
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // Reads and clears the flag in one step: one click is dropped, and the next one toggles as
        // usual.
        if (std::exchange(swallowClick_, false))
            return;
        toggle();
    });
}

KavMoreChatMenu::~KavMoreChatMenu()
{
    // The popup is opened on the window, not inside this widget, so it is removed here explicitly.
    // The QPointer reads as null if the popup has already gone.
    if (popup_)
        popup_->remove();
}

KavLinkedPopup *KavMoreChatMenu::popup() const
{
    return popup_;
}

QSize KavMoreChatMenu::sizeHint() const
{
    return button_->sizeHint();
}

void KavMoreChatMenu::setConfig(Config config)
{
    // Read when the menu opens. A menu that is already open keeps the values it was built with,
    // and the same holds for its language.
    config_ = std::move(config);
}

void KavMoreChatMenu::setLanguage(UiLanguage language)
{
    language_ = language;
    button_->setToolTip(kMore.in(language).toHtmlEscaped());
}

void KavMoreChatMenu::toggle()
{
    if (open_) {
        close();
        return;
    }
    open_ = true;
    insertOverlay();
}

void KavMoreChatMenu::insertOverlay()
{
    if (popup_)
        popup_->remove();
    KavChatActionMenuConfig config;
    config.canVerify = config_.canVerify;
    config.onVerify = config_.onVerify;
    config.canCall = config_.canCall;
    config.onCall = config_.onCall;
    config.onDelete = config_.onDelete;
    const UiLanguage language = language_;
    sorvo::Clock *clock = &clock_;
    // The menu's top-right corner a little below the button's bottom-right corner.
    const QPoint offset(button_->width() - KavPopupMetrics::kWidth, button_->height() + M::kMenuDrop);
    // The closing callback may run after this widget has been destroyed; the guarded pointer lets
    // it notice that and do nothing.
    QPointer<KavMoreChatMenu> self(this);
    popup_ = showKavLinkedPopup(
        window(), button_, offset,
        [config, language, clock](QWidget *parent, KavLinkedPopup::Close close) mutable -> QWidget * {
            // The config is moved into the menu, so this builder can fill only one; the next
            // opening makes a new builder from config_.
            config.onClose = std::move(close);
            return new KavChatActionMenu(std::move(config), language, parent, *clock);
        },
        [self] {
            if (!self)
                return;
            // Reset here as well as in close(), because the popup can also close without this
            // widget asking, and open_ would then stay true and the next click would only close.
            self->open_ = false;
            self->popup_ = nullptr;
            // Until this turn of the event loop ends, a press reaching the button is the one that
            // closed the menu.
            self->closedByThisPress_ = true;
            // Queued, so it runs after the press now being handled. With this widget as its
            // context, Qt drops the call if the widget is destroyed first.
            QMetaObject::invokeMethod(
                self, [self] { self->closedByThisPress_ = false; }, Qt::QueuedConnection);
        },
        clock_);
}

// Does no harm when nothing is open; refresh() relies on that when it calls this for the self
// chat.
void KavMoreChatMenu::close()
{
    if (popup_)
        popup_->remove();
    popup_ = nullptr;
    open_ = false;
}

// ---- KavChatHeader ------------------------------------------------------------------------------

KavChatHeader::KavChatHeader(KavChatHeaderInputs inputs, QWidget *parent) : QWidget(parent), inputs_(std::move(inputs))
{
    kavRepaintOnThemeChange(this);
    const UiLanguage language = inputs_.language;
    const int box = int(KavLayout::touchTapSize());
    auto button = [this](const char *glyph, const QString &tip, int size, int glyphSize) {
        return new KavComposerIconButton(QString::fromLatin1(glyph), tip, size, glyphSize, this);
    };

    // The close button and its gap hide together.
    closeSlot_ = new QWidget(this);
    closeSlot_->setFixedSize(M::kCloseBox + M::kCloseGap, M::kCloseBox);
    // The slot has no layout, so the button stays at its left edge and the slot's 36 px leave the
    // 4 px gap on the right.
    close_ = new KavComposerIconButton(QStringLiteral("x"), kCloseChat.in(language), M::kCloseBox, M::kCloseGlyph,
                                       closeSlot_);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so each click handler here tests its callback
        // first.
        if (inputs_.onClose)
            inputs_.onClose();
    });

    avatarSlot_ = new QWidget(this);
    avatarSlot_->setFixedSize(int(M::kAvatar), int(M::kAvatar));

    auto *column = new QWidget(this);
    title_ = new KavElidedLine(
        M::kTitlePx, 700, [] { return kav().text; }, column);
    xstatus_ = new KavXStatusInline(language, column, *inputs_.clock);
    status_ = new KavElidedLine(M::kStatusPx, 400, [] { return kav().textSecondary; });
    // The hint wraps the status line, and only the hint goes into the layout below. The line is
    // therefore shown and hidden through statusHint_, not status_.
    statusHint_ = new KavStatusHint(status_, column, *inputs_.clock);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(M::kTitleXStatusGap);
    titleRow->addWidget(title_, 0);
    titleRow->addWidget(xstatus_, 0);
    // Only this item has a stretch factor, so the title keeps to the width of its text, the icons
    // follow right after it, and spare room gathers on the right.
    titleRow->addStretch(1);
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(M::kLineGap);
    // Equal stretches above and below centre the lines vertically, also when the status line is
    // hidden and the title stands alone.
    lines->addStretch(1);
    lines->addLayout(titleRow);
    lines->addWidget(statusHint_);
    lines->addStretch(1);

    nudge_ = button("bell-ring", kNudge.in(language), box, M::kButtonGlyph);
    nudge_->setGlyphColor([] { return kav().heading; });
    connect(nudge_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onNudge)
            inputs_.onNudge();
    });
    members_ = button("users", kMembers.in(language), box, M::kButtonGlyph);
    connect(members_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onMembers)
            inputs_.onMembers();
    });
    search_ = button("search", kSearch.in(language), box, M::kButtonGlyph);
    connect(search_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onSearch)
            inputs_.onSearch();
    });
    call_ = button("phone", kCall.in(language), box, M::kButtonGlyph);
    call_->setGlyphColor([] { return kav().heading; });
    connect(call_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onCall)
            inputs_.onCall();
    });
    more_ = new KavMoreChatMenu(language, *inputs_.clock, this);

    auto *row = new QHBoxLayout(this);
    const QMarginsF insets = KavLayout::chatHeaderInsets(KavLayoutContext::of(this));
    row->setContentsMargins(int(insets.left()), M::kPadV, int(insets.right()), M::kPadV);
    row->setSpacing(0);
    row->addWidget(closeSlot_);
    row->addWidget(avatarSlot_);
    row->addSpacing(M::kAvatarGap);
    // The text column takes all spare width, which keeps the buttons at the right edge.
    row->addWidget(column, 1);
    row->addSpacing(M::kTitleButtonsGap);
    // Spacing only between the buttons that show.
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(M::kButtonGap);
    for (QWidget *w : {static_cast<QWidget *>(nudge_), static_cast<QWidget *>(members_),
                       static_cast<QWidget *>(search_), static_cast<QWidget *>(call_), static_cast<QWidget *>(more_)})
        buttons->addWidget(w);
    row->addLayout(buttons);
    // Needed even before a model arrives: setModel() ignores a model equal to the default one, so
    // without this call the header would have no avatar and its buttons would be in the wrong
    // state. It comes last because it uses all the children.
    refresh();
}

KavChatHeader::~KavChatHeader()
{
    if (window_)
        window_->removeEventFilter(this);
}

QSize KavChatHeader::sizeHint() const
{
    // The 36 px avatar with 8 px above and below already makes the minimum of 52; taller contents
    // raise it.
    return {QWidget::sizeHint().width(), qMax(M::kMinHeight, QWidget::sizeHint().height())};
}

void KavChatHeader::setModel(const KavChatHeaderModel &model)
{
    // An equal model ends here, so state changes that do not touch the header cost no relayout.
    if (model_ == model)
        return;
    model_ = model;
    refresh();
}

void KavChatHeader::setSearchOpen(bool open)
{
    if (searchOpen_ == open)
        return;
    searchOpen_ = open;
    if (open)
        search_->setGlyphColor([] { return kav().accent; });
    else
        search_->setGlyphColor({});
}

void KavChatHeader::setLanguage(UiLanguage language)
{
    if (inputs_.language == language)
        return;
    inputs_.language = language;
    close_->setToolTip(kCloseChat.in(language).toHtmlEscaped());
    nudge_->setToolTip(kNudge.in(language).toHtmlEscaped());
    members_->setToolTip(kMembers.in(language).toHtmlEscaped());
    search_->setToolTip(kSearch.in(language).toHtmlEscaped());
    call_->setToolTip(kCall.in(language).toHtmlEscaped());
    more_->setLanguage(language);
}

QString KavChatHeader::titleText() const
{
    return title_->text();
}

QString KavChatHeader::statusLineText() const
{
    // isVisibleTo() tells whether the line would show once the header does, so the answer is right
    // even before the header is on screen.
    return statusHint_->isVisibleTo(this) ? status_->text() : QString();
}

void KavChatHeader::refresh()
{
    const KavChatHeaderModel &m = model_;
    placeAvatar();
    refreshTexts();
    nudge_->setVisible(!m.isSelf && bool(inputs_.onNudge));
    members_->setVisible(m.isGroup && bool(inputs_.onMembers));
    const bool oneToOne = !m.isSelf && !m.isGroup;
    call_->setVisible(oneToOne && bool(inputs_.onCall));
    more_->setVisible(!m.isSelf);
    // The button is hidden now, but its popup is on the window and would stay there without this.
    if (m.isSelf)
        more_->close();
    KavMoreChatMenu::Config config;
    config.onDelete = inputs_.onDelete;
    // In a group both flags are false even when the callbacks exist; the call entry follows the
    // same rule as the call button.
    config.canVerify = oneToOne && bool(inputs_.onVerify);
    config.onVerify = inputs_.onVerify;
    config.canCall = oneToOne && bool(inputs_.onCall);
    config.onCall = inputs_.onCall;
    more_->setConfig(std::move(config));
    refreshCloseButton();
}

void KavChatHeader::refreshTexts()
{
    const KavChatHeaderModel &m = model_;
    title_->setText(m.isGroup ? kGroupPrefix + m.title : m.title);
    const bool oneToOne = !m.isSelf && !m.isGroup;
    xstatus_->setStatus(oneToOne ? m.xstatus : nullptr, oneToOne && m.birthday, m.statusText, m.xstatusDesc);
    // Hidden as a whole when it has nothing to show. An offline peer with a birthday has a null
    // asset but still passes this test.
    xstatus_->setVisible(oneToOne && (m.xstatus || m.birthday));
    // Goes before the normal line for every kind of chat, the self chat included, whose own line
    // is empty. Once the connection is back, the changed flag makes the models differ and
    // refresh() restores the normal line.
    if (m.disconnected) {
        const QString note = kGoWhenConnected.in(inputs_.language);
        status_->setText(note);
        statusHint_->setMessage(note);
        statusHint_->setTouchText(note);
        statusHint_->setVisible(true);
        return;
    }
    status_->setText(m.statusLine);
    // The hover tip repeats a one-to-one status in full; a group's line is ours, not the peer's.
    statusHint_->setMessage(oneToOne ? m.statusLine : QString());
    statusHint_->setTouchText(oneToOne ? m.statusLine : QString());
    statusHint_->setVisible(!m.statusLine.isEmpty());
}

void KavChatHeader::placeAvatar()
{
    const QString initial = initialFor(model_.title);
    // A chat of the same kind keeps its avatar and only changes the initial. On the first call
    // avatar_ is null, so one is made.
    if (avatar_ && avatarBookmark_ == model_.isSelf && avatarHash_ == model_.isGroup) {
        avatar_->setInitial(initial);
        return;
    }
    // The avatar's kind is fixed when it is made; a chat of another kind gets a new one.
    delete avatar_;
    avatarBookmark_ = model_.isSelf;
    avatarHash_ = model_.isGroup;
    avatar_ = new KavMsgAvatar(initial, false, avatarBookmark_, avatarHash_, M::kAvatar, avatarSlot_);
    // The slot has no layout, so the avatar is sized by hand. It also needs show(), since a child
    // added to a parent already on screen stays hidden.
    avatar_->setGeometry(avatarSlot_->rect());
    avatar_->show();
}

void KavChatHeader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The header can be built before it is placed in its window, so the top-level window is looked
    // up when it is shown.
    followWindow();
}

void KavChatHeader::followWindow()
{
    QWidget *top = window();
    if (top != window_) {
        // The filter is taken off the former window first, so a header that has moved no longer
        // reacts to it.
        if (window_)
            window_->removeEventFilter(this);
        window_ = top;
        if (top && top != this)
            top->installEventFilter(this);
    }
    refreshCloseButton();
}

bool KavChatHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_ && event->type() == QEvent::Resize)
        refreshCloseButton();
    // The event is only observed: the base class returns false, and the window still handles its
    // own resize.
    return QWidget::eventFilter(watched, event);
}

void KavChatHeader::refreshCloseButton()
{
    // Until the first show window_ is null, and the current top-level widget is measured instead.
    // A width of 1023 shows the button, 1024 hides it.
    const QWidget *top = window_ ? window_.data() : window();
    closeSlot_->setVisible(top->width() < M::kCloseBelowWidth);
}

void KavChatHeader::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. Moving the path in by half the border, 0.5 px, keeps the whole
    // 1 px line inside the widget.
    const qreal half = M::kBorder / 2;
    p.setPen(QPen(c.border, M::kBorder));
    p.setBrush(c.paneHeaderBg);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), M::kRadius, M::kRadius);
}

} // namespace varnel::ui

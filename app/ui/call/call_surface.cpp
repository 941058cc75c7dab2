/*
 * Keeps one call widget over a host window and rearranges it when the call's state, the language,
 * the host's geometry or a drag changes. A state from the cubit reaches onState(), which stores it
 * and calls arrange(). That picks a layout from the state and the host's width, lets
 * KavCallCard::apply() choose and fill the card's parts, then measures and places the card;
 * apply() comes first because the visible parts decide the height. The card sends its button
 * clicks and drags back to the surface, which owns the drag offset and the backdrop and drops both
 * once the call is no longer active.
 */
#include "varnel/ui/call/call_surface.h"

#include "sorvo/async/detached.h"
#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_session.h"
#include "varnel/calls/call_tones.h"
#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_metrics.h"
#include "varnel/ui/call/call_texts.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/sheets/kav_safety_number.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel::ui {

using calls::CallState;
using calls::CallStatus;
using SM = KavCallSurfaceMetrics;
namespace T = call_texts;

namespace {

// The head row's small round avatar: the initials in white on the orb's gradient.
class HeadAvatar final : public QWidget {
public:
    QString initials;
    explicit HeadAvatar(QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        setFixedSize(SM::kAvatar, SM::kAvatar);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavColors &c = kav();
        QLinearGradient fill(0, 0, width(), height());
        fill.setColorAt(0, c.accentLight);
        fill.setColorAt(1, c.accentDeep);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(rect()));
        // The letters scale with the circle: 40 * 0.4 gives 16 pixel initials.
        p.setFont(KavType::sansStyle({.size = SM::kAvatar * 0.4, .weight = KavWeight::bold, .height = 1}).font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, initials);
    }
};

// The peer's name over the status text, both plain text.
class HeadText final : public QWidget {
public:
    QString name, status;
    bool sheet = false, inCall = false;
    explicit HeadText(QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        // Presses on the name or status fall through to the card, so a floating card can be
        // dragged by its text.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The height is two text lines and the gap between them, rounded up so that a fractional line
    // height is not cut off. The width is 0 because the head row stretches this widget. The result
    // depends on `sheet`, so whoever changes that flag must call updateGeometry().
    QSize sizeHint() const override
    {
        const qreal nameSize = sheet ? SM::kSheetNameSize : SM::kNameSize;
        const qreal statusSize = sheet ? SM::kSheetStatusSize : SM::kStatusSize;
        return {0, int(std::ceil(callLinePx(nameSize) + SM::kLineGap + callLinePx(statusSize)))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        const qreal nameSize = sheet ? SM::kSheetNameSize : SM::kNameSize;
        const qreal statusSize = sheet ? SM::kSheetStatusSize : SM::kStatusSize;
        const Qt::Alignment align = (sheet ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
        const QFont nameFont = KavType::sansStyle({.size = nameSize, .weight = KavWeight::bold}).font;
        const qreal nameHeight = callLinePx(nameSize);
        p.setFont(nameFont);
        p.setPen(c.text);
        p.drawText(QRectF(0, 0, width(), nameHeight), align,
                   QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, width()));
        // Tabular figures share one width, so digits that change during the call do not make the
        // line jitter.
        const QFont statusFont =
            KavType::sansStyle(
                {.size = statusSize, .weight = inCall ? KavWeight::semibold : KavWeight::regular, .tabular = inCall})
                .font;
        p.setFont(statusFont);
        p.setPen(inCall ? (kavIsDark() ? c.accent : c.accentDeep) : c.textSecondary);
        p.drawText(QRectF(0, nameHeight + SM::kLineGap, width(), callLinePx(statusSize)), align,
                   QFontMetrics(statusFont).elidedText(status, Qt::ElideRight, width()));
    }
};

// The button that shrinks the call or opens it again. It draws only the glyph for `minimized`; the
// click changes the cubit's state, and the flag comes back through KavCallCard::apply().
class MinimizeButton final : public KavPaintedButton {
public:
    bool minimized = false;
    explicit MinimizeButton(QWidget *parent) : KavPaintedButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(SM::kMinimizeBox, SM::kMinimizeBox);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isOver()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.pressedBg);
            p.drawRoundedRect(QRectF(rect()), SM::kMinimizeRadius, SM::kMinimizeRadius);
        }
        // Centres the glyph: a 16 pixel icon in the 26 pixel box starts 5 pixels in from each
        // side.
        const qreal g = SM::kMinimizeGlyph;
        paintKavIcon(p, minimized ? QStringLiteral("maximize-2") : QStringLiteral("minimize-2"),
                     QRectF((width() - g) / 2, (height() - g) / 2, g, g), isOver() ? c.text : c.textSecondary, 2);
    }
};

// Sheet: a blur of two pixels is a half-size copy scaled back up.
QPixmap softened(const QPixmap &source)
{
    if (source.isNull())
        return source;
    // An 800 x 600 picture goes down to 400 x 300 and back up, and smooth scaling loses the fine
    // detail on the way. The floor of 1 x 1 matters because scaling to an empty size would give a
    // null pixmap.
    const QSize small = source.size() / SM::kBackdropBlur;
    return source.scaled(small.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// ---- CallSurface -----------------------------------------------------------------------------

CallSurface::CallSurface(CallSurfaceInputs inputs, QWidget *host)
    : QWidget(host), inputs_(std::move(inputs)), host_(host), card_(new KavCallCard(this))
{
    kavRepaintOnThemeChange(this);
    // The filter is how a change of the host's size reaches arrange(); no layout manages the
    // surface.
    host->installEventFilter(this);
    // Beside the window's overlay layer, so that the call can stand above what it holds.
    KavOverlay *overlay = KavOverlay::of(host);
    // raise() orders siblings only, so the surface has to share a parent with the overlay to get
    // above it. This is done only if that parent really contains `host`, since space() maps the
    // host's position into it; otherwise the surface stays a child of `host`.
    QWidget *layer = overlay ? overlay->parentWidget() : nullptr;
    if (layer && layer != host && layer->isAncestorOf(host)) {
        setParent(layer);
        overlay_ = overlay;
        connect(overlay, &KavOverlay::routesChanged, this, &CallSurface::onRoutesChanged);
        // Not a child of `host` any more: it goes with it all the same.
        connect(host, &QObject::destroyed, this, [this] {
            hide();
            deleteLater();
        });
    }
    // Starts hidden, so that arrange() sees the change from hidden to shown and calls rise() for
    // the first call too.
    hide();
    // Nothing of the window's layer (a row's action strip) is drawn over a call.
    KavTopLayers::instance().add(this);
    if (inputs_.cubit) {
        if (inputs_.tones)
            tones_ = new calls::CallToneFollower(*inputs_.cubit, *inputs_.tones, this);
        connect(inputs_.cubit, &calls::CallCubit::stateChanged, this, &CallSurface::onState);
        // The signal reports changes only. Reading the present state here shows a call that was
        // already under way when the surface was made.
        onState(inputs_.cubit->state());
    }
}

CallSurface::~CallSurface() = default;

void CallSurface::setLanguage(UiLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    // The texts are set in KavCallCard::apply(), which arrange() runs; a longer or shorter text
    // may also change the card's measures.
    arrange();
}

bool CallSurface::showsStrip() const
{
    return callShowsStrip(state_, layout_);
}

QRect CallSurface::cardRect() const
{
    // Both conditions must hold: while a call exists but the host is hidden, the last placement is
    // still reported.
    if (!isVisible() && layout_ == CallLayout::hidden)
        return {};
    // From the parent's coordinates to the host's. With the host at (60, 40) in the layer, a
    // floating surface at (960, 540) and its card at (0, 0), the result starts at (900, 500).
    return QRect(pos() + card_->pos() - space().topLeft(), card_->size());
}

QRect CallSurface::space() const
{
    // Inside `host` the area starts at (0, 0). Beside the overlay it starts wherever the host lies
    // in the layer, so placements made in host coordinates must be shifted by this origin.
    QWidget *layer = parentWidget();
    if (!host_ || !layer || layer == host_)
        return host_ ? host_->rect() : QRect();
    return QRect(host_->mapTo(layer, QPoint(0, 0)), host_->size());
}

void CallSurface::rise()
{
    // Runs only when the surface goes from hidden to shown. The routes open at that moment become
    // `covered_`, which onRoutesChanged() later uses to tell them from routes opened afterwards.
    raise();
    covered_.clear();
    if (!overlay_)
        return;
    // Read once before the loop: setFocus() below moves the focus, yet `focusBefore_` must name
    // the widget that had it first.
    QWidget *focused = QApplication::focusWidget();
    for (KavRoute *route : overlay_->routes()) {
        covered_.append(route);
        // Typing into a route the call now covers would go where the person cannot see.
        if (focused && route->content() && route->content()->isAncestorOf(focused)) {
            focusBefore_ = focused;
            card_->setFocus(Qt::OtherFocusReason);
        }
    }
}

void CallSurface::onRoutesChanged()
{
    if (!overlay_ || isHidden())
        return;
    // Closed routes are dropped from the list, so that a route object shown again later counts as
    // newly opened. The QPointer covers routes already destroyed.
    covered_.removeIf([this](const QPointer<KavRoute> &route) {
        return !route || std::find(overlay_->routes().begin(), overlay_->routes().end(), route.data()) ==
                             overlay_->routes().end();
    });
    // A route opened since the call showed is the person's: it stays above until it closes.
    for (KavRoute *route : overlay_->routes()) {
        // Say the call rose over dialog A and palette B opens next: B is not in `covered_`, so the
        // surface stays below it. When B closes, only A is left and raise() runs again. Toasts are
        // skipped, so a new one does not stop the call from going back on top.
        if (route->kind() != KavRouteKind::Toast && !covered_.contains(route))
            return;
    }
    raise();
}

calls::CallSession *CallSurface::session() const
{
    // The function is asked each time rather than its answer kept, so an action reaches the
    // session the account has now.
    return inputs_.session ? inputs_.session() : nullptr;
}

void CallSurface::followSession()
{
    // Moves the orb's level feed to the current session. The old connection is cut first so that
    // two sessions cannot drive the orb together, and the level is then set at once instead of
    // waiting for the next signal.
    calls::CallSession *now = session();
    if (now == followed_.data())
        return;
    disconnect(levelConnection_);
    followed_ = now;
    if (now)
        levelConnection_ = connect(now, &calls::CallSession::audioLevelChanged, card_->orb(), &CallOrb::setLevel);
    card_->orb()->setLevel(now ? now->audioLevel() : 0);
}

void CallSurface::onState(const CallState &state)
{
    // A call that went away forgets where its card was dragged, and its backdrop.
    if (!state.active) {
        // Without these resets the next call would appear where the last card was dragged, over a
        // picture of the window as it was then.
        dragOffset_.reset();
        dragStartPointer_.reset();
        dragStartOffset_.reset();
        backdrop_ = QPixmap();
        backdropTaken_ = false;
    }
    // The state is stored first because arrange() reads `state_`, not the argument.
    state_ = state;
    followSession();
    arrange();
}

void CallSurface::arrange()
{
    // Works out the whole presentation from `state_`, the host and the drag offset, so it can be
    // called after any change and repeated without harm. With the host gone there is nothing to
    // cover.
    if (!host_)
        return;
    const CallLayout layout = callLayoutFor(state_, host_->width());
    layout_ = layout;
    // Beside the overlay layer, the surface follows whether `host` is shown.
    const bool hostShown = parentWidget() == host_ || host_->isVisibleTo(parentWidget());
    if (layout == CallLayout::hidden || !hostShown) {
        // Asked before hide(), which takes the focus away from a hidden widget's children.
        const bool hadFocus = isAncestorOf(QApplication::focusWidget());
        hide();
        card_->apply(state_, layout, language_);
        // Only the end of the call gives the keyboard back and forgets the covered routes. If just
        // the host was hidden, `focusBefore_` is kept for when the call does leave.
        if (layout == CallLayout::hidden) {
            covered_.clear();
            if (hadFocus && focusBefore_ && focusBefore_->isVisible())
                focusBefore_->setFocus(Qt::OtherFocusReason);
            focusBefore_.clear();
        }
        return;
    }
    if (layout == CallLayout::sheet && state_.minimized) {
        // No strip on a narrow window: the call opens again once this frame is drawn.
        KavFrameScheduler::instance().afterNextFrame(this, [this] {
            // Checked again because the call may have gone or the window widened before the frame
            // came. The delay also keeps expand() from running inside the stateChanged signal that
            // may have led here.
            if (inputs_.cubit && isVisible() && layout_ == CallLayout::sheet)
                inputs_.cubit->expand();
        });
    }
    // Taken before the surface is shown, and at most once per call. A window narrowed from 1100 to
    // 900 pixels during a call gets its picture at that point.
    if (layout == CallLayout::dimmedCard && !backdropTaken_)
        grabBackdrop();
    // Noted before apply(), which may hide the very button that has the focus.
    const bool keyboardHere = isAncestorOf(QApplication::focusWidget());
    card_->apply(state_, layout, language_);
    // A control that goes (Answer once answered) would hand the keyboard to whatever comes next
    // in the window, perhaps under the call: it stays on the card.
    if (keyboardHere && !isAncestorOf(QApplication::focusWidget()))
        card_->setFocus(Qt::OtherFocusReason);

    const QRect space = this->space();
    if (layout == CallLayout::sheet) {
        // The sheet is as wide as the window, whatever card came before.
        card_->setMinimumWidth(0);
        // setFixedWidth() in the other branch sets both limits, so both must be lifted; otherwise
        // setGeometry() would be held to the former card's width.
        card_->setMaximumWidth(QWIDGETSIZE_MAX);
        setGeometry(space);
        card_->setGeometry(rect());
    } else {
        const int width = callCardWidth(layout);
        card_->setFixedWidth(width);
        // heightForWidth() is not positive when no part of the layout trades height for width; the
        // size hint then gives the height.
        const int height = card_->heightForWidth(width) > 0 ? card_->heightForWidth(width) : card_->sizeHint().height();
        // The dimmed card ignores a drag offset but does not erase it, so the card returns to its
        // dragged place when the window is wide again.
        const std::optional<QPoint> offset = layout == CallLayout::floatingCard ? dragOffset_ : std::nullopt;
        const QRect box = callCardPlacement(space.size(), width, height, offset);
        if (layout == CallLayout::dimmedCard) {
            setGeometry(space);
            card_->setGeometry(box);
        } else {
            // Only the card takes input: the window around it stays usable.
            setGeometry(box.translated(space.topLeft()));
            card_->setGeometry(rect());
        }
    }
    // rise() belongs to the first showing only. Raising on each pass would lift the call over a
    // panel the person opened above it.
    if (isHidden()) {
        show();
        rise();
    }
    update();
}

void CallSurface::grabBackdrop()
{
    // Hides a visible surface while the host is drawn: as a child of `host` it would otherwise end
    // up in its own backdrop. If it was hidden already it stays so, and arrange() shows it
    // afterwards.
    backdropTaken_ = true;
    ++backdropGrabs_;
    const bool wasVisible = isVisible();
    if (wasVisible)
        hide();
    backdrop_ = softened(host_->grab());
    if (wasVisible)
        show();
}

bool CallSurface::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A child of `host` moves, shows and hides with it, so only a resize matters there. Beside the
    // overlay those events have to be followed by hand. The event is not consumed, and the host
    // still handles it.
    if (watched == host_ &&
        (type == QEvent::Resize ||
         (parentWidget() != host_ && (type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide))))
        arrange();
    return QWidget::eventFilter(watched, event);
}

void CallSurface::paintEvent(QPaintEvent *)
{
    // In the other layouts the card fills the whole surface and paints itself.
    if (layout_ != CallLayout::dimmedCard)
        return;
    QPainter p(this);
    // The picture is stretched to the present size, since it is not grabbed again when the window
    // is resized. If the grab gave nothing, the tint below is still drawn.
    if (!backdrop_.isNull())
        p.drawPixmap(rect(), backdrop_);
    p.fillRect(rect(), SM::kBackdrop);
    // The card's shadow, on the backdrop around it.
    p.setRenderHint(QPainter::Antialiasing);
    const KavShadow shadow =
        kavIsDark() ? KavShadow::drop(SM::kShadowDarkInk, QPointF(0, SM::kShadowDarkY), SM::kShadowDarkBlur)
                    : KavShadow{SM::kShadowLight, QPointF(0, SM::kShadowLightY), SM::kShadowLightBlur};
    paintKavShadow(p, QRectF(card_->geometry()), SM::kRadius, shadow);
}

void CallSurface::mousePressEvent(QMouseEvent *event)
{
    // The dimmed backdrop holds the window still while the card is up.
    event->accept();
}

void CallSurface::answer()
{
    // The slot cannot wait for the asynchronous answer, so it is started detached under a label;
    // decline() and end() are plain calls.
    if (calls::CallSession *s = session())
        sorvo::runDetached(s->answerFromUi(), QStringLiteral("[call] answer"));
    else if (inputs_.cubit)
        inputs_.cubit->answer();
}

void CallSurface::decline()
{
    if (calls::CallSession *s = session())
        s->decline();
    else if (inputs_.cubit)
        inputs_.cubit->decline();
}

void CallSurface::end()
{
    if (calls::CallSession *s = session())
        s->end();
    else if (inputs_.cubit)
        inputs_.cubit->end();
}

void CallSurface::openVerify()
{
    const QString peer = state_.peer.jid();
    // Emitted before the checks, so a listener hears of the request even when no panel can open.
    emit verifyRequested(peer);
    if (!inputs_.safetyNumbers || peer.isEmpty())
        return;
    KavSafetyNumberInputs in;
    in.peerJid = peer;
    in.source = inputs_.safetyNumbers;
    in.language = language_;
    // The overlay and inputs are parameters, not captures: parameters are kept in the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension. The
    // QPointer turns null if the overlay goes away meanwhile.
    sorvo::runDetached(
        [](QPointer<KavOverlay> overlay, KavSafetyNumberInputs in) -> QCoro::Task<> {
            QCoro::Task<bool> running = runKavSafetyNumber(overlay, std::move(in));
            co_await running;
        }(KavOverlay::of(this), std::move(in)),
        QStringLiteral("[call] verify"));
}

void CallSurface::dragStart(const QPoint &global)
{
    if (layout_ != CallLayout::floatingCard)
        return;
    // A card not yet dragged has no offset, so the drag begins from where it is actually shown.
    // That keeps it from jumping on the press.
    dragStartPointer_ = global;
    dragStartOffset_ = cardRect().topLeft();
    dragOffset_ = dragStartOffset_;
}

void CallSurface::dragMove(const QPoint &global)
{
    if (layout_ != CallLayout::floatingCard || !dragStartPointer_ || !dragStartOffset_)
        return;
    // Measured from the start of the drag, not from the last move. With the card at (900, 500) and
    // the pointer going from (1000, 600) to (980, 590), it asks for (880, 490). A pointer that
    // overshoots an edge and comes back therefore meets the card at the same grip.
    const QPoint wanted = *dragStartOffset_ + (global - *dragStartPointer_);
    const QRect box = callCardPlacement(host_->size(), card_->width(), card_->height(), wanted);
    dragOffset_ = box.topLeft();
    arrange();
}

void CallSurface::dragEnd()
{
    // `dragOffset_` is kept: it holds the card in place until the call is over.
    dragStartPointer_.reset();
    dragStartOffset_.reset();
}

// ---- KavCallCard --------------------------------------------------------------------------------

KavCallCard::KavCallCard(CallSurface *surface) : QWidget(surface), surface_(surface)
{
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(SM::kGap);
    topSpacer_ = new QWidget(this);
    topSpacer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The two stretching spacers share the spare height of a sheet, which centres the content and
    // pushes the buttons to the bottom. apply() hides them in the card layouts, so a card is only
    // as tall as its parts.
    column->addWidget(topSpacer_, 1);
    auto *head = new QHBoxLayout;
    head->setSpacing(SM::kHeadGap);
    avatar_ = new HeadAvatar(this);
    headText_ = new HeadText(this);
    quality_ = new CallQuality(this);
    minimize_ = new MinimizeButton(this);
    head->addWidget(avatar_);
    head->addWidget(headText_, 1);
    head->addWidget(quality_, 0, Qt::AlignVCenter);
    head->addWidget(minimize_, 0, Qt::AlignVCenter);
    column->addLayout(head);
    // The orb draws beyond the slot it leaves in the column (rings, shadow), under the rest.
    orb_ = new CallOrb(this);
    orb_->setAttribute(Qt::WA_TransparentForMouseEvents);
    orb_->lower();
    orbSlot_ = new QWidget(this);
    orbSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The layout moves the slot, not the orb, so the filter is needed to carry the orb along.
    orbSlot_->installEventFilter(this);
    column->addWidget(orbSlot_, 0, Qt::AlignHCenter);
    key_ = new KavCallKeyChips(this);
    column->addWidget(key_, 0, Qt::AlignHCenter);
    spacer_ = new QWidget(this);
    spacer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(spacer_, 1);
    answer_ = new CallAnswerRow(this);
    column->addWidget(answer_);
    controls_ = new CallControlRow(this);
    column->addWidget(controls_);

    connect(answer_, &CallAnswerRow::answerClicked, surface, &CallSurface::answer);
    connect(answer_, &CallAnswerRow::declineClicked, surface, &CallSurface::decline);
    connect(controls_, &CallControlRow::endClicked, surface, &CallSurface::end);
    // Mute, speaker and minimise have no session route, so without a cubit these clicks do
    // nothing.
    connect(controls_, &CallControlRow::muteClicked, surface, [surface] {
        if (surface->inputs_.cubit)
            surface->inputs_.cubit->toggleMute();
    });
    connect(controls_, &CallControlRow::speakerClicked, surface, [surface] {
        if (surface->inputs_.cubit)
            surface->inputs_.cubit->toggleSpeaker();
    });
    connect(minimize_, &QAbstractButton::clicked, surface, [surface] {
        if (surface->inputs_.cubit)
            surface->inputs_.cubit->toggleMinimize();
    });
    connect(key_, &KavCallKeyChips::verifyRequested, surface, &CallSurface::openVerify);
}

void KavCallCard::apply(const CallState &state, CallLayout layout, UiLanguage language)
{
    layout_ = layout;
    parts_ = callCardParts(state, layout);
    sheet_ = layout == CallLayout::sheet;
    ended_ = state.isEnded();
    name_ = state.peer.name();
    status_ = callStatusText(state, language);

    // The parameter hides the member function of the same name, hence `this->`. The cast relies on
    // the constructor having installed a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(this->layout());
    const int pad = sheet_ ? SM::kSheetPad : SM::kPad;
    column->setContentsMargins(pad, pad, pad, pad);
    static_cast<HeadAvatar *>(avatar_)->initials = state.peer.initials();
    avatar_->setVisible(parts_.avatar);
    auto *text = static_cast<HeadText *>(headText_);
    text->name = name_;
    text->status = status_;
    text->sheet = sheet_;
    // While reconnecting the status falls back to the plain secondary style, though the call is
    // still active.
    text->inCall = state.status == CallStatus::active && !state.reconnecting;
    text->updateGeometry();
    text->update();
    quality_->setVisible(parts_.quality);
    quality_->setLevel(state.quality, language);
    auto *minimize = static_cast<MinimizeButton *>(minimize_);
    minimize->minimized = state.minimized;
    minimize->setToolTip((state.minimized ? T::kExpand : T::kMinimize).in(language));
    minimize->setVisible(parts_.minimize);
    minimize->update();

    orb_->setInitials(state.peer.initials());
    orb_->setLarge(sheet_);
    orb_->setPhase(parts_.orbRinging, parts_.orbInCall);
    orb_->setFaded(ended_);
    // Follows setLarge(), because the orb's size hint is taken for the slot.
    orbSlot_->setFixedSize(orb_->sizeHint());
    orbSlot_->setVisible(parts_.orb);
    // The orb is outside the layout, so hiding its slot alone would leave it drawn.
    orb_->setVisible(parts_.orb);
    key_->setKey(state.safetyKey, state.safetyVerified, sheet_, language);
    key_->setVisible(parts_.key);
    spacer_->setVisible(sheet_);
    topSpacer_->setVisible(sheet_);
    answer_->setLarge(sheet_);
    answer_->setLanguage(language);
    answer_->setVisible(parts_.answerRow);
    controls_->setLarge(sheet_);
    controls_->setState(state.speaker, state.muted, language);
    controls_->setVisible(parts_.controlRow);
    setCursor(layout == CallLayout::floatingCard ? Qt::OpenHandCursor : Qt::ArrowCursor);
    // Applies the pending layout now rather than on a later event, so placeOrb() reads the slot's
    // new position.
    this->layout()->activate();
    placeOrb();
    update();
}

bool KavCallCard::eventFilter(QObject *watched, QEvent *event)
{
    // arrange() resizes the card after apply() has placed the orb; the layout then moves the slot,
    // and this brings the orb back onto it.
    if (watched == orbSlot_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeOrb();
    return QWidget::eventFilter(watched, event);
}

void KavCallCard::placeOrb()
{
    // Grows the slot's rectangle on all sides by the orb's overflow. With an overflow of 20, a 92
    // x 92 slot at (100, 60) gives the orb 132 x 132 at (80, 40).
    const int m = orb_->overflow();
    orb_->setGeometry(orbSlot_->geometry().adjusted(-m, -m, m, m));
}

void KavCallCard::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (sheet_) {
        p.fillRect(rect(), c.bgMuted);
    } else {
        // The half pixel inset puts the one pixel border on whole pixels, so it stays sharp and
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, c.bgPanel);
        fill.setColorAt(1, c.bgMuted);
        p.setPen(QPen(c.cardBorder, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, SM::kRadius, SM::kRadius);
        // Two soft glows of the accents behind the content.
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(box, SM::kRadius, SM::kRadius);
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        for (const auto &[where, colour] :
             {std::pair{QPointF(0.15, 0.1), c.accent}, std::pair{QPointF(0.9, 0.85), c.accentLight}}) {
            // The positions are fractions of the box. On a 340 pixel card the box is 339 wide, so
            // the first glow is centred at x = 51.35 with a radius of 169.5. Past the radius the
            // gradient stays transparent, so filling the whole box is harmless.
            const QPointF centre(box.left() + where.x() * box.width(), box.top() + where.y() * box.height());
            QRadialGradient glow(centre, box.width() * 0.5);
            glow.setColorAt(0, KavColors::withOpacity(colour, SM::kGlowOpacity));
            glow.setColorAt(1, KavColors::withOpacity(colour, 0));
            p.setBrush(glow);
            p.drawRect(box);
        }
        p.restore();
    }
}

void KavCallCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && layout_ == CallLayout::floatingCard) {
        dragging_ = true;
        // Global coordinates are needed because the widget moves under the pointer during a drag;
        // local ones would shift with it.
        surface_->dragStart(event->globalPosition().toPoint());
    }
    event->accept();
}

void KavCallCard::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_)
        surface_->dragMove(event->globalPosition().toPoint());
    event->accept();
}

void KavCallCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The release of whichever button ends the drag, as the button is not checked here.
    if (dragging_) {
        dragging_ = false;
        surface_->dragEnd();
    }
    event->accept();
}

} // namespace varnel::ui

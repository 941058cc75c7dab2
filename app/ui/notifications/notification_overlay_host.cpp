/*
 * Turns the model's active notifications into card widgets, placed and faded by the clock. A
 * change of the model runs sync(), which matches cards to entries by serial, then relayout(),
 * which works out the whole column afresh from the current time. While a card is still moving,
 * scheduleFrame() repeats relayout() from a timer. Taps and closes go the other way: they ask the
 * model to dismiss the entry, and the card starts to leave once sync() finds it marked as
 * dismissing.
 */
#include "varnel/ui/notifications/notification_overlay_host.h"

#include "varnel/ui/kit/kav_keep_clear.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/notifications/notification_card.h"
#include "varnel/ui/notifications/notification_texts.h"

#include "sorvo/log/log.h"

#include <QResizeEvent>

#include <cmath>

namespace varnel::ui {

using M = KavNotificationMetrics;
using std::chrono::milliseconds;

namespace {

// Fast at first, then slowing: half the time gives 1 - 0.5 * 0.5 * 0.5 = 0.875. The clamp holds
// the result at 1 once the time is over.
qreal easeOutCubic(qreal t)
{
    const qreal u = 1 - std::clamp(t, 0.0, 1.0);
    return 1 - u * u * u;
}

} // namespace

NotificationOverlayHost::NotificationOverlayHost(InAppNotifications &model, TapHandler onTap, NotificationCorner corner,
                                                 sorvo::Clock *clock, QWidget *parent)
    : QWidget(parent), model_(model), onTap_(std::move(onTap)), corner_(corner),
      clock_(clock ? *clock : sorvo::Clock::system()), frame_(clock_.createTimer()), chip_(new KavHideAllChip(this)),
      reduceMotion_(qEnvironmentVariableIntValue("VARNEL_REDUCE_MOTION") != 0)
{
    chip_->setText(hideAllText(QStringLiteral("en")));
    chip_->hide();
    connect(chip_, &KavHideAllChip::clicked, this, [this] { model_.dismissAll(); });
    connect(&model_, &InAppNotifications::changed, this, &NotificationOverlayHost::sync);
    connect(&KavKeepClear::instance(), &KavKeepClear::changed, this, [this] {
        if (!slots_.isEmpty())
            relayout();
    });
    sync();
}

NotificationOverlayHost::~NotificationOverlayHost()
{
    // The content goes after this body, marked parts with it: no layout of cards half gone.
    disconnect(&KavKeepClear::instance(), nullptr, this, nullptr);
    frame_->cancel();
}

void NotificationOverlayHost::setChild(QWidget *child)
{
    if (child_ == child)
        return;
    if (child_)
        child_->setParent(nullptr);
    child_ = child;
    if (child) {
        // setParent() hides a widget, so it has to be shown again; lower() then keeps it beneath
        // cards that are already up.
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
        child->lower();
    }
}

void NotificationOverlayHost::setReducedMotion(bool reduced)
{
    reduceMotion_ = reduced;
    relayout();
}

QString NotificationOverlayHost::hideAllText(const QString &language)
{
    return notification_text::kHideAll.in(uiLanguageFor(QLocale(language)));
}

void NotificationOverlayHost::setLanguage(const QString &language)
{
    chip_->setText(hideAllText(language));
    relayout();
}

QList<KavNotificationCard *> NotificationOverlayHost::cards() const
{
    QList<KavNotificationCard *> cards;
    for (const Slot &slot : slots_)
        cards.append(slot.card);
    return cards;
}

KavNotificationCard *NotificationOverlayHost::takeCard()
{
    if (!spare_.isEmpty())
        return spare_.takeLast();
    auto *card = new KavNotificationCard(this);
    // Connected once, when the widget is made: a spare that is handed out again keeps these
    // connections, and the handlers look up its present slot at the time of the click.
    connect(card, &KavNotificationCard::tapped, this, [this, card] { onCardTapped(card); });
    connect(card, &KavNotificationCard::closeClicked, this, [this, card] { onCardClosed(card); });
    return card;
}

void NotificationOverlayHost::sync()
{
    const milliseconds now = clock_.steadyNow();
    QList<Slot> next;
    for (const InAppNotification &entry : model_.active()) {
        // A matched slot is taken out of slots_, so what is left after the loop belongs to entries
        // the model has dropped.
        const auto found =
            std::find_if(slots_.begin(), slots_.end(), [&](const Slot &slot) { return slot.serial == entry.serial; });
        Slot slot;
        if (found != slots_.end()) {
            slot = *found;
            slots_.erase(found);
        } else {
            slot = Slot{entry.serial, entry.key, entry.chatJid, takeCard(), now, std::nullopt};
            // Starts invisible, as a reused widget may still hold the opacity of its last card.
            slot.card->setAppearance(0);
            slot.card->show();
            slot.card->raise();
        }
        // A card that counts one more message of its chat keeps its place and says so.
        slot.key = entry.key;
        slot.card->setContent(entry.key, entry.title, entry.body, entry.count);
        // Set once: later syncs of an entry that is still leaving must not restart its fade.
        if (entry.dismissing && !slot.leftAt)
            slot.leftAt = now;
        next.append(slot);
    }
    // Cards the model no longer shows go back to the spares.
    for (const Slot &gone : std::as_const(slots_)) {
        gone.card->hide();
        spare_.append(gone.card);
    }
    slots_ = next;
    // Decided before relayout(), which counts the chip's height only when it is shown.
    chip_->setVisible(slots_.size() > 1 || !model_.queue().isEmpty());
    chip_->raise();
    relayout();
    scheduleFrame();
}

// The two fades are multiplied so that a card dismissed while still coming in leaves from where it
// is, without a jump. Dismissed 100 ms after it entered, it stands at 0.875; 100 ms later the
// entry is complete and the exit factor is 1 - 0.875, giving 0.125.
qreal NotificationOverlayHost::appearance(const Slot &slot) const
{
    if (reduceMotion_)
        return slot.leftAt ? 0 : 1;
    const milliseconds now = clock_.steadyNow();
    const qreal entered = easeOutCubic(qreal((now - slot.enteredAt).count()) / kAnimation.count());
    if (!slot.leftAt)
        return entered;
    return entered * (1 - easeOutCubic(qreal((now - *slot.leftAt).count()) / kAnimation.count()));
}

bool NotificationOverlayHost::animating() const
{
    if (reduceMotion_)
        return false;
    const milliseconds now = clock_.steadyNow();
    return std::any_of(slots_.cbegin(), slots_.cend(), [&](const Slot &slot) {
        return now - slot.enteredAt < kAnimation || (slot.leftAt && now - *slot.leftAt < kAnimation);
    });
}

// Keeps at most one frame pending. A frame lays out before it asks whether to go on, so cards come
// to rest exactly: after a frame at 192 ms, one at 208 ms places them at 1 and starts no other.
void NotificationOverlayHost::scheduleFrame()
{
    if (!animating() || frame_->isPending())
        return;
    frame_->start(kFrame, [this] {
        relayout();
        scheduleFrame();
    });
}

void NotificationOverlayHost::relayout()
{
    if (child_)
        child_->setGeometry(rect());
    // Only the bottom-right corner is in use. The column stands above any buttons that must stay
    // uncovered (a dialog's, the options') where they reach into it.
    const int right = width() - M::kCorner;
    int bottom = height() - M::kCorner;
    if (!slots_.isEmpty()) {
        int column = 0;
        for (const Slot &slot : std::as_const(slots_))
            column += slot.card->cardHeight() + M::kSpacing;
        if (chip_->isVisibleTo(this))
            column += chip_->sizeHint().height();
        const int columnLeft = right - M::kWidth - M::kShadow;
        QList<QRect> keep = KavKeepClear::instance().rectsIn(this);
        // Lowest first: rising above one part may bring the column onto another.
        std::sort(keep.begin(), keep.end(), [](const QRect &a, const QRect &b) { return a.bottom() > b.bottom(); });
        for (const QRect &part : std::as_const(keep)) {
            // Rebuilt for each part from the bottom reached so far. With the bottom at 584 and a
            // column of 200, a part from 540 to 570 overlaps 384 to 584, so the bottom rises to
            // 540 less the spacing and the next part is tested against that.
            const QRect standing(columnLeft, bottom - column, right - columnLeft, column);
            if (part.intersects(standing))
                bottom = std::min(bottom, part.top() - M::kSpacing);
        }
    }
    // Goes from the newest card upwards. The slide offsets only the card at hand, while bottom
    // moves by the full height, so a fading card holds its place and its neighbours stay still. A
    // card 100 px high starts 40 px low and is 5 px low at 0.875.
    for (auto it = slots_.crbegin(); it != slots_.crend(); ++it) {
        KavNotificationCard *card = it->card;
        const int h = card->cardHeight();
        const qreal shown = appearance(*it);
        const int slide = int(std::lround((1 - shown) * kSlideFraction * h));
        card->resize(card->sizeHint());
        card->move(right - M::kWidth - M::kShadow, bottom - h - M::kShadow + slide);
        card->setAppearance(shown);
        bottom -= h + M::kSpacing;
    }
    chip_->resize(chip_->sizeHint());
    chip_->move(right - chip_->width(), bottom - chip_->height());
}

void NotificationOverlayHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

const NotificationOverlayHost::Slot *NotificationOverlayHost::slotOf(const KavNotificationCard *card) const
{
    for (const Slot &slot : slots_)
        if (slot.card == card)
            return &slot;
    return nullptr;
}

void NotificationOverlayHost::onCardTapped(KavNotificationCard *card)
{
    const Slot *slot = slotOf(card);
    if (!slot || slot->leftAt)
        return;
    // Copied first, because dismissing can run sync() through the model's changed signal and
    // replace slots_, which would leave the slot pointer dangling.
    const QString key = slot->key;
    const QString chatJid = slot->chatJid;
    model_.dismiss(key);
    try {
        if (onTap_)
            onTap_(chatJid);
    } catch (const std::exception &error) {
        sorvo::Log::warning(QStringLiteral("[notifications] tap handler failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[notifications] tap handler failed"));
    }
    emit tapped(chatJid);
}

void NotificationOverlayHost::onCardClosed(KavNotificationCard *card)
{
    if (const Slot *slot = slotOf(card))
        model_.dismiss(slot->key);
}

} // namespace varnel::ui

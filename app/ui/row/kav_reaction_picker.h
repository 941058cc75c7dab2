#pragma once
// The reaction picker and the burst. The picker is a card of 36 emoji that opens in the window's
// overlay above the view that asked for it (below when there is no room), kept 8 px inside the
// window; it closes on a pick, on Escape, on a click outside and through its handle, and tells
// its owner once. The burst is seven dots that fly out of where a reaction was added and fade;
// it never takes a click and removes itself after 700 ms. Both run on the animation clock.
// Main thread only.

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel::ui {

class KavRoute;

// The 36 emoji in order, six to a line; the heart with its U+FE0F.
const QStringList &reactionPickerEmoji();
// The card's rectangle for an anchor rectangle in a window of `window` size.
QRect reactionPickerRect(const QRect &anchor, const QSize &window);

class KavReactionPickerHandle {
public:
    explicit KavReactionPickerHandle(KavRoute *route) : route_(route) {}
    // Closes the picker; safe to call more than once.
    void close();
    bool isOpen() const;
    KavRoute *route() const { return route_; }

private:
    QPointer<KavRoute> route_;
};

using ReactionPickCallback = std::function<void(const QString &emoji, const QPoint &globalPos)>;

// Opens the picker against `anchorRect` (in `anchor`'s coordinates) in the overlay of the
// anchor's window. None when the anchor is not shown or the window has no overlay. `onClosed`
// runs once when the picker closes for any reason; `onPick` runs before it closes.
std::shared_ptr<KavReactionPickerHandle> showKavReactionPicker(QWidget *anchor, const QRect &anchorRect,
                                                               const QStringList &myReactions,
                                                               std::function<void()> onClosed,
                                                               ReactionPickCallback onPick);

// One dot of the burst at `elapsedMs`: hidden until its start, then out along its angle.
struct BurstParticle {
    bool visible = false;
    QPointF offset;
    qreal scale = 1;
    qreal opacity = 1;
};
BurstParticle burstParticle(int index, qreal elapsedMs, qreal distance);

// Plays one burst at `globalPos` over the window of `context`; nothing with motion reduced or
// without an overlay. Returns the burst's layer (for tests), or null.
QWidget *showReactionBurst(QWidget *context, const QPoint &globalPos, const QColor &color);

} // namespace varnel::ui

#pragma once
// The reactions under a message bubble: one pill per emoji with its count, highlighted when the
// user is among the reactors, most reactors first, and a small add button at the end. A click
// on a pill toggles the user's reaction; a right click (or long press) asks for the list of who
// reacted; the add button asks for the picker. The row only reports; the message list decides.
//
// ReactionGlyph is the one way a reaction emoji is drawn (pills, picker, details, hover strip):
// the colour emoji font, a bare text heart made the emoji heart. The whole row is one painted
// widget; no widget per pill. Main thread only.

#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include "sorvo/async/clock.h"

#include <QWidget>

#include <functional>
#include <memory>

class QPainter;

namespace varnel::ui {

// The text holds U+2764 (heavy black heart).
bool reactionIsHeart(const QString &emoji);
// A heart without U+FE0F becomes U+2764 U+FE0F; anything else is kept.
QString emojiPresentation(const QString &emoji);
// "You" for "me"; the peer's name in a one-to-one chat; in a group the id, first letter capital.
QString reactionReactorName(const QString &reactorId, bool isGroupChat, UiLanguage language, const QString &peerName);

struct ReactionPillData {
    QString emoji;
    int count = 0;
    bool mine = false;
    QString tooltip;
    friend bool operator==(const ReactionPillData &, const ReactionPillData &) = default;
};
// The pills of a message: emoji with reactors only, most reactors first, ties in stored order.
QList<ReactionPillData> reactionPills(const ChatMessage &message, bool isGroupChat, const QString &peerName,
                                      UiLanguage language);

// Draws `emoji` centred in `box` at `size` px, nudged by `nudge` × size (negative is up).
struct ReactionGlyph {
    static constexpr qreal kDefaultNudge = -0.05;
    static void paint(QPainter &painter, const QRectF &box, const QString &emoji, qreal size,
                      qreal nudge = kDefaultNudge);
};

class KavMessageReactionsRow final : public QWidget {
    Q_OBJECT
public:
    // Emoji and the press position in global coordinates (where a burst starts).
    using ToggleCallback = std::function<void(const QString &emoji, const QPoint &globalPos)>;
    // The add button's rectangle in this widget; the picker anchors on it.
    using PickerCallback = std::function<void(QWidget *anchor, const QRect &anchorRect)>;
    using DetailsCallback = std::function<void(const QString &emoji)>;

    // The long press's timer comes from `clock` (null: the system clock), which outlives the row.
    explicit KavMessageReactionsRow(QWidget *parent = nullptr, sorvo::Clock *clock = nullptr);
    ~KavMessageReactionsRow() override;

    void setReactions(const ChatMessage &message, bool isGroupChat, const QString &peerName, UiLanguage language);
    // The add button shows and answers clicks only while set (hover on the desktop); it keeps
    // its place in the line either way. It fades over 120 ms unless `animate` is false.
    void setShowAdd(bool show, bool animate = true);
    void setOnToggle(ToggleCallback callback) { onToggle_ = std::move(callback); }
    void setOnOpenPicker(PickerCallback callback) { onOpenPicker_ = std::move(callback); }
    void setOnDetails(DetailsCallback callback) { onDetails_ = std::move(callback); }

    const QList<ReactionPillData> &pills() const { return pills_; }
    // Layout at the current width: one rectangle per pill, then the add button.
    QRect pillRect(int index) const;
    QRect addRect() const;
    qreal addOpacity() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QRect> layoutFor(int width) const;
    int pillWidth(const ReactionPillData &pill) const;
    // Index of the pill under the point, pills_.size() for the add button, -1 for none.
    int hitAt(const QPoint &pos) const;
    void relayout();

    QList<ReactionPillData> pills_;
    QList<QRect> rects_;
    bool showAdd_ = false;
    qreal addFrom_ = 0;
    KavAnimation addFade_;
    int hovered_ = -1;
    int pressed_ = -1;
    QPoint pressGlobal_;
    QPoint pressAt_;
    // A press held on a pill opens who reacted, as a right click does; its release toggles nothing.
    std::unique_ptr<sorvo::Timer> longPress_;
    bool longPressed_ = false;
    ToggleCallback onToggle_;
    PickerCallback onOpenPicker_;
    DetailsCallback onDetails_;
};

} // namespace varnel::ui

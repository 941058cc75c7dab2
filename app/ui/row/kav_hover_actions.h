#pragma once
// The action strip of a message row: three quick reactions, "More reactions", Reply, then
// Forward, Copy, Edit and Delete (Delete asks for a second click: the armed button shows a cross
// in the danger look). On a handset layout Reply is followed by More alone, which opens the
// actions sheet. Small (26 px buttons with tooltips) while it fades in over a hovered row, large
// (44 px, no tooltips) once pinned open. A button's fill eases over 200 ms when it changes
// (hover, selection, the armed Delete). The strip only reports which control was used; the row
// decides. One painted widget, no widget per button. Main thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace varnel::ui {

// U+1F44D, the heart U+2764 U+FE0F, U+1F602.
const QStringList &quickReactions();

enum class HoverAction { React, MoreReactions, Reply, More, Forward, Copy, Edit, Delete };

struct KavHoverActionsState {
    bool canCopy = false;
    bool canEdit = false;
    bool canDelete = false;
    bool deleteArmed = false;
    // The row shows several pictures: Delete takes them all.
    bool album = false;
    bool large = false;
    // The handset layout: Reply, then More, and nothing else.
    bool handset = false;
    QStringList myReactions;
    UiLanguage language = UiLanguage::English;
    friend bool operator==(const KavHoverActionsState &, const KavHoverActionsState &) = default;
};

class KavHoverActions final : public QWidget {
    Q_OBJECT
public:
    struct Button {
        HoverAction action;
        QString emoji; // React only
        QString icon;
        QString tooltip;
        QRect rect;
        bool selected = false;
        bool danger = false;
    };

    explicit KavHoverActions(QWidget *parent = nullptr);

    void setState(const KavHoverActionsState &state);
    const KavHoverActionsState &state() const { return state_; }
    const QList<Button> &buttons() const { return buttons_; }
    // The button of `action` (the n-th quick reaction for React); an empty rect when absent.
    QRect buttonRect(HoverAction action, int n = 0) const;
    const Button *button(HoverAction action, int n = 0) const;
    // The fill the button shows now (mid-way while it eases); invalid when absent.
    QColor fillOf(HoverAction action, int n = 0) const;
    // Another row takes the strip: its buttons show their fills at once, as a new strip would.
    void resetFills();

    // Fades in or out over 120 ms (at once without `animate`); hidden once faded out.
    void setShown(bool shown, bool animate = true);
    bool isShownTarget() const { return shownTarget_; }
    qreal opacity() const;

    std::function<void(const QString &emoji, const QPoint &globalPos)> onToggleReaction;
    // The button's rectangle in this widget: the picker anchors on it.
    std::function<void(const QRect &anchor)> onMoreReactions;
    std::function<void()> onReply, onForward, onCopy, onEdit, onDelete;
    // More, on a handset layout only.
    std::function<void()> onMore;
    // The pointer entered or left the strip.
    std::function<void()> onHoverChanged;

    // The keyboard takes the open strip: the first button is marked, Left/Right/Home/End move
    // the mark, Enter or Space use the marked button as a click would, and Escape (or a button
    // that closes the strip) hands the keyboard back through onKeyboardLeave.
    void takeKeyboard();
    bool hasKeyboard() const { return keyboard_; }
    int markedButton() const { return keyboard_ ? hovered_ : -1; }
    std::function<void()> onKeyboardLeave;
    // Gives the keyboard back to the message without closing anything: before a marked button
    // acts, so that an action that moves the keyboard on (Reply, Edit) keeps it where it went.
    std::function<void()> onKeyboardReturn;

    // The strip's own box inside the widget; the rest is room for its shadow.
    QRect boxRect() const;
    static QMargins shadowMargins();

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void markButton(int index);
    void leaveKeyboard();
    enum class Fill { Idle, Hovered, Selected, Danger };
    // One button's fill on its way from the colour it showed to its target.
    struct FillFade {
        QColor from;
        Fill to = Fill::Idle;
        std::unique_ptr<KavAnimation> animation;
    };

    void relayout();
    void setHoveredButton(int index);
    // Points every button's fill at its current target, easing from what it shows now.
    void retargetFills();
    static QString fillKey(const Button &button);
    Fill fillTarget(int index) const;
    static QColor fillColor(Fill fill);
    QColor currentFill(const FillFade &fade) const;
    int hitAt(const QPoint &pos) const;
    void run(const Button &button);

    KavHoverActionsState state_;
    QList<Button> buttons_;
    QRect separator_;
    QSize size_;
    int hovered_ = -1;
    int pressed_ = -1;
    QPoint pressGlobal_;
    bool shownTarget_ = false;
    bool keyboard_ = false;
    qreal fadeFrom_ = 0;
    KavAnimation fade_;
    std::map<QString, FillFade> fills_;
};

} // namespace varnel::ui

#pragma once
// The action strip of a message row: three quick reactions, "More reactions", Reply, then
// Forward, Copy, Edit and Delete (Delete asks for a second click: the armed button shows a cross
// in the danger look). Small (26 px buttons with tooltips) while it fades in over a hovered row,
// large (44 px, no tooltips) once pinned open. The strip only reports which control was used;
// the row decides. One painted widget, no widget per button. Main thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QStringList>
#include <QWidget>

#include <functional>

namespace varnel::ui {

// U+1F44D, the heart U+2764 U+FE0F, U+1F602.
const QStringList &quickReactions();

enum class HoverAction { React, MoreReactions, Reply, Forward, Copy, Edit, Delete };

struct KavHoverActionsState {
    bool canCopy = false;
    bool canEdit = false;
    bool canDelete = false;
    bool deleteArmed = false;
    bool large = false;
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

    // Fades in or out over 120 ms (at once without `animate`); hidden once faded out.
    void setShown(bool shown, bool animate = true);
    bool isShownTarget() const { return shownTarget_; }
    qreal opacity() const;

    std::function<void(const QString &emoji, const QPoint &globalPos)> onToggleReaction;
    // The button's rectangle in this widget: the picker anchors on it.
    std::function<void(const QRect &anchor)> onMoreReactions;
    std::function<void()> onReply, onForward, onCopy, onEdit, onDelete;
    // The pointer entered or left the strip.
    std::function<void()> onHoverChanged;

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

private:
    void relayout();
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
    qreal fadeFrom_ = 0;
    KavAnimation fade_;
};

} // namespace varnel::ui

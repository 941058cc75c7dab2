#pragma once
// The form controls of the options window: 28-px fields, 14-px tick boxes and framed group
// boxes, used by every tab and by the administration tabs.
//
// A control never holds the setting it shows: its owner gives it a value and a change callback,
// and it reports the new value through the callback; the owner stores it and hands the value
// back. Only the text input keeps an editing buffer of its own, so a value that comes back after
// typing leaves the caret where it is.
//
// Inert content (kavSettingsInert) is drawn at 55 % opacity and takes neither pointer nor keys,
// but keeps its place in the focus order. Every text is plain text. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace varnel::ui {

// Makes `widget` and everything inside it, now and later, ignore the pointer (and, with
// `keys`, key presses other than focus moves), or undoes it.
void kavSettingsIgnoreInput(QWidget *widget, bool ignore, bool keys);

// A label over its control, 10 px below.
class KavSettingsField final : public QWidget {
    Q_OBJECT
public:
    KavSettingsField(const QString &label, QWidget *child, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    QLabel *label() const { return label_; }
    QWidget *child() const { return child_; }

private:
    void nameChild(const QString &label);
    QLabel *label_;
    QWidget *child_;
};

// Children in 200-px boxes, left to right, wrapping when the width runs out.
class KavSettingsRow final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsRow(QList<QWidget *> children, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int place(int width, bool apply) const;
    QList<QWidget *> children_;
};

// The frame a select and a text input share: background, border and the focus ring. `enabled`
// and `focused` run from 0 to 1, so a frame can be drawn between two states.
void paintKavSettingsFrame(QPainter &painter, const QRectF &box, qreal enabled, qreal focused);

// The state of such a frame, eased into each change over 120 ms; a frame not on screen takes a
// change at once.
class KavSettingsFrameLook final : public QObject {
    Q_OBJECT
public:
    explicit KavSettingsFrameLook(QWidget *frame);
    void setState(bool enabled, bool focused);
    // 0 (disabled) to 1 (enabled), and 0 to 1 for focused while enabled.
    qreal enabledFraction() const;
    qreal focusFraction() const;
    void paint(QPainter &painter, const QRectF &box) const;

private:
    QWidget *frame_;
    KavAnimation fade_;
    qreal enabledFrom_ = 1, focusFrom_ = 0;
    qreal enabledTo_ = 1, focusTo_ = 0;
};

// A drop-down over (value, label) options; a value missing from the options shows itself.
// Focused, Space or Enter opens the menu with the current value marked; Up and Down move the mark,
// Enter or Space chooses, Escape closes without a choice.
class KavSettingsSelect final : public QWidget {
    Q_OBJECT
public:
    using Options = QList<std::pair<QString, QString>>;
    explicit KavSettingsSelect(QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setOptions(Options options);
    void setEnabledFlag(bool enabled);
    void setOnChanged(std::function<void(const QString &)> onChanged) { onChanged_ = std::move(onChanged); }

    QString value() const { return value_; }
    // The label shown for the value.
    QString shownLabel() const;
    bool isOpen() const { return route_ && route_->isOpen(); }
    bool enabledFlag() const { return enabled_; }
    const KavSettingsFrameLook &look() const { return look_; }
    // The position of the value among the options; -1 when it is missing.
    int currentIndex() const;
    // Opens or closes the menu, as a tap does; a disabled select never opens.
    void toggle();
    // Chooses an option by position, as a tap in the open menu does; closes the menu.
    void choose(int index);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString value_;
    Options options_;
    bool enabled_ = true;
    std::function<void(const QString &)> onChanged_;
    QPointer<KavRoute> route_;
    KavSettingsFrameLook look_{this};
};

// A one-line text input with its own editing buffer.
class KavSettingsTextInput final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsTextInput(int width, QWidget *parent = nullptr);

    // Adopts `value` only when it differs from the buffer, then with the caret at its end.
    void setValue(const QString &value);
    void setEnabledFlag(bool enabled);
    void setObscure(bool obscure);
    void setOnChanged(std::function<void(const QString &)> onChanged) { onChanged_ = std::move(onChanged); }

    QLineEdit *lineEdit() const { return edit_; }
    bool enabledFlag() const { return enabled_; }
    const KavSettingsFrameLook &look() const { return look_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyLook();

    int width_;
    bool enabled_ = true;
    bool obscure_ = false;
    QLineEdit *edit_;
    std::function<void(const QString &)> onChanged_;
    KavSettingsFrameLook look_{this};
};

// A 14-px tick box.
class KavSettingsTick final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavSettingsTick(QWidget *parent = nullptr);
    void setValue(bool value);
    void setEnabledFlag(bool enabled);
    // None: the box does not react.
    void setOnChanged(std::function<void(bool)> onChanged) { onChanged_ = std::move(onChanged); }
    bool value() const { return value_; }
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    std::optional<bool> accessibleChecked() const override { return value_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool value_ = false;
    bool enabled_ = true;
    std::function<void(bool)> onChanged_;
};

// A tick box with its label; the whole row toggles.
class KavSettingsCheck final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavSettingsCheck(const QString &label, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setValue(bool value);
    void setEnabledFlag(bool enabled);
    void setOnChanged(std::function<void(bool)> onChanged) { onChanged_ = std::move(onChanged); }
    bool value() const { return tick_->value(); }
    KavSettingsTick *tick() const { return tick_; }
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    std::optional<bool> accessibleChecked() const override { return value(); }
    QLabel *label() const { return label_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void toggle();
    KavSettingsTick *tick_;
    QLabel *label_;
    bool enabled_ = true;
    std::function<void(bool)> onChanged_;
};

// A radio button with its label: selected when the group's value is its own.
class KavSettingsRadio final : public KavPaintedButton {
    Q_OBJECT
public:
    KavSettingsRadio(const QString &label, QString value, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setGroupValue(const QString &groupValue);
    void setOnChanged(std::function<void(const QString &)> onChanged) { onChanged_ = std::move(onChanged); }
    bool isSelected() const { return groupValue_ == value_; }
    QLabel *label() const { return label_; }
    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    std::optional<bool> accessibleChecked() const override { return isSelected(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString value_;
    QString groupValue_;
    QLabel *label_;
    std::function<void(const QString &)> onChanged_;
};

// Radios stacked 6 px apart, 12 px below the last.
class KavSettingsRadioRow final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsRadioRow(QList<KavSettingsRadio *> radios, QWidget *parent = nullptr);
};

// A classic framed group box with its title on the top border line. Disabled, the whole box is
// at 65 % opacity and its content ignores the pointer, whatever its controls say.
class KavSettingsGroupBox final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsGroupBox(const QString &title, bool danger = false, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setEnabledFlag(bool enabled);
    bool enabledFlag() const { return enabled_; }
    QVBoxLayout *content() const { return content_; }
    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor fill() const;
    QString title_;
    bool danger_;
    bool enabled_ = true;
    QVBoxLayout *content_;
};

// A muted note, at most 420 px wide.
QLabel *makeKavSettingsHint(const QString &text, QWidget *parent = nullptr);

// An underlined link-coloured label that runs `onTap`; only the label itself answers the pointer.
class KavSettingsLink final : public KavPaintedButton {
    Q_OBJECT
public:
    KavSettingsLink(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    QLabel *label() const { return label_; }

protected:
    bool hitButton(const QPoint &pos) const override;
    void paintEvent(QPaintEvent *) override {}

private:
    QLabel *label_;
    std::function<void()> onTap_;
};

// The footer's buttons, also the confirmations' actions: a light glossy one (Cancel) and one on
// the main gradient (OK). At least 88 × 32; a disabled button is drawn faded and does nothing.
class KavSettingsButton final : public KavPaintedButton {
    Q_OBJECT
public:
    enum class Kind { plain, filled, danger };
    KavSettingsButton(const QString &label, Kind kind, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Kind kind_;
};

// Wraps content the window shows but does not act on: 55 % opacity, no pointer, no keys, still
// in the focus order.
QWidget *kavSettingsInert(QWidget *child, QWidget *parent = nullptr);

} // namespace varnel::ui

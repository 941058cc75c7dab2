#pragma once
// The small kit the administration tabs share: the toast host and showKavAdminToast, the
// console's buttons and status badge, the danger box, the hint block, a painted text line, the
// titled box and the tick the tabs draw their lists in, and the failure text of a command.
//
// Everything paints from kav() on every paint, so a theme change shows at once. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"

#include "sorvo/async/clock.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace varnel::ui {

struct KavColors;
class KavAnimation;

// The text a view shows for a failed command: an AdminException's message as it is, another
// exception's what(), or "Command failed".
QString adminFailureText(const std::exception_ptr &failure);

// The line height in pixels of the sans text of `size`.
qreal adminLineHeight(qreal size);

// A colour of the palette, read at paint time.
using KavColorRole = QColor KavColors::*;

// One painted text: a size, a weight, a palette colour (with an opacity), optionally wrapped.
// Plain text only.
class KavAdminText final : public QWidget {
    Q_OBJECT
public:
    KavAdminText(const QString &text, qreal size, int weight, KavColorRole color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return text_; }
    void setColor(KavColorRole color);
    void setWrap(bool wrap);
    void setLineHeight(qreal height);
    void setAlignment(Qt::Alignment alignment);
    void setLetterSpacing(qreal spacing);
    void setMonospace(bool mono);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;
    int lineHeight() const;

    QString text_;
    qreal size_;
    int weight_;
    KavColorRole color_;
    bool wrap_ = false;
    bool mono_ = false;
    qreal lineHeight_ = 0; // 0: the style's own
    qreal letterSpacing_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A console button: the kit's painted button, where "no action" is the disabled state (the
// console draws no separate disabled look, except the icon button's paler glyph).
class KavAdminButtonBase : public KavPaintedButton {
    Q_OBJECT
public:
    using KavPaintedButton::KavPaintedButton;
    void setActive(bool active) { setEnabled(active); }
    bool isActive() const { return isEnabled(); }
};

// The gradient button of the console ("Add user", "Create invite").
class KavAdminPrimaryButton final : public KavAdminButtonBase {
    Q_OBJECT
public:
    explicit KavAdminPrimaryButton(const QString &label, bool fullWidth = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool fullWidth_;
};

class KavAdminOutlineButton final : public KavAdminButtonBase {
    Q_OBJECT
public:
    explicit KavAdminOutlineButton(const QString &label, bool danger = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isDanger() const { return danger_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool danger_;
};

// 28 x 28 with a 14 px glyph and a tooltip.
class KavAdminIconBtn final : public KavAdminButtonBase {
    Q_OBJECT
public:
    KavAdminIconBtn(const QString &icon, const QString &tooltip, bool danger = false, QWidget *parent = nullptr);
    void setIcon(const QString &icon, const QString &tooltip);
    void setGlyph(int size, KavColorRole color);
    QString iconName() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    bool danger_;
    int glyph_;
    KavColorRole glyphColor_ = nullptr; // none: the console's own rule
};

enum class AdminBadge { offline, online, banned };
AdminBadge adminBadgeFor(bool online, bool banned);
QString adminBadgeText(AdminBadge badge, UiLanguage language);
QSize adminBadgeSize(AdminBadge badge, UiLanguage language);
// The status pill (KavAdminStatusBadge's look) at `topLeft`, its text cut to `maxWidth`.
void paintAdminBadge(QPainter &painter, const QPoint &topLeft, AdminBadge badge, UiLanguage language, int maxWidth);

// A tick box (the skip-typing row, the table's ticks).
void paintAdminTick(QPainter &painter, const QRectF &box, bool ticked, bool enabled, bool danger = false);

// A tick and its label (danger colour) as one click target.
class AdminTickRow final : public KavAdminButtonBase {
    Q_OBJECT
public:
    AdminTickRow(const QString &label, QWidget *parent = nullptr);
    void setTicked(bool ticked);
    bool ticked() const { return ticked_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool ticked_ = false;
};

// A titled box on the card colours; content goes in body().
class KavAdminGroupBox final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminGroupBox(const QString &title, bool danger = false, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const { return title_; }
    QVBoxLayout *body() const { return body_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title_;
    bool danger_;
    QVBoxLayout *body_;
};

// A small busy ring, turning on the kit's animation clock.
class KavAdminSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminSpinner(QWidget *parent = nullptr);
    ~KavAdminSpinner() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    KavAnimation *turn_;
};

// The danger box of the server tab: a heading over a description, and the action button.
class KavAdminDangerZone final : public QWidget {
    Q_OBJECT
public:
    KavAdminDangerZone(const QString &title, const QString &heading, const QString &description,
                       const QString &actionLabel, QWidget *parent = nullptr);
    KavAdminOutlineButton *button() const { return button_; }

private:
    KavAdminOutlineButton *button_;
};

// The seven hint lines under the users table.
class KavAdminCommandHints final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminCommandHints(UiLanguage language, QWidget *parent = nullptr);
};

// The error line of a tab: the text in the danger colour, then "Retry".
class KavAdminErrorLine final : public QWidget {
    Q_OBJECT
public:
    KavAdminErrorLine(UiLanguage language, bool retryBelow, QWidget *parent = nullptr);
    void setError(const QString &text); // empty: hidden
    QString error() const;
    QAbstractButton *retry() const { return retry_; }

signals:
    void retryClicked();

private:
    KavAdminText *text_;
    QAbstractButton *retry_;
};

// ---- toasts ------------------------------------------------------------------------------------

// Wraps a body (the options pane's) and shows one toast at a time near its bottom edge: a new
// message replaces the shown one and gets the full 2600 ms; the toast then fades and slides out
// in 220 ms and is removed. Timers run on `clock`; both are cancelled with the host.
class KavAdminToastHost final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminToastHost(QWidget *child = nullptr, sorvo::Clock &clock = sorvo::Clock::system(),
                               QWidget *parent = nullptr);
    ~KavAdminToastHost() override;

    void setChild(QWidget *child);
    QWidget *child() const { return child_; }

    // The nearest host around `widget`, or none.
    static KavAdminToastHost *of(const QWidget *widget);

    void show(const QString &message, bool error);
    // The message while a toast exists (also while it fades out); empty otherwise.
    QString message() const { return message_; }
    bool isError() const { return error_; }
    bool isToastVisible() const { return visible_; }
    QWidget *toast() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Toast;
    void hideToast();
    void removeToast();
    void place();

    QPointer<QWidget> child_;
    sorvo::Clock &clock_;
    Toast *toast_;
    KavAnimation *fade_;
    KavAnimation *slide_;
    std::unique_ptr<sorvo::Timer> hideTimer_;
    std::unique_ptr<sorvo::Timer> removeTimer_;
    QString message_;
    bool error_ = false;
    bool visible_ = false;
};

// Shows a toast through the host around `from`; without one, a 3 s toast on the window's
// overlay, replacing any such toast; without either, nothing.
void showKavAdminToast(const QWidget *from, const QString &message, bool error = false);

} // namespace varnel::ui

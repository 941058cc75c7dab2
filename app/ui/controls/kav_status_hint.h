#pragma once
// Presence texts and x-status icons explain themselves: on the desktop a tip appears once the
// pointer has rested on the element for 350 ms; where there is no hover (touch mode), a tap opens
// a small card next to the element instead.
//
// What the tip and the card show is peer text (a contact's status title and description), so it
// is always laid out as plain text: a status of "<b>x</b>" reads "<b>x</b>", never bold. Qt's own
// tooltips guess rich text, which is why the hint never uses them.

#include "sorvo/async/clock.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/ui_language.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace varnel::ui {

// The touch card's box in window coordinates for an element at `element` (window coordinates) in
// a window of `window` size with `bottomInset` of safe area: at the element's left, kept 8 px
// inside the window, below the element when there is room for it, else above.
QRect statusHintCardGeometry(const QRect &element, const QSize &window, int bottomInset, int cardHeight);

// The tip shown on hover: a plain-text label in its own tool-tip window.
class KavHintTip final : public QLabel {
    Q_OBJECT
public:
    explicit KavHintTip(QWidget *parent = nullptr);
    // Places the tip under the element (above when the screen has no room below).
    void showFor(QWidget *element, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The touch card: the main line and an optional second, smaller line.
class KavStatusHintCard final : public QWidget {
    Q_OBJECT
public:
    KavStatusHintCard(const QString &text, const QString &detail, QWidget *parent = nullptr);
    QLabel *textLabel() const { return text_; }
    QLabel *detailLabel() const { return detail_; }
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *text_;
    QLabel *detail_;
};

class KavStatusHint : public QWidget {
    Q_OBJECT
public:
    // Takes `child` (may be null and set later) as the element that carries the hint.
    explicit KavStatusHint(QWidget *child = nullptr, QWidget *parent = nullptr,
                           sorvo::Clock &clock = sorvo::Clock::system());
    ~KavStatusHint() override;

    void setChild(QWidget *child);
    QWidget *child() const { return child_; }

    void setMessage(const QString &message);
    void setTouchText(const QString &touchText);
    void setDetail(const QString &detail);
    QString message() const { return message_; }
    QString touchText() const { return touchText_; }
    QString detail() const { return detail_; }

    // Without hover a tap opens the card. Off on the desktop.
    void setTouchMode(bool touch) { touchMode_ = touch; }

    // The tip while it shows, for the code that tests what it reads.
    KavHintTip *visibleTip() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showTip();
    void hideTip();

    QWidget *child_ = nullptr;
    QString message_;
    QString touchText_;
    QString detail_;
    bool touchMode_ = false;
    std::unique_ptr<sorvo::Timer> wait_;
    QPointer<KavHintTip> tip_;
};

// Opens the touch card for `element`, with `text` and `detail` (a blank detail shows no second
// line). Nothing happens for an element that has not been laid out. A press outside closes it.
QWidget *showKavStatusHint(QWidget *element, const QString &detail, const QString &text);

// The 16-px x-status icon and birthday cake that follow a contact's name, with their hint. It
// takes no room without an x-status and without the birthday.
class KavXStatusInline final : public KavStatusHint {
    Q_OBJECT
public:
    explicit KavXStatusInline(UiLanguage language, QWidget *parent = nullptr,
                              sorvo::Clock &clock = sorvo::Clock::system());

    void setStatus(const XStatusAsset *asset, bool birthday, const QString &statusText, const QString &description);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList iconPaths() const;

    UiLanguage language_;
    std::optional<XStatusAsset> asset_;
    bool birthday_ = false;
};

} // namespace varnel::ui

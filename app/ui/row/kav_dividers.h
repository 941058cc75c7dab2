#pragma once
// What the message list puts above and behind a row: the day divider over a dotted rule, the
// "New messages" divider between two rules, the search spotlight (full for 1.44 s, gone at 2 s)
// and the edit flash (a quick rise, gone at 420 ms). The highlights run once, from when they are
// made, on the animation clock. Main thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_painting.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QPainter;

namespace varnel::ui {

// Highlight strength 0..1 at linear progress t of the spotlight, and at eased progress t of the
// flash.
qreal searchSpotlightStrength(qreal t);
qreal editFlashStrength(qreal t);

class KavDayDivider final : public QWidget {
    Q_OBJECT
public:
    explicit KavDayDivider(const QString &label = QString(), QWidget *parent = nullptr);
    void setLabel(const QString &label);
    QString label() const { return label_; }
    // Where the label's fill interrupts the rule.
    QRectF labelRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString label_;
};

class KavNewMessagesDivider final : public QWidget {
    Q_OBJECT
public:
    explicit KavNewMessagesDivider(UiLanguage language = UiLanguage::English, QWidget *parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString label_;
};

// Paints an accent fill behind its child (laid out to fill it) while its animation runs.
class KavRowHighlight : public QWidget {
    Q_OBJECT
public:
    qreal strength() const;
    bool isRunning() const { return animation_.isRunning(); }
    QWidget *child() const { return child_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    // The fill has faded out and paints nothing more.
    void ended();

protected:
    KavRowHighlight(QWidget *child, int durationMs, const QEasingCurve &curve, qreal alpha, qreal (*strength)(qreal),
                    QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *child_;
    KavAnimation animation_;
    qreal alpha_;
    qreal (*strengthOf_)(qreal);
};

class KavSearchSpotlight final : public KavRowHighlight {
    Q_OBJECT
public:
    explicit KavSearchSpotlight(QWidget *child, QWidget *parent = nullptr);
};

class KavEditFlash final : public KavRowHighlight {
    Q_OBJECT
public:
    explicit KavEditFlash(QWidget *child, QWidget *parent = nullptr);
};

} // namespace varnel::ui

#pragma once
// A repaint on every frame of the animation clock for a widget that moves for as long as it is
// shown (a spinner, an indeterminate bar). The ticker holds the clock's frames only while the
// widget is visible and motion is not reduced, so a hidden spinner costs nothing and a reduced-
// motion spinner stands still. Paint code reads the phase from the clock's time.

#include <QObject>
#include <QPointer>

class QWidget;

namespace varnel::ui {

class KavAnimationClock;

class KavFrameTicker final : public QObject {
    Q_OBJECT
public:
    // Follows `widget`'s visibility; owned by it.
    explicit KavFrameTicker(QWidget *widget);
    ~KavFrameTicker() override;

    // Where the motion stands: 0..1 through a cycle of `periodMs` on the clock's time.
    static qreal phase(int periodMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hold();
    void release();

    QWidget *widget_;
    QPointer<KavAnimationClock> clock_;
    QMetaObject::Connection tick_;
};

} // namespace varnel::ui

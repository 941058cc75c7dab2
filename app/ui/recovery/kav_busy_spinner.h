#pragma once
// A small indeterminate spinner: an open arc that turns on the kit's animation clock while it is
// shown, and stands still under reduced motion. It holds frames only while visible, so a hidden
// spinner costs nothing.

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

class KavAnimationClock;

class KavBusySpinner final : public QWidget {
    Q_OBJECT
public:
    // `size` and `stroke` in logical pixels; the colour is asked for on every paint so it follows
    // the theme.
    KavBusySpinner(int size, qreal stroke, std::function<QColor()> color, QWidget *parent = nullptr);
    ~KavBusySpinner() override;

    QSize sizeHint() const override { return {size_, size_}; }
    bool isTurning() const { return !clock_.isNull(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void release();

    int size_;
    qreal stroke_;
    std::function<QColor()> color_;
    // The clock whose frames it holds while turning.
    QPointer<KavAnimationClock> clock_;
    QMetaObject::Connection tick_;
};

} // namespace varnel::ui

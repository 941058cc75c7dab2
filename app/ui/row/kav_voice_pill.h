#pragma once
// KavVoicePill: the pill an audio message plays in. The lime play orb (a spinner while the media
// opens, pause while it plays), the waveform's bars with the played part in the accent colour,
// and the total length. The whole pill is one button: a click anywhere (or Enter while it has
// focus) runs the tap callback.
// Painted; GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/row/kav_media_paint.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel::ui {

class KavAnimation;

class KavVoicePill final : public KavPaintedButton {
    Q_OBJECT
public:
    struct Content {
        bool loading = false;
        bool playing = false;
        double progress = 0;
        QString label;
        QList<double> bars;
    };

    explicit KavVoicePill(QWidget *parent = nullptr);
    ~KavVoicePill() override;
    void setContent(const Content &content);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    const Content &content() const { return content_; }

    // The bars drawn in the played colour: progress × n to the nearest bar, within 0 .. n.
    static int filledBars(double progress, int count);
    // A bar's width for the width the bars get: (W − 2n) / n within 0 .. 3.
    static double barWidth(double width, int count);
    // The bars drawn in the played colour now.
    int filledNow() const { return filledBars(content_.progress, int(content_.bars.size())); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal labelWidth() const;

    Content content_;
    // Where the bars stood when the content last changed, for their 100 ms move to the new one.
    QList<double> barsFrom_;
    double progressFrom_ = 0;
    std::unique_ptr<KavAnimation> barsMove_;
    KavMediaSpinner spinner_;
    std::function<void()> onTap_;
};

} // namespace varnel::ui

#pragma once
// KavScrollAnchor: a block inside a message list row that can grow after the row was laid out
// (a link-preview card replacing its placeholder). It holds one child that fills it, measures
// its own height after the frame that follows every size change, and reports growth so the list
// can hold the user's place: the first measurement only records, growth reports (growth, below
// the view), and shrinking reports nothing.
//
// "Below the view": the message lists lay their rows out from the bottom up, so a block whose
// bottom edge is lower than the bottom edge of its scroll area's viewport pushes the visible rows
// up when it grows; growth elsewhere moves nothing on screen. Outside a scroll area the flag is
// false. Measurements run only while the anchor is attached (it has a parent and is not hidden).
// Several size changes within one frame make one measurement. GUI thread only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel::ui {

class KavScrollAnchor final : public QWidget {
    Q_OBJECT
public:
    using OnGrow = std::function<void(qreal growth, bool belowViewport)>;

    explicit KavScrollAnchor(OnGrow onGrow = {}, QWidget *parent = nullptr);

    void setOnGrow(OnGrow onGrow) { onGrow_ = std::move(onGrow); }
    // The block it holds, made a child of the anchor and laid over its whole rect; the previous
    // child is left to its owner (it stays a child of the anchor unless moved or deleted).
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }
    // The height recorded at the last measurement; none before the first.
    std::optional<int> measuredHeight() const { return measured_; }
    // Whether the anchor lies below its scroll area's viewport now.
    bool isBelowViewport() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure();

    OnGrow onGrow_;
    QPointer<QWidget> child_;
    std::optional<int> measured_;
    bool measureQueued_ = false;
};

} // namespace varnel::ui

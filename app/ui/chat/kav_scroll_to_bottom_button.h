#pragma once
// The jump-to-latest button over the message list's bottom-right corner: a round button with a
// chevron that grows in while the list is away from the bottom, and a red count of the messages
// that arrived below the view ("99+" from 100 on).

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_picture_cache.h"

#include <functional>
#include <memory>

namespace varnel::ui {

class KavAnimation;
class MessageListScrollController;

class KavScrollToBottomButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavScrollToBottomButton(MessageListScrollController &controller, std::function<void()> onTap,
                            QWidget *parent = nullptr);
    ~KavScrollToBottomButton() override;

    // 0 hidden .. 1 shown.
    qreal shownValue() const { return value_; }
    bool isShown() const { return target_ > 0; }
    // What the badge reads; empty without one.
    QString badgeText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Only the disc takes the pointer: a press beside it belongs to the list under it.
    bool hitButton(const QPoint &pos) const override;

private:
    void follow(bool show);
    void paintButton(QPainter &p, const QString &badge) const;

    MessageListScrollController &controller_;
    std::function<void()> onTap_;
    std::unique_ptr<KavAnimation> animation_;
    qreal value_ = 0, from_ = 0, target_ = 0;
    KavPictureCache picture_;
};

} // namespace varnel::ui

#pragma once
// The call record in a conversation: a centred pill with the outcome's glyph and label, the
// duration when the call lasted, and the time. A message with a call outcome is drawn as this
// and nothing else: no avatar, head, bubble, actions, reactions or dividers. Main thread only.

#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"

#include <QWidget>

namespace varnel::ui {

struct CallChipOutcome {
    QString icon;
    QString label;
    // Missed, declined, unanswered and busy calls draw their glyph in the danger colour.
    bool negative = false;
    friend bool operator==(const CallChipOutcome &, const CallChipOutcome &) = default;
};
// Any unknown or absent outcome is a call that took place, in its direction.
CallChipOutcome callChipOutcome(UiLanguage language, const std::optional<QString> &outcome,
                                const std::optional<QString> &direction);
// "m:ss": whole minutes without leading zeros, never wrapped into hours; negative counts as 0.
QString callChipDuration(qint64 seconds);

class KavCallChipRow final : public QWidget {
    Q_OBJECT
public:
    explicit KavCallChipRow(QWidget *parent = nullptr);
    void setMessage(const ChatMessage &message, UiLanguage language);

    const CallChipOutcome &outcome() const { return outcome_; }
    // Empty when the call lasted no time.
    QString durationText() const { return duration_; }
    QString timeText() const { return time_; }
    // The pill inside the row's margins.
    QRect pillRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal pillWidth() const;

    CallChipOutcome outcome_;
    QString duration_;
    QString time_;
};

} // namespace varnel::ui

#pragma once
// The feedback guide's text as the card shows it: an optional heading and the steps under it.

#include <QString>
#include <QStringList>

namespace varnel::ui {

struct FeedbackGuideSteps {
    QString heading;
    QStringList steps;
    bool operator==(const FeedbackGuideSteps &) const = default;
};

// Lines are trimmed and blank ones dropped. A leading bullet ("•", "·", "-", "–" or "*", the first
// that matches) is stripped. A line without a bullet is the heading while nothing has been taken
// yet; its final ":" goes. Every other line that still holds text is a step.
FeedbackGuideSteps parseFeedbackGuide(const QString &text);

} // namespace varnel::ui

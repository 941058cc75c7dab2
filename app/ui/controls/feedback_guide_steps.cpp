/*
 * Splits a guide's text into a heading and steps in one pass over its lines: "How to:", "- One",
 * "Two" give the heading "How to" and the steps "One" and "Two".
 */
#include "varnel/ui/controls/feedback_guide_steps.h"

namespace varnel::ui {

FeedbackGuideSteps parseFeedbackGuide(const QString &text)
{
    static const QStringList kBullets{QStringLiteral("•"), QStringLiteral("·"), QStringLiteral("-"),
                                      QStringLiteral("–"), QStringLiteral("*")};
    FeedbackGuideSteps parsed;
    bool headingPossible = true;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        bool bulleted = false;
        for (const QString &bullet : kBullets) {
            if (line.startsWith(bullet)) {
                line = line.mid(bullet.size()).trimmed();
                bulleted = true;
                break;
            }
        }
        // A bullet with no text after it fails both branches and leaves headingPossible set, so a
        // plain line after it can still become the heading.
        if (!bulleted && headingPossible) {
            if (line.endsWith(QLatin1Char(':')))
                line.chop(1);
            parsed.heading = line;
            headingPossible = false;
        } else if (!line.isEmpty()) {
            parsed.steps << line;
            headingPossible = false;
        }
    }
    return parsed;
}

} // namespace varnel::ui

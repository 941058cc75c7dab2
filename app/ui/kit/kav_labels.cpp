/*
 * Builds plain-text labels and binds a widget's text colour to a theme token: kavThemedLabel sets
 * up the label, then kavFollowTextToken colours it at once and again on each colorsChanged.
 */
#include "varnel/ui/kit/kav_labels.h"

#include "varnel/ui/kit/kav_theme.h"

#include <QLabel>

namespace varnel::ui {

void kavFollowTextToken(QWidget *widget, QColor KavColors::*token)
{
    const auto recolour = [widget, token] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, kav().*token);
        palette.setColor(QPalette::Text, kav().*token);
        palette.setColor(QPalette::ButtonText, kav().*token);
        widget->setPalette(palette);
    };
    recolour();
    // `widget` is the context object, so the connection ends with it and the captured pointer is
    // not used afterwards.
    QObject::connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, widget, recolour);
}

QLabel *kavThemedLabel(const QString &text, const KavTextStyle &style, QColor KavColors::*token, QWidget *parent,
                       const KavLabelArgs &args)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (args.wrap) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // An explicit minimum takes the place of the label's own minimum size hint in a layout.
    if (args.heightFromWidth)
        label->setMinimumHeight(1);
    label->setFont(style.font);
    kavFollowTextToken(label, token);
    return label;
}

} // namespace varnel::ui

#pragma once
// Labels of the link views: plain text (never markup, whatever a peer or a file put in it), the
// look's sans at a size and weight, in a palette token that follows theme changes.

#include "varnel/ui/kit/kav_colors.h"

#include <QLabel>

namespace varnel::ui {

using KavColorToken = QColor KavColors::*;

QLabel *makeKavLinkLabel(const QString &text, qreal px, int weight, KavColorToken color, QWidget *parent = nullptr);
// A token colour of the palette, kept through theme changes.
void setKavLinkLabelColor(QLabel *label, KavColorToken color);

} // namespace varnel::ui

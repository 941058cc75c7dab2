#pragma once
// A stock label for plain text in one of the look's styles, its colour taken from a palette
// token whenever the theme moves. Peer text stays plain text. GUI thread only.

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_type.h"

#include <QString>

class QLabel;
class QWidget;

namespace varnel::ui {

struct KavLabelArgs {
    // Wraps at its width, top-left aligned.
    bool wrap = false;
    // Its height follows its width alone: no minimum from the narrowest wrap.
    bool heightFromWidth = false;
};

QLabel *kavThemedLabel(const QString &text, const KavTextStyle &style, QColor KavColors::*token,
                       QWidget *parent = nullptr, const KavLabelArgs &args = {});

// Keeps `widget`'s text colour (WindowText, Text and ButtonText) on `token` as the theme moves.
void kavFollowTextToken(QWidget *widget, QColor KavColors::*token);

} // namespace varnel::ui

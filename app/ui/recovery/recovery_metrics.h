#pragma once
// The sizes of the recovery-phrase dialogs, so no widget of this folder holds a pixel literal of
// its own. Logical pixels; durations in milliseconds.

#include "varnel/ui/kit/kav_type.h"

#include <QtGlobal>

namespace varnel::ui {

struct KavRecoveryDialogMetrics {
    static constexpr qreal kExplanationSize = 13;
    static constexpr qreal kNoteSize = 12;
    static constexpr int kBeforePhrase = 14;
    static constexpr int kBeforeCopy = 6;
    static constexpr int kBeforeWarning = 4;
    static constexpr int kBeforeError = 10;
    // The box around the phrase.
    static constexpr qreal kPhraseRadius = 8;
    static constexpr qreal kPhraseBorder = 1;
    static constexpr int kPhrasePadH = 12;
    static constexpr int kPhrasePadV = 14;
    static constexpr qreal kPhraseSize = 16;
    static constexpr int kPhraseWeight = KavWeight::semibold;
    static constexpr qreal kPhraseLineHeight = 1.5;
    static constexpr qreal kPhraseLetterSpacing = 1.2;
    // The copy button's icon.
    static constexpr int kCopyIcon = 16;
    // The restore field: the typed code in monospace.
    static constexpr qreal kFieldSize = 14;
    static constexpr int kFieldHeight = 40;
    // The confirm button's spinner.
    static constexpr int kSpinnerSize = 16;
    static constexpr qreal kSpinnerStroke = 2;
    static constexpr int kSpinnerTurnMs = 900;
    static constexpr int kSpinnerSweepDegrees = 270;
    // The dialogs' preferred width, their shadow included, inside the frame's bounds.
    static constexpr int kPreferredWidth = 460;
    // The typed code's inset from the field's outline.
    static constexpr int kFieldPadH = 10;
};

} // namespace varnel::ui

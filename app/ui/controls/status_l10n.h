#pragma once
// The presence labels in the three interface languages.

#include "varnel/ui/controls/status_texts.h"
#include "varnel/ui/controls/ui_language.h"

#include <QString>

namespace varnel::ui {

// The label of a standard id; an id outside the table reads as "online".
QString stdStatusLabel(UiLanguage language, const QString &id);
// The label of an x-status id; an id outside the table reads "X-status".
QString xStatusLabel(UiLanguage language, const QString &id);

} // namespace varnel::ui

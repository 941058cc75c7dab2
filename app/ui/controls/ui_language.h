#pragma once
// The language of the inline interface texts. The active localisation picks one by its class:
// Ukrainian, Russian, or English for anything else.

#include <QLocale>
#include <QString>

namespace varnel::ui {

enum class UiLanguage { English, Russian, Ukrainian };

inline UiLanguage uiLanguageFor(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Ukrainian:
        return UiLanguage::Ukrainian;
    case QLocale::Russian:
        return UiLanguage::Russian;
    default:
        return UiLanguage::English;
    }
}

// One text in the three languages, chosen where it is shown.
struct UiText {
    const char *en;
    const char *ru;
    const char *uk;

    QString in(UiLanguage language) const
    {
        switch (language) {
        case UiLanguage::Russian:
            return QString::fromUtf8(ru);
        case UiLanguage::Ukrainian:
            return QString::fromUtf8(uk);
        case UiLanguage::English:
            break;
        }
        return QString::fromUtf8(en);
    }
};

} // namespace varnel::ui

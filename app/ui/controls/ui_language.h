#pragma once
// The language of the inline interface texts. The active localisation picks one by its class:
// Ukrainian, Russian, or English for anything else.

#include <QLocale>
#include <QString>
#include <QtGlobal>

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

// Which form a count takes. English has one and other ("other" is kept as many); Russian and
// Ukrainian have one, few and many: 1, 21, 101 take one; 2-4, 22-24 take few; 0, 5-20, 25-30,
// 111-114 take many.
enum class PluralForm { one, few, many };

inline PluralForm pluralFormFor(UiLanguage language, qint64 count)
{
    const qint64 n = count < 0 ? -count : count;
    if (language == UiLanguage::English)
        return n == 1 ? PluralForm::one : PluralForm::many;
    const qint64 units = n % 10;
    const qint64 tens = n % 100;
    if (units == 1 && tens != 11)
        return PluralForm::one;
    if (units >= 2 && units <= 4 && (tens < 12 || tens > 14))
        return PluralForm::few;
    return PluralForm::many;
}

// A text that shows a count, in each form of each language, "%1" where the count goes:
// UiPlural{{"%1 photo", "%1 photos"}, {"%1 фото", "%1 фото", "%1 фото"}, {...}}.
struct UiPlural {
    struct English {
        const char *one;
        const char *other;
    };
    struct Slavic {
        const char *one;
        const char *few;
        const char *many;
    };
    English en;
    Slavic ru;
    Slavic uk;

    QString in(UiLanguage language, qint64 count) const
    {
        const PluralForm form = pluralFormFor(language, count);
        const char *text = nullptr;
        switch (language) {
        case UiLanguage::Russian:
        case UiLanguage::Ukrainian: {
            const Slavic &forms = language == UiLanguage::Russian ? ru : uk;
            text = form == PluralForm::one ? forms.one : form == PluralForm::few ? forms.few : forms.many;
            break;
        }
        case UiLanguage::English:
            text = form == PluralForm::one ? en.one : en.other;
            break;
        }
        return QString::fromUtf8(text).arg(count);
    }
};

} // namespace varnel::ui

/*
 * Loads the font file once, then makes its family the application font and the substitute for the
 * listed names; later calls return the cached family.
 */
#include "support/ui_test_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace varnel::test {

QString loadTestFont()
{
    static QString family;
    if (!family.isEmpty())
        return family;
    const int id = QFontDatabase::addApplicationFont(VARNEL_TEST_FONT_FILE);
    // A failed load gives id -1, which has no families, so the check below catches it.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        qFatal("cannot load the test font %s", VARNEL_TEST_FONT_FILE);
    family = families.first();
    for (const char *name : {"Tahoma", "Segoe UI", "Inter", "system-ui", "sans-serif"})
        QFont::insertSubstitution(name, family);
    QFont font(family);
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
    return family;
}

} // namespace varnel::test

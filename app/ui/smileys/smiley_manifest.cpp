/*
 * Translates between smiley names, numbers and sprite sheet paths over one constant table. A
 * name's position in the table is its number, and that number is also the sheet's file name, so
 * the lookups agree only while the order stays.
 */
#include "varnel/ui/smileys/smiley_manifest.h"

#include <array>

namespace varnel::ui {

namespace {

// Inserting or moving a name shifts others onto foreign sheets: "smile" stands at 1 and so belongs
// to 1.webp.
constexpr std::array<const char *, kSheetSmileyCount> kSheetNames = {
    "angel",    "smile", "sad",         "wink",        "tongue", "chewgum",   "biggrin", "blush",    "shok",
    "kiss2",    "cray",  "secret",      "aggressive",  "fool",   "beee",      "mosking", "diablo",   "music2",
    "air-kiss", "bad",   "boredom",     "stop",        "kiss3",  "give-rose", "good",    "drinks",   "heart",
    "bomb",     "help",  "new-russian", "wacko2",      "ok",     "mamba",     "sorry",   "clapping", "rofl",
    "pardon",   "nea",   "crazy",       "unknw",       "dance4", "yippee",    "preved",  "bye",      "yes3",
    "acute",    "dash1", "mail1",       "scratch-head"};

} // namespace

std::span<const char *const> sheetSmileyNames()
{
    return kSheetNames;
}

std::optional<SmileyEntry> smileyByName(QStringView name)
{
    for (int i = 0; i < kSheetSmileyCount; ++i) {
        if (name == QLatin1String(kSheetNames[size_t(i)]))
            return SmileyEntry{i, QString::fromLatin1(kSheetNames[size_t(i)])};
    }
    return std::nullopt;
}

std::optional<SmileyEntry> smileyByIndex(int index)
{
    if (index < 0 || index >= kSheetSmileyCount)
        return std::nullopt;
    return SmileyEntry{index, QString::fromLatin1(kSheetNames[size_t(index)])};
}

QString smileyAssetPath(int index)
{
    // The number is not range-checked here; smileyByIndex does that.
    return QStringLiteral("assets/smilyes/sheets/%1.webp").arg(index);
}

} // namespace varnel::ui

#pragma once
// The sheet set: the 49 animated smileys, known by name or by number 0 to 48, and where their
// sprite sheets and the meta file lie among the application's assets.
//
// Asset paths are relative ("assets/smilyes/..."): the program reads them from its embedded
// resources (":/" in front), a test from a folder of its own. The "smilyes" spelling is the
// folder's real name and stays, so stored texts and tokens keep resolving.

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace varnel::ui {

struct SmileyEntry {
    int index = -1;
    QString name;
    friend bool operator==(const SmileyEntry &, const SmileyEntry &) = default;
};

inline constexpr int kSheetSmileyCount = 49;
inline constexpr auto kSmileyMetaPath = "assets/smilyes/sheets/meta.json";

// The 49 names in index order.
std::span<const char *const> sheetSmileyNames();
// The entry of exactly this name (case-sensitive), or none.
std::optional<SmileyEntry> smileyByName(QStringView name);
// The entry of an index 0..48, or none.
std::optional<SmileyEntry> smileyByIndex(int index);
// "assets/smilyes/sheets/" + index + ".webp"
QString smileyAssetPath(int index);

} // namespace varnel::ui

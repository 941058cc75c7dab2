#pragma once
// The character tables of RFC 3454 (appendices A to D), the XMPP node profile's extra
// prohibitions, and the tables of the profiles' fast path for plain ASCII text. The data lives in
// stringprep_tables.cpp, written by generate_tables.py.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvo::stringprep {

// One line of an appendix: a code point or an inclusive range, and what a mapping step
// puts in its place (empty for "mapped to nothing" and for the tables only prohibitions read).
struct TableEntry {
    char32_t low;
    char32_t high;
    std::u16string_view replacement;
};

// In the order of the RFC's appendices; "nodeprep-prohibit" last.
enum class TableId {
    A_1,
    B_1,
    B_2,
    B_3,
    C_1_1,
    C_1_2,
    C_2_1,
    C_2_2,
    C_3,
    C_4,
    C_5,
    C_6,
    C_7,
    C_8,
    C_9,
    D_1,
    D_2,
    NodeprepProhibit,
};

// A table's entries are sorted by low and their ranges never overlap: lookups are binary searches.
struct NamedTable {
    std::string_view key; // "rfc3454-A_1" ... "rfc3454-D_2", "nodeprep-prohibit"
    std::span<const TableEntry> entries;
};

inline constexpr int kTableCount = 18;

// All tables, in TableId order. Constant data: nothing is built at run time.
std::span<const NamedTable> tables();
const NamedTable &table(TableId id);

// Plain ASCII text, which nearly every address is, skips the steps: per profile, what each ASCII
// character alone becomes. That is exact for whole ASCII texts: mapping works per character, NFKC
// leaves ASCII alone, prohibitions look at single characters, and no ASCII character is
// RandALCat, so the bidi rule reduces to a per-character check. A character that stays one ASCII
// character is that character; the others are one of these.
inline constexpr std::int8_t kAsciiProhibited = -1;
inline constexpr std::int8_t kAsciiUnassigned = -2;
inline constexpr std::int8_t kAsciiGeneral = -3; // the steps decide

enum class ProfileId { Saslprep, Nodeprep, Nameprep, Resourceprep };
inline constexpr int kProfileCount = 4;

struct AsciiFastPath {
    std::string_view profile; // "saslprep", "nodeprep", "nameprep", "resourceprep"
    std::array<std::int8_t, 128> result;
};

// In ProfileId order, generated from the profiles' steps with the tables above.
std::span<const AsciiFastPath> asciiFastPaths();
const AsciiFastPath &asciiFastPath(ProfileId id);

} // namespace sorvo::stringprep

#!/usr/bin/python3
"""Writes stringprep_tables.cpp: the RFC 3454 tables (appendices A.1 to D.2), the XMPP
node profile's eight extra prohibitions, and for each of the four profiles the table of its fast
path for plain ASCII text.

Run once with /usr/bin/python3 from this directory; the output is checked in.

The data comes from Python's Unicode 3.2 database (unicodedata.ucd_3_2_0) and its stringprep
module. Each table is laid out entry by entry as the RFC's appendix lists it (some appendices
give adjacent code points one per line, others as ranges), and the result is checked against
what the RFC documents about every table before anything is written.

The stringprep module's B.3 is not the RFC's (it is derived from B.2), so B.3 is rebuilt here
from case folding, and B.2 from B.3 and NFKC the way the RFC's appendix B.2 was produced.
"""

import os
import stringprep
import subprocess
import sys
import unicodedata

UCD32 = unicodedata.ucd_3_2_0
MAX_CODE_POINT = 0x10FFFF


def assigned32(text):
    return all(UCD32.category(ch) != "Cn" for ch in text)


# Unicode 4.0 dropped this folding when it added U+03F9; CaseFolding-3.2.0 (and so B.3) has it.
FOLDING_3_2_EXTRA = {0x03F2: "\u03c3"}


def fold32(ch):
    """Unicode 3.2 full case folding (statuses C and F) of one character."""
    cp = ord(ch)
    if cp in FOLDING_3_2_EXTRA:
        return FOLDING_3_2_EXTRA[cp]
    if not assigned32(ch):
        return ch
    folded = ch.casefold()
    # Later versions added foldings to characters that did not exist in 3.2 (Cherokee, Georgian).
    return folded if assigned32(folded) else ch


def map_b2(ch):
    """RFC 3454 B.2: B.3 closed under NFKC, as the appendix's note describes."""
    folded = fold32(ch)
    once = UCD32.normalize("NFKC", folded)
    twice = UCD32.normalize("NFKC", "".join(fold32(c) for c in once))
    return twice if once != twice else folded


def code_points(predicate):
    return [cp for cp in range(MAX_CODE_POINT + 1) if predicate(chr(cp))]


def as_ranges(points):
    """Maximal runs of consecutive code points."""
    entries = []
    for cp in points:
        if entries and entries[-1][1] == cp - 1:
            entries[-1] = (entries[-1][0], cp, "")
        else:
            entries.append((cp, cp, ""))
    return entries


def as_singles(points, replacement=""):
    return [(cp, cp, replacement) for cp in points]


def as_mapping(function):
    entries = []
    for cp in range(MAX_CODE_POINT + 1):
        if not assigned32(chr(cp)):
            continue
        replacement = function(chr(cp))
        if replacement != chr(cp):
            entries.append((cp, cp, replacement))
    return entries


def as_lines(points, lines):
    """An appendix that mixes ranges and single lines: take its lines as given, after
    checking that they cover exactly the table's code points."""
    covered = [cp for low, high in lines for cp in range(low, high + 1)]
    if covered != points:
        sys.exit("line layout does not cover the table")
    return [(low, high, "") for low, high in lines]


# C.2.2 lists 200C-200D, 2028-2029 and 2060-2063 one code point per line, its other runs as ranges.
C_2_2_LINES = [
    (0x0080, 0x009F), (0x06DD, 0x06DD), (0x070F, 0x070F), (0x180E, 0x180E),
    (0x200C, 0x200C), (0x200D, 0x200D), (0x2028, 0x2028), (0x2029, 0x2029),
    (0x2060, 0x2060), (0x2061, 0x2061), (0x2062, 0x2062), (0x2063, 0x2063),
    (0x206A, 0x206F), (0xFEFF, 0xFEFF), (0xFFF9, 0xFFFC), (0x1D173, 0x1D17A),
]

# RFC 3920 appendix A.5: the characters a node identifier may not hold besides the RFC 3454 ones.
NODEPREP_PROHIBIT = "\"&'/:<>@"


def build():
    s = stringprep
    return [
        ("rfc3454-A_1", as_ranges(code_points(s.in_table_a1))),
        ("rfc3454-B_1", as_singles(code_points(s.in_table_b1))),
        ("rfc3454-B_2", as_mapping(map_b2)),
        ("rfc3454-B_3", as_mapping(fold32)),
        ("rfc3454-C_1_1", as_ranges(code_points(s.in_table_c11))),
        # saslprep maps with C.1.2: every non-ASCII space becomes SPACE.
        ("rfc3454-C_1_2", as_singles(code_points(s.in_table_c12), " ")),
        ("rfc3454-C_2_1", as_ranges(code_points(s.in_table_c21))),
        ("rfc3454-C_2_2", as_lines(code_points(s.in_table_c22), C_2_2_LINES)),
        ("rfc3454-C_3", as_ranges(code_points(s.in_table_c3))),
        ("rfc3454-C_4", as_ranges(code_points(s.in_table_c4))),
        ("rfc3454-C_5", as_ranges(code_points(s.in_table_c5))),
        ("rfc3454-C_6", as_singles(code_points(s.in_table_c6))),
        ("rfc3454-C_7", as_ranges(code_points(s.in_table_c7))),
        ("rfc3454-C_8", as_singles(code_points(s.in_table_c8))),
        ("rfc3454-C_9", as_ranges(code_points(s.in_table_c9))),
        ("rfc3454-D_1", as_ranges(code_points(s.in_table_d1))),
        ("rfc3454-D_2", as_ranges(code_points(s.in_table_d2))),
        ("nodeprep-prohibit", as_singles(sorted(ord(c) for c in NODEPREP_PROHIBIT))),
    ]


def entry(low, high=None, replacement=""):
    return (low, low if high is None else high, replacement)


def text(*cps):
    return "".join(chr(cp) for cp in cps)


# What RFC 3454 (and RFC 3920 A.5) documents of each table: the number of lines,
# and the first and last line.
EXPECTED = {
    "rfc3454-A_1": (396, entry(0x0221), entry(0xE0080, 0xEFFFD)),
    "rfc3454-B_1": (27, entry(0x00AD), entry(0xFEFF)),
    "rfc3454-B_2": (1371, entry(0x0041, 0x0041, "a"), entry(0x1D7BB, 0x1D7BB, text(0x03C3))),
    "rfc3454-B_3": (838, entry(0x0041, 0x0041, "a"), entry(0x10425, 0x10425, text(0x1044D))),
    "rfc3454-C_1_1": (1, entry(0x0020), entry(0x0020)),
    "rfc3454-C_1_2": (17, entry(0x00A0, 0x00A0, " "), entry(0x3000, 0x3000, " ")),
    "rfc3454-C_2_1": (2, entry(0x0000, 0x001F), entry(0x007F)),
    "rfc3454-C_2_2": (16, entry(0x0080, 0x009F), entry(0x1D173, 0x1D17A)),
    "rfc3454-C_3": (3, entry(0xE000, 0xF8FF), entry(0x100000, 0x10FFFD)),
    "rfc3454-C_4": (18, entry(0xFDD0, 0xFDEF), entry(0x10FFFE, 0x10FFFF)),
    "rfc3454-C_5": (1, entry(0xD800, 0xDFFF), entry(0xD800, 0xDFFF)),
    "rfc3454-C_6": (5, entry(0xFFF9), entry(0xFFFD)),
    "rfc3454-C_7": (1, entry(0x2FF0, 0x2FFB), entry(0x2FF0, 0x2FFB)),
    "rfc3454-C_8": (15, entry(0x0340), entry(0x206F)),
    "rfc3454-C_9": (2, entry(0xE0001), entry(0xE0020, 0xE007F)),
    "rfc3454-D_1": (34, entry(0x05BE), entry(0xFE76, 0xFEFC)),
    "rfc3454-D_2": (360, entry(0x0041, 0x005A), entry(0x100000, 0x10FFFD)),
    "nodeprep-prohibit": (8, entry(0x0022), entry(0x0040)),
}


def check(tables):
    problems = []
    by_key = dict(tables)
    for key, entries in tables:
        count, first, last = EXPECTED[key]
        if (len(entries), entries[0], entries[-1]) != (count, first, last):
            problems.append(f"{key}: {len(entries)} entries, {entries[0]!r} .. {entries[-1]!r}")
        for (low, high, _), (next_low, _, _) in zip(entries, entries[1:]):
            if not low <= high < next_low:
                problems.append(f"{key}: unordered or overlapping at U+{low:04X}")
    b2 = {low: rep for low, _, rep in by_key["rfc3454-B_2"]}
    for cp, rep in [(0x00DF, "ss"), (0x0130, text(0x69, 0x307)), (0x2121, "tel"), (0x3371, "hpa"), (0xFB00, "ff")]:
        if b2.get(cp) != rep:
            problems.append(f"B.2 U+{cp:04X} maps to {b2.get(cp)!r}")
    for cp in range(0x10400, 0x10426):
        if b2.get(cp) != chr(cp + 0x28):
            problems.append(f"B.2 U+{cp:04X}")
    for low, _, rep in by_key["rfc3454-B_3"]:
        if b2.get(low) != rep:
            problems.append(f"B.3 U+{low:04X} is not the same in B.2")
    for key in ("rfc3454-B_1", "rfc3454-C_1_2"):
        if not any(low == 0x200B for low, _, _ in by_key[key]):
            problems.append(f"{key} lacks U+200B")
    if [c for c, _, _ in by_key["nodeprep-prohibit"]] != [ord(c) for c in NODEPREP_PROHIBIT]:
        problems.append("nodeprep-prohibit order")
    if problems:
        sys.exit("generated tables disagree with RFC 3454:\n  " + "\n  ".join(problems))


# The profiles' steps, as string_preparation.cpp runs them: ("map" | "prohibit" | "unassigned",
# table) or ("nfkc" | "bidi", None). The bidi step's table names are left out: "bidi" reads C.8,
# D.1 and D.2 itself. In the order of stringprep::ProfileId.
PROHIBIT_COMMON = ["C_2_2", "C_3", "C_4", "C_5", "C_6", "C_7", "C_8", "C_9"]
PROFILES = [
    ("saslprep", [("map", "B_1"), ("map", "C_1_2"), ("nfkc", None)]
     + [("prohibit", t) for t in ["C_1_2", "C_2_1"] + PROHIBIT_COMMON]
     + [("bidi", None), ("unassigned", "A_1")]),
    ("nodeprep", [("map", "B_1"), ("map", "B_2"), ("nfkc", None)]
     + [("prohibit", t) for t in ["C_1_1", "C_1_2", "C_2_1"] + PROHIBIT_COMMON]
     + [("prohibit", "nodeprep-prohibit"), ("bidi", None), ("unassigned", "A_1")]),
    ("nameprep", [("map", "B_1"), ("map", "B_2"), ("nfkc", None)]
     + [("prohibit", t) for t in ["C_1_2"] + PROHIBIT_COMMON]
     + [("bidi", None), ("unassigned", "A_1")]),
    ("resourceprep", [("map", "B_1"), ("nfkc", None)]
     + [("prohibit", t) for t in ["C_1_2", "C_2_1"] + PROHIBIT_COMMON]
     + [("bidi", None), ("unassigned", "A_1")]),
]

ASCII_PROHIBITED = -1
ASCII_UNASSIGNED = -2
ASCII_GENERAL = -3  # the steps decide: the character does not stay one ASCII character


class Refused(Exception):
    pass


def table_key(name):
    return name if name == "nodeprep-prohibit" else "rfc3454-" + name


def lookup(entries, cp):
    for low, high, replacement in entries:
        if low <= cp <= high:
            return replacement
    return None


def run_steps(steps, by_key, text):
    """RFC 3454 on one text, step by step; raises Refused("prohibited" | "unassigned")."""
    def holds(name, ch):
        return lookup(by_key[table_key(name)], ord(ch)) is not None

    for kind, name in steps:
        if kind == "map":
            entries = by_key[table_key(name)]
            text = "".join(r if (r := lookup(entries, ord(ch))) is not None else ch for ch in text)
        elif kind == "nfkc":
            text = UCD32.normalize("NFKC", text)
        elif kind == "prohibit" and any(holds(name, ch) for ch in text):
            raise Refused("prohibited")
        elif kind == "unassigned" and any(holds(name, ch) for ch in text):
            raise Refused("unassigned")
        elif kind == "bidi" and text:
            if any(holds("C_8", ch) for ch in text):
                raise Refused("prohibited")
            if any(holds("D_1", ch) for ch in text):
                if any(holds("D_2", ch) for ch in text) or not (holds("D_1", text[0]) and holds("D_1", text[-1])):
                    raise Refused("prohibited")
    return text


def ascii_fast_paths(tables):
    """For each profile, what every ASCII character alone becomes: itself or another ASCII
    character, or refused. Exact for whole ASCII texts: mapping works per character, NFKC leaves
    ASCII alone, prohibitions look at single characters and no ASCII character is RandALCat.
    Should one ever be, the whole table is left to the steps."""
    by_key = dict(tables)
    out = []
    for profile, steps in PROFILES:
        if any(lookup(by_key["rfc3454-D_1"], c) is not None for c in range(128)):
            out.append((profile, [ASCII_GENERAL] * 128))
            continue
        row = []
        for c in range(128):
            try:
                prepared = run_steps(steps, by_key, chr(c))
                row.append(ord(prepared) if len(prepared) == 1 and ord(prepared) < 0x80 else ASCII_GENERAL)
            except Refused as refusal:
                row.append(ASCII_UNASSIGNED if str(refusal) == "unassigned" else ASCII_PROHIBITED)
        out.append((profile, row))
    return out


def check_fast_paths(fast_paths):
    """What the profiles' RFCs say of a few ASCII characters."""
    rows = dict(fast_paths)
    problems = []
    expected = [
        ("nodeprep", "A", ord("a")), ("nodeprep", "@", ASCII_PROHIBITED), ("nodeprep", " ", ASCII_PROHIBITED),
        ("nodeprep", "\x7f", ASCII_PROHIBITED), ("resourceprep", "A", ord("A")), ("resourceprep", " ", ord(" ")),
        ("resourceprep", "@", ord("@")), ("resourceprep", "\x00", ASCII_PROHIBITED), ("nameprep", "\x00", 0),
        ("nameprep", "Z", ord("z")), ("saslprep", "Z", ord("Z")), ("saslprep", "\x1f", ASCII_PROHIBITED),
    ]
    for profile, ch, value in expected:
        if rows[profile][ord(ch)] != value:
            problems.append(f"{profile} U+{ord(ch):04X}: {rows[profile][ord(ch)]}, not {value}")
    if problems:
        sys.exit("ASCII fast paths disagree with the profiles:\n  " + "\n  ".join(problems))


def utf16_literal(replacement):
    units = replacement.encode("utf-16-le")
    codes = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return 'u"' + "".join(f"\\x{unit:04X}" for unit in codes) + '"'


def cpp_name(key):
    return "k" + "".join(part.capitalize() for part in key.replace("-", "_").split("_"))


def render_fast_paths(fast_paths):
    out = ["// What each ASCII character alone becomes under each profile, in ProfileId order.",
           "constexpr AsciiFastPath kAsciiFastPaths[] = {"]
    for profile, row in fast_paths:
        out.append(f'    {{"{profile}",')
        out.append("     {{")
        for start in range(0, 128, 16):
            out.append("         " + ", ".join(f"{v:>4}" if v < 0 else f"0x{v:02X}" for v in row[start:start + 16]) + ",")
        out.append("     }}},")
    out += ["};", "", "static_assert(std::size(kAsciiFastPaths) == kProfileCount);", ""]
    return out


def render(tables, fast_paths):
    out = [
        "// Generated by generate_tables.py from Python's Unicode 3.2 database; do not edit.",
        "// RFC 3454 appendices A.1 to D.2, one entry per appendix line, RFC 3920 A.5's eight",
        "// extra node prohibitions, and the four profiles' tables for plain ASCII text.",
        "",
        '#include "sorvo/stringprep/stringprep_tables.h"',
        "",
        "#include <iterator>",
        "",
        "namespace sorvo::stringprep {",
        "",
        "namespace {",
        "",
    ]
    for key, entries in tables:
        out.append(f"// {key}: {len(entries)} entries")
        out.append(f"constexpr TableEntry {cpp_name(key)}[] = {{")
        for low, high, replacement in entries:
            out.append(f"    {{0x{low:04X}, 0x{high:04X}, {utf16_literal(replacement)}}},")
        out.append("};")
        out.append("")
    out.append("constexpr NamedTable kTables[] = {")
    for key, _ in tables:
        out.append(f'    {{"{key}", {cpp_name(key)}}},')
    out += [
        "};",
        "",
        "static_assert(std::size(kTables) == kTableCount);",
        "",
    ]
    out += render_fast_paths(fast_paths)
    out += [
        "}  // namespace",
        "",
        "std::span<const NamedTable> tables()",
        "{",
        "    return kTables;",
        "}",
        "",
        "const NamedTable &table(TableId id)",
        "{",
        "    return kTables[static_cast<int>(id)];",
        "}",
        "",
        "std::span<const AsciiFastPath> asciiFastPaths()",
        "{",
        "    return kAsciiFastPaths;",
        "}",
        "",
        "const AsciiFastPath &asciiFastPath(ProfileId id)",
        "{",
        "    return kAsciiFastPaths[static_cast<int>(id)];",
        "}",
        "",
        "}  // namespace sorvo::stringprep",
        "",
    ]
    return "\n".join(out)


def main():
    tables = build()
    check(tables)
    fast_paths = ascii_fast_paths(tables)
    check_fast_paths(fast_paths)
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stringprep_tables.cpp")
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(render(tables, fast_paths))
    # The tree is formatted by .clang-format, generated files included.
    subprocess.run([os.environ.get("CLANG_FORMAT", "clang-format"), "-i", target], check=True)
    print(f"wrote {target}: " + ", ".join(f"{key} {len(entries)}" for key, entries in tables)
          + "; ASCII fast paths of " + ", ".join(profile for profile, _ in fast_paths))


if __name__ == "__main__":
    main()

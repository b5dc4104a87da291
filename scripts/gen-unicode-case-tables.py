#!/usr/bin/python3
"""Writes src/common/text/detail/UnicodeCaseTables.h: the tables unicodeLowerCase
(src/common/text/TextEncodings.cpp) lower-cases with, as Python's str.lower()
does it, from the unicodedata of the Python that runs this script.

    scripts/gen-unicode-case-tables.py | clang-format --assume-filename=x.h \
        > src/common/text/detail/UnicodeCaseTables.h

Tables, each sorted and disjoint:
  CASE_IGNORABLE  Case_Ignorable: general category Mn, Me, Cf, Lm or Sk, or
                  Word_Break MidLetter, MidNumLet or Single_Quote.
  CASED           Cased: Lowercase, Uppercase or general category Lt.
  LOWER           the one-character lower-case mappings, as runs (first, last,
                  delta, step): every step-th code point from first to last maps
                  to itself plus delta.
unicodedata has no Word_Break, Lowercase or Uppercase: Word_Break's three
values are listed below; Lowercase and Uppercase are str.islower() and
str.isupper() of one character (whose tables are those properties). Before it
writes anything the script checks the tables against str.lower() itself: for
every code point c, the sigma of "A" c "\u03a3" is final exactly when c is cased
or case-ignorable, that of " " c "\u03a3" exactly when c is cased and not
case-ignorable, and c.lower() is its mapping (or, for U+0130 alone, "i\u0307").
"""
import sys
import unicodedata

# Word_Break MidLetter, MidNumLet and Single_Quote (WordBreakProperty.txt of
# Unicode 14.0.0).
WORD_BREAK_MID = {
    0x0027,  # Single_Quote
    0x002E, 0x2018, 0x2019, 0x2024, 0xFE52, 0xFF07, 0xFF0E,  # MidNumLet
    0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2027, 0xFE13, 0xFE55, 0xFF1A,  # MidLetter
}
IGNORABLE_CATEGORIES = {"Mn", "Me", "Cf", "Lm", "Sk"}
SPECIAL = {0x0130: "i\u0307"}  # the only mapping longer than one character
SIGMA = "\u03a3"
FINAL = "\u03c2"


def points():
    return (c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)


def ignorable(c):
    return unicodedata.category(chr(c)) in IGNORABLE_CATEGORIES or c in WORD_BREAK_MID


def cased(c):
    ch = chr(c)
    return ch.islower() or ch.isupper() or unicodedata.category(ch) == "Lt"


def final_after(prefix, c):
    return (prefix + chr(c) + SIGMA).lower().endswith(FINAL)


def check(ign, cas, lower):
    bad = []
    for c in points():
        if final_after("A", c) != (c in cas or c in ign):
            bad.append("U+%04X after a cased letter" % c)
        if final_after(" ", c) != (c in cas and c not in ign):
            bad.append("U+%04X alone" % c)
        want = SPECIAL.get(c) or chr(lower.get(c, c))
        if chr(c).lower() != want:
            bad.append("U+%04X maps to %r" % (c, chr(c).lower()))
    if bad:
        sys.exit("the tables are not what str.lower() does: " + ", ".join(bad[:20]))


def ranges(members):
    out = []
    for c in sorted(members):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def runs(mapping):
    out = []  # [first, last, delta, step]
    for c in sorted(mapping):
        delta = mapping[c] - c
        if out:
            first, last, d, step = out[-1]
            if d == delta and (c - last == step or (first == last and c - last in (1, 2))):
                out[-1][1] = c
                out[-1][3] = c - last
                continue
        out.append([c, c, delta, 1])
    return out


def main():
    ign = {c for c in points() if ignorable(c)}
    cas = {c for c in points() if cased(c)}
    lower = {}
    for c in points():
        low = chr(c).lower()
        if c not in SPECIAL and low != chr(c):
            lower[c] = ord(low)
    check(ign, cas, lower)
    w = sys.stdout.write
    w("// UnicodeCaseTables.h - GENERATED, do not edit: the case-ignorable and cased\n")
    w("// code points and the one-character lower-case mappings of str.lower(), from\n")
    w("// Python %s (unicodedata %s), by\n" % (sys.version.split()[0], unicodedata.unidata_version))
    w("//   scripts/gen-unicode-case-tables.py | clang-format --assume-filename=x.h\n")
    w("#pragma once\n\n#include <cstdint>\n\nnamespace TOVIKNS2::detail\n{\n")
    w('inline constexpr const char* UNICODE_CASE_VERSION = "%s";\n\n'
      % unicodedata.unidata_version)
    w("struct CodePointRange\n{\n    std::uint32_t first, last;\n};\n\n")
    w("struct LowerCaseRun\n{\n    std::uint32_t first, last;\n    std::int32_t delta;\n"
      "    std::uint32_t step;\n};\n")
    for name, table in (("CASE_IGNORABLE", ranges(ign)), ("CASED", ranges(cas))):
        w("\ninline constexpr CodePointRange %s[] = {\n" % name)
        for first, last in table:
            w("    {0x%04X, 0x%04X},\n" % (first, last))
        w("};\n")
    w("\ninline constexpr LowerCaseRun LOWER[] = {\n")
    for first, last, delta, step in runs(lower):
        w("    {0x%04X, 0x%04X, %d, %d},\n" % (first, last, delta, step))
    w("};\n}  // namespace TOVIKNS2::detail\n")


if __name__ == "__main__":
    main()

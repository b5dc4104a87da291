// Wildcard.h - a Windows file name wildcard, matched directly against names.
//
// Provides Wildcard: "*" takes any run of bytes (also none), "?" exactly one
// byte, every other byte itself; the whole name must be taken. It is the
// meaning of RegularExpression::convertWin32WildcardExpression's pattern,
// compiled with E_EXTENDED (with E_CASE_INSENSITIVE for E_IGNORE_CASE) and
// matched as the system's processes run it (the C locale: bytes, not
// characters), without the regular expression engine.
//
//   const TOVIKNS2::Wildcard exe("*.EXE", TOVIKNS2::Wildcard::E_IGNORE_CASE);
//   if (exe.matches(name.view())) { ... }
//
// Use RegularExpression for anything but a file name wildcard.
//
// Edge cases, stated once:
// - Letter case is folded for the ASCII letters only (E_IGNORE_CASE): "é"
//   and "É" are different names, as they are to the engine in the C locale.
// - "?" is one byte: a character of two UTF-8 bytes takes "??".
// - "[", "]", "\", "." and the other characters a regular expression treats
//   specially are plain characters: a wildcard has no classes or escapes.
// - The empty name matches no pattern ("*" included); the empty pattern
//   matches no name.
// Errors: a pattern holding a NUL byte throws WildcardException (the
// engine's text ended there, so the old pattern took a different meaning).
// matches() never throws.
// Thread-safety: immutable after construction; any number of threads may
// match with one object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "base/String.h"
#include "text/Export.h"

namespace TOVIKNS2
{
// WildcardException: a pattern Wildcard does not take.
BASE_DECLARE_EXCEPTION(Wildcard);

class TEXT_API Wildcard
{
public:
    enum ELetterCase
    {
        E_MATCH_CASE = 0,
        E_IGNORE_CASE = 1
    };

    // Throws WildcardException when the pattern holds a NUL byte.
    Wildcard(const base::String& pattern, ELetterCase letterCase);

    // matches: the pattern takes the whole name.
    [[nodiscard]] bool matches(std::string_view name) const noexcept;

    const base::String& pattern() const noexcept { return m_pattern; }
    ELetterCase letterCase() const noexcept { return m_case; }

private:
    // A run of the pattern between two stars: literal bytes and "?".
    struct Piece
    {
        std::size_t at;
        std::size_t length;
    };
    bool pieceAt(const Piece& piece, const char* name) const noexcept;

    base::String m_pattern;
    ELetterCase m_case;
    const unsigned char* m_fold;  // the byte each name byte is compared as
    std::string m_folded;         // the pattern with ASCII letters upper-cased (E_IGNORE_CASE)
    std::vector<Piece> m_pieces;
    bool m_leadingStar = false;
    bool m_trailingStar = false;
    bool m_noStar = true;
    std::size_t m_fixedLength = 0;  // the bytes the pieces take together
};
}  // namespace TOVIKNS2

/*
 * Matches a whole name against a wildcard by comparing bytes. The constructor does the one-time
 * work: it folds the pattern through a 256-entry table and cuts it at the stars into pieces.
 * matches() then pins the outer pieces to the ends of the name and searches for the others from
 * left to right, while pieceAt() compares one piece at one position.
 */
#include "text/Wildcard.h"

#include <algorithm>
#include <array>
#include <string>

namespace TOVIKNS2
{
BASE_DEFINE_EXCEPTION(Wildcard);

namespace
{
// The byte a name's byte is compared as: itself, or with the ASCII letters
// upper-cased (what the engine's case folding does in the C locale).
struct FoldTables
{
    std::array<unsigned char, 256> same{};
    std::array<unsigned char, 256> upper{};
    FoldTables()
    {
        // The counter is wider than a byte because an unsigned char would wrap after 255 and the
        // loop would never end.
        for (std::size_t c = 0; c < 256; ++c)
        {
            same[c] = static_cast<unsigned char>(c);
            upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
};

const FoldTables& foldTables()
{
    // Built once, on first use, and kept until the program exits, so the raw pointer each Wildcard
    // holds into it stays valid.
    static const FoldTables tables;
    return tables;
}

const unsigned char* foldTable(Wildcard::ELetterCase letterCase)
{
    return letterCase == Wildcard::E_IGNORE_CASE ? foldTables().upper.data()
                                                 : foldTables().same.data();
}
}  // namespace

Wildcard::Wildcard(const base::String& pattern, ELetterCase letterCase)
    : m_pattern(pattern), m_case(letterCase), m_fold(foldTable(letterCase))
{
    const std::string_view text = pattern.view();
    if (text.find('\0') != std::string_view::npos)
    {
        BASE_THROW(WildcardException,
                   "a file name wildcard cannot hold a NUL byte (the pattern was cut there)");
    }
    m_folded.reserve(text.size());
    for (const char c : text)
    {
        m_folded += static_cast<char>(m_fold[static_cast<unsigned char>(c)]);
    }
    m_noStar = text.find('*') == std::string_view::npos;
    m_leadingStar = !text.empty() && text.front() == '*';
    m_trailingStar = !text.empty() && text.back() == '*';
    if (m_noStar)
    {
        m_pieces.push_back(Piece{0, text.size()});
        m_fixedLength = text.size();
        return;
    }
    for (std::size_t at = 0; at < text.size();)
    {
        // Without a further star the piece runs to the end of the text. The pattern a*b?c* gives
        // {0,1} and {2,3}, so m_fixedLength is 4; neighbouring stars add no empty piece.
        const std::size_t star = std::min(text.find('*', at), text.size());
        if (star > at)
        {
            m_pieces.push_back(Piece{at, star - at});
            m_fixedLength += star - at;
        }
        at = star + 1;
    }
}

// The caller must make sure that piece.length bytes can be read at name. Only the name is folded
// here, since m_folded already is.
bool Wildcard::pieceAt(const Piece& piece, const char* name) const noexcept
{
    const char* p = m_folded.data() + piece.at;
    for (std::size_t i = 0; i < piece.length; ++i)
    {
        if (p[i] != '?' &&
            static_cast<unsigned char>(p[i]) != m_fold[static_cast<unsigned char>(name[i])])
        {
            return false;
        }
    }
    return true;
}

bool Wildcard::matches(std::string_view name) const noexcept
{
    // The length test also keeps the anchored comparisons below inside the name and stops the end
    // pieces from sharing bytes: ab*ba needs 4 bytes, so aba fails here.
    if (name.empty() || name.size() < m_fixedLength)
    {
        return false;
    }
    if (m_noStar)
    {
        return name.size() == m_fixedLength && pieceAt(m_pieces.front(), name.data());
    }
    // The first piece is anchored at the start unless a star leads, the last
    // at the end unless a star trails; each piece between goes to its
    // leftmost place after the one before (an earlier place never leaves
    // less room for the rest).
    std::size_t from = 0;
    std::size_t end = name.size();
    std::size_t first = 0;
    std::size_t last = m_pieces.size();
    // The pattern * has no pieces at all, but it sets both star flags, so front() and back() are
    // not reached for it.
    if (!m_leadingStar)
    {
        if (!pieceAt(m_pieces.front(), name.data()))
        {
            return false;
        }
        from = m_pieces.front().length;
        first = 1;
    }
    if (!m_trailingStar)
    {
        const Piece& tail = m_pieces.back();
        if (end - from < tail.length || !pieceAt(tail, name.data() + end - tail.length))
        {
            return false;
        }
        end -= tail.length;
        --last;
    }
    for (std::size_t i = first; i < last; ++i)
    {
        const Piece& piece = m_pieces[i];
        bool found = false;
        // The bytes of an anchored tail are already taken off end, so a middle piece cannot use
        // them.
        for (; from + piece.length <= end; ++from)
        {
            if (pieceAt(piece, name.data() + from))
            {
                found = true;
                break;
            }
        }
        if (!found)
        {
            return false;
        }
        from += piece.length;
    }
    return true;
}
}  // namespace TOVIKNS2

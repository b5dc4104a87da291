// BoyerMooreSearch.h - boyer_moore_search, a Boyer-Moore search for one
// delimiter in an input stream, reading each byte once.
//
//   TOVIKNS2::boyer_moore_search<char, base::UInt64, base::Int32> s("--xyz", 5);
//   std::vector<char> before;
//   if (s.searchStream(in, before) == decltype(s)::E_FOUND) { ... }
//
// searchStream hands every byte before the delimiter to the output and
// consumes the delimiter; the window never holds more than the pattern's
// length. Bytes of seed are searched first, as if they came before the
// stream's. With maxOutput, a delimiter not found within that many bytes
// gives E_TOO_LONG (the output then holds at most maxOutput bytes); an
// output past RESERVE_ALL_AT bytes reserves maxOutput at once, so it never
// costs much more than maxOutput.
// The stream is read through its buffer; its end sets eof and fail.
// Exceptions of the stream buffer pass through. Thread-safety: const search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <limits>
#include <string_view>
#include <vector>

namespace TOVIKNS2
{
template <class CharT, class SizeT, class IndexT>
class boyer_moore_search
{
public:
    enum EResult
    {
        E_NOT_FOUND,
        E_FOUND,
        E_TOO_LONG
    };

    boyer_moore_search(const CharT* pattern, SizeT length)
        : m_pattern(pattern, pattern + length), m_length(length), m_suffix(length + 1, 0)
    {
        m_pattern.push_back(CharT());
        std::fill(std::begin(m_badChar), std::end(m_badChar), IndexT(-1));
        for (SizeT i = 0; i < m_length; ++i)
        {
            m_badChar[static_cast<unsigned char>(m_pattern[i])] = static_cast<IndexT>(i);
        }
        precompute_suffix_table();
    }

    // The output size from which a bounded output reserves its bound.
    static constexpr std::size_t RESERVE_ALL_AT = std::size_t(1) << 20;

    EResult searchStream(std::istream& in, std::vector<CharT>& out, std::string_view seed = {},
                         std::size_t maxOutput = std::numeric_limits<std::size_t>::max()) const
    {
        out.clear();
        const std::size_t m = static_cast<std::size_t>(m_length);
        if (seed.empty() && in.fail())
        {
            return E_NOT_FOUND;
        }
        std::vector<CharT> window(m);
        std::size_t filled = 0;
        std::size_t seedPos = 0;
        std::streambuf* sb = in.rdbuf();
        for (;;)
        {
            while (filled < m)
            {
                if (seedPos < seed.size())
                {
                    window[filled++] = seed[seedPos++];
                    continue;
                }
                const auto c = in.fail() ? std::char_traits<char>::eof() : sb->sbumpc();
                if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()))
                {
                    in.setstate(std::ios::eofbit | std::ios::failbit);
                    if (out.size() + filled > maxOutput)
                    {
                        return E_TOO_LONG;
                    }
                    out.insert(out.end(), window.begin(), window.begin() + filled);
                    return E_NOT_FOUND;
                }
                window[filled++] = static_cast<CharT>(c);
            }
            std::size_t j = m;
            while (j > 0 && window[j - 1] == m_pattern[j - 1])
            {
                --j;
            }
            if (j == 0)
            {
                return E_FOUND;
            }
            --j;  // the mismatch
            const long long bad =
                static_cast<long long>(j) - m_badChar[static_cast<unsigned char>(window[j])];
            const long long good = m_suffix[j + 1];
            const std::size_t shift =
                std::min(filled, static_cast<std::size_t>(std::max({bad, good, 1LL})));
            if (out.size() + shift > maxOutput)
            {
                return E_TOO_LONG;
            }
            if (out.size() + shift > out.capacity() && out.capacity() >= RESERVE_ALL_AT &&
                maxOutput != std::numeric_limits<std::size_t>::max())
            {
                // A large output takes its whole bound at once: no doubling
                // copy holds an old and a new buffer together (pages become
                // resident only as bytes arrive).
                out.reserve(maxOutput);
            }
            out.insert(out.end(), window.begin(), window.begin() + shift);
            std::copy(window.begin() + shift, window.begin() + filled, window.begin());
            filled -= shift;
        }
    }

private:
    // The strong good-suffix rule.
    void precompute_suffix_table()
    {
        const long long m = static_cast<long long>(m_length);
        std::vector<long long> f(m + 1, 0);
        long long i = m;
        long long j = m + 1;
        f[i] = j;
        while (i > 0)
        {
            while (j <= m && m_pattern[i - 1] != m_pattern[j - 1])
            {
                if (m_suffix[j] == 0)
                {
                    m_suffix[j] = static_cast<IndexT>(j - i);
                }
                j = f[j];
            }
            --i;
            --j;
            f[i] = j;
        }
        j = f[0];
        for (i = 0; i <= m; ++i)
        {
            if (m_suffix[i] == 0)
            {
                m_suffix[i] = static_cast<IndexT>(j);
            }
            if (i == j)
            {
                j = f[j];
            }
        }
    }

    std::vector<CharT> m_pattern;  // the delimiter and a zero byte
    SizeT m_length;
    IndexT m_badChar[256];
    std::vector<IndexT> m_suffix;  // m + 1 entries
};

}  // namespace TOVIKNS2

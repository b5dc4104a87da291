// Format.h - Format, positional message formatting over operator<<.
//
//   base::String s = base::Format("Adding %1 files (%1) to %2", n, dir);
//   BASE_LOG_DEBUG(logger, base::Format("Looking up vendor %<1:x!>", id));
//
// The text is built when the Format is constructed, from up to 9 arguments
// printed with their operator<< into a stream in its default state.
// Placeholders:
//   %1 .. %9       argument N (1-based); a placeholder may repeat or be unused.
//                  Only one digit is read: "%10" is argument 1 then "0".
//   %%             a literal "%" (so "%%1" gives "%1").
//   %<N:spec>      argument N with a stream format spec, read as
//                  [flags][width][.precision][conversion][!]:
//                    flags       '-' left-align, '0' zero-fill, '+' show sign,
//                                '#' show base prefix
//                    width       minimum width
//                    .precision  stream precision (significant digits, or
//                                digits after the point with 'f' / 'e')
//                    conversion  'x' / 'X' hexadecimal (X upper case), 'o'
//                                octal, 'd' decimal, 'f' fixed, 'e' scientific,
//                                'g' general
//                    '!'         Booleans print as "true" / "false"
//                  e.g. "%<1:x!>", "%<3:!>", "%<1:1.3>", "%<1:08X>".
// Values: Int8/UInt8 print as numbers, char as a character, bool as 1 / 0
// (unless '!'), floating values with 6 significant digits and no trailing
// zeros (1.4, 3), Bool as true / false, exceptions and other classes through
// their operator<<.
// Errors never throw: a placeholder naming a missing argument, and a
// malformed "%<...>", are copied to the output as written; a '%' followed by
// anything else is copied as is.
// Thread-safety: a value type.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <ostream>
#include <type_traits>

#include "base/Export.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{
class BASE_API Format
{
public:
    template <class... A>
    explicit Format(const char* fmt, const A&... args)
    {
        static_assert(sizeof...(A) <= 9, "Format takes at most 9 arguments");
        const Arg list[] = {Arg{&args, &put<A>}..., Arg{nullptr, nullptr}};
        build(fmt, list, sizeof...(A));
    }
    template <class... A>
    explicit Format(const String& fmt, const A&... args) : Format(fmt.c_str(), args...)
    {
    }

    const String& toString() const noexcept { return m_text; }
    operator String() const { return m_text; }
    const char* c_str() const noexcept { return m_text.c_str(); }
    std::size_t length() const noexcept { return m_text.length(); }

protected:
    // For subclasses that build their text another way.
    Format() = default;
    void setText(const String& text) { m_text = text; }

private:
    struct Arg
    {
        const void* value;
        void (*print)(std::ostream&, const void*);
    };
    template <class T>
    static void put(std::ostream& os, const void* p)
    {
        const T& v = *static_cast<const T*>(p);
        if constexpr (std::is_same_v<T, signed char>)
            os << static_cast<int>(v);
        else if constexpr (std::is_same_v<T, unsigned char>)
            os << static_cast<unsigned>(v);
        else if constexpr (std::is_array_v<T>)
            os << static_cast<const std::remove_extent_t<T>*>(v);
        else
            os << v;
    }
    void build(const char* fmt, const Arg* args, std::size_t count);

    String m_text;
};

BASE_API std::ostream& operator<<(std::ostream& os, const Format& f);

}  // namespace base

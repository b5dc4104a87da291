// DelayedFormat.h - DelayedFormat, a Format whose text is built later, from
// the values its arguments have at that time.
//
//   bool haveCerts = false;
//   base::DelayedFormat exitDetail("Have certs=%1", haveCerts);
//   ... haveCerts = true; ...
//   exitDetail.toString();     // "Have certs=1": the value now, not at construction
//
// The arguments are held by reference: each must outlive the DelayedFormat
// (a temporary argument is refused at compile time). The format text is
// copied. Placeholders as in Format.h. Thread-safety: as the referenced
// values.
#pragma once

#include <functional>
#include <type_traits>

#include "base/Format.h"
#include "base/String.h"

namespace base
{
class DelayedFormat
{
public:
    template <class... A>
    explicit DelayedFormat(const char* fmt, A&&... args)
    {
        static_assert((std::is_lvalue_reference_v<A> && ...),
                      "DelayedFormat keeps references: pass variables, not temporaries");
        String text(fmt);
        m_build = [text, &args...]() { return Format(text.c_str(), args...).toString(); };
    }

    String toString() const { return m_build ? m_build() : String(); }

private:
    std::function<String()> m_build;
};

}  // namespace base

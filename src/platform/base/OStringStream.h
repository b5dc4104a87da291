// OStringStream.h - OStringStream, a std::ostream that writes into a String.
//
//   base::OStringStream oss(256);
//   oss << "count=" << 3;
//   base::String s = oss.toString();   // "count=3"
//
// The stream starts in the standard default state (decimal, 6 significant
// digits for floating values). Not thread-safe.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>

#include "base/Export.h"
#include "base/String.h"

namespace base
{
class BASE_API OStringStream : public std::ostream
{
public:
    // reserveSize is a hint for the expected length.
    explicit OStringStream(std::size_t reserveSize = 256);
    ~OStringStream() override;
    OStringStream(const OStringStream&) = delete;
    OStringStream& operator=(const OStringStream&) = delete;

    String toString() const;
    // Moves the text out and leaves the stream empty.
    String releaseString();
    std::size_t length() const;
    // Empties the text; formatting flags are kept.
    void reset();

private:
    std::stringbuf m_buf;
};

}  // namespace base

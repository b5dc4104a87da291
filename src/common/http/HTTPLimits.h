// HTTPLimits.h - the bounds a response must keep, set by the caller.
//
//   TOVIKNS2::HTTP::Limits limits;                  // the defaults
//   limits.maxBodyInMemory = 16 * 1024 * 1024;
//   Response r = getPage(request, base::Timeout::relative(60), limits);
//
// maxBodyInMemory bounds every response body the library holds in memory
// (the parts of a multipart reply, a body read from a plain stream), each
// part of a multipart reply counted with PART_OVERHEAD bytes more for what
// holding it costs; maxParts bounds the number of parts of a multipart
// reply; maxContentLength bounds the Content-Length a response may announce
// (a streamed body is not held, but its length is believed by callers). A
// response beyond any of them fails with HTTPException.
// deadline ends the whole exchange (connect, the request, every read of the
// reply, also of a body streamed after getPage returned), where the caller's
// time-out bounds each step alone; a relative one counts from the connect.
// It ends in base::SocketTimeoutException ("...: the exchange's deadline has
// passed").
// Thread-safety: a plain value.
#pragma once

#include <cstddef>

#include "base/Timeout.h"
#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
struct HTTP_API Limits
{
    std::size_t maxBodyInMemory = std::size_t(256) << 20;  // 256 MiB
    std::size_t maxContentLength = std::size_t(1) << 40;   // 1 TiB
    std::size_t maxParts = static_cast<std::size_t>(-1);   // no bound
    base::Timeout deadline = base::Timeout::infinite;
};

// What one held part of a multipart reply costs beyond its bytes (its
// content object, headers and references), counted against maxBodyInMemory.
inline constexpr std::size_t PART_OVERHEAD = 256;

// The content length of a response that announced none.
inline constexpr std::size_t UNKNOWN_LENGTH = static_cast<std::size_t>(-1);
}  // namespace HTTP
}  // namespace TOVIKNS2

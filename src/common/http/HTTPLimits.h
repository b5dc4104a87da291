// HTTPLimits.h - the bounds a response must keep, set by the caller.
//
//   TOVIKNS2::HTTP::Limits limits;                  // the defaults
//   limits.maxBodyInMemory = 16 * 1024 * 1024;
//   Response r = getPage(request, base::Timeout::relative(60), limits);
//
// maxBodyInMemory bounds every response body the library holds in memory
// (the parts of a multipart reply, a body read from a plain stream);
// maxContentLength bounds the Content-Length a response may announce (a
// streamed body is not held, but its length is believed by callers). A
// response beyond either fails with HTTPException.
#pragma once

#include <cstddef>

#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
struct HTTP_API Limits
{
    std::size_t maxBodyInMemory = std::size_t(256) << 20;  // 256 MiB
    std::size_t maxContentLength = std::size_t(1) << 40;   // 1 TiB
};

// The content length of a response that announced none.
inline constexpr std::size_t UNKNOWN_LENGTH = static_cast<std::size_t>(-1);
}  // namespace HTTP
}  // namespace TOVIKNS2

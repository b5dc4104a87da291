// Helpers for the content tests: read a content to its end, recording the
// result of every getData call.
#pragma once

#include <string>
#include <vector>

#include "http/MIMEContent.h"

namespace httptest
{
struct ReadLog
{
    std::string bytes;
    std::vector<long long> results;  // -1 for END_OF_DATA
};

// Reads with getData(n) until END_OF_DATA (at most 10000 calls).
inline ReadLog readAll(const TOVIKNS2::MIME::ContentRef& content, std::size_t n,
                       TOVIKNS2::MIME::ContentStreamStateRef state = {})
{
    if (!state)
    {
        state = content->createInitialStreamState();
    }
    ReadLog log;
    std::vector<char> buf(n + 1);
    for (int i = 0; i < 10000; ++i)
    {
        const std::size_t got = content->getData(buf.data(), n, state);
        if (got == TOVIKNS2::MIME::END_OF_DATA)
        {
            log.results.push_back(-1);
            break;
        }
        log.results.push_back(static_cast<long long>(got));
        log.bytes.append(buf.data(), got);
    }
    return log;
}
}  // namespace httptest

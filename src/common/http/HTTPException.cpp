/*
 * Defines the HTTP exception and recovers the server's status text from an exception's message.
 */
#include "http/HTTPException.h"

#include <string>

namespace TOVIKNS2
{
namespace HTTP
{
BASE_DEFINE_EXCEPTION(HTTP);

base::String statusAnswered(const HTTPException& e)
{
    if (e.getErrorCode() <= 0) return base::String();
    // The message ends with the status line: "... HTTP/1.1 500 Internal Server Error".
    const std::string message = e.getMessage();
    const std::string code = std::to_string(e.getErrorCode());
    // The last occurrence is taken because the status line ends the message. "HTTP/1.1 404 Not
    // Found" with code 404 yields "404 Not Found"; if the code does not follow the version, just
    // "404" is returned.
    const std::size_t version = message.rfind("HTTP/1.");
    if (version != std::string::npos)
    {
        const std::size_t space = message.find(' ', version);
        if (space != std::string::npos && message.compare(space + 1, code.size(), code) == 0)
        {
            base::String answered(message.substr(space + 1));
            answered.trim();
            return answered;
        }
    }
    return base::String(code);
}
}  // namespace HTTP
}  // namespace TOVIKNS2

/*
 * Reports the newest error in the calling thread's OpenSSL queue and then empties the queue, so
 * older entries are discarded and cannot surface in a later call.
 */
#include "tovikcommon/SSLError.h"

#include <openssl/err.h>

namespace TOVIKNS2
{
base::String getLastSSLError() noexcept
{
    try
    {
        const unsigned long code = ERR_peek_last_error();
        if (code == 0)
        {
            return base::String();
        }
        char text[256] = {};
        ERR_error_string_n(code, text, sizeof(text));
        ERR_clear_error();
        return base::String(text);
    }
    catch (...)
    {
        ERR_clear_error();
        return base::String();
    }
}
}  // namespace TOVIKNS2

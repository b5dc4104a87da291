// HTTPException.h - the exception of the HTTP client.
//
// Thrown by the request writer and the response reader. Error code: the
// HTTP status code for an error status ("Error response from http server:
// HTTP/1.1 404 Not Found" has 404), -1 for every other failure. No inner
// exception, sub-class id -1. type() is "HTTPException".
//
// statusAnswered(e): the status the server answered, as its reply said it
// ("500 Internal Server Error"); empty for a failure that is no status.
// Thread-safety: a plain value.
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
BASE_DECLARE_EXCEPTION(HTTP);

HTTP_API base::String statusAnswered(const HTTPException& e);
}  // namespace HTTP
}  // namespace TOVIKNS2

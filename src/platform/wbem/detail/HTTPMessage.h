// detail/HTTPMessage.h - the transport's messages are public now
// (wbem/HTTPMessage.h); this keeps the CIM library's own detail headers
// that name WBEM_HTTP_API building until they include it directly.
#pragma once

#include "wbem/HTTPMessage.h"

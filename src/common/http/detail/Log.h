// Log.h - the log categories of the HTTP library, each built on first use
// under its own lock and released when the library is unloaded.
#pragma once

#include "base/LazyGlobal.h"
#include "base/String.h"

namespace TOVIKNS2
{
namespace HTTPLog
{
// "tovik.common.http.client": getPage; prefix "HTTP Client: ".
extern base::LazyGlobal<base::String, const char*> CLIENT;
// "tovik.common.http.response": response reading; prefix "response: ".
extern base::LazyGlobal<base::String, const char*> RESPONSE;
// "tovik.common.http": transfer decoders; prefix "response: ".
extern base::LazyGlobal<base::String, const char*> DECODER;
// "tovik.common.http.content": the content classes; prefix "HTTP Content: ".
extern base::LazyGlobal<base::String, const char*> CONTENT;
}  // namespace HTTPLog
}  // namespace TOVIKNS2

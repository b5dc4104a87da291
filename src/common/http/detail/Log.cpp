/*
 * Defines the logger category names in one place, so that code such as the content classes can
 * share them by passing the object to a base::Logger.
 */
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace HTTPLog
{
base::LazyGlobal<base::String, const char*> CLIENT =
    BASE_LAZY_GLOBAL_INIT("tovik.common.http.client");
base::LazyGlobal<base::String, const char*> RESPONSE =
    BASE_LAZY_GLOBAL_INIT("tovik.common.http.response");
base::LazyGlobal<base::String, const char*> DECODER = BASE_LAZY_GLOBAL_INIT("tovik.common.http");
base::LazyGlobal<base::String, const char*> CONTENT =
    BASE_LAZY_GLOBAL_INIT("tovik.common.http.content");
}  // namespace HTTPLog
}  // namespace TOVIKNS2

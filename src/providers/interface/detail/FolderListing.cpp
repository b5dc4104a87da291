// The full path of a listed entry (FolderListing.h).
#include "detail/FolderListing.h"

#include "text/OrvaneTextOperations.h"

namespace OrvaneKovo
{
using base::String;

String joinPath(const String& dir, const String& name)
{
    String full = dir;
    full += "/";
    full += name;
    return full.indexOf("//") == String::npos ? full
                                              : TOVIKNS2::removeRedundantSeparators(full, '/');
}
}  // namespace OrvaneKovo

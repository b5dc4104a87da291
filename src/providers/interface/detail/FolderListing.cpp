// The full path of a listed entry (FolderListing.h).
#include "detail/FolderListing.h"

#include "text/OrvaneTextOperations.h"

namespace OrvaneKovo
{
using base::String;

String joinPath(const String& dir, const String& name)
{
    // One allocation of the whole length, and the text returned as built.
    std::string full;
    full.reserve(dir.size() + 1 + name.size());
    full.append(dir.view()).append(1, '/').append(name.view());
    if (full.find("//") == std::string::npos) return String(std::move(full));
    return TOVIKNS2::removeRedundantSeparators(String(std::move(full)), '/');
}
}  // namespace OrvaneKovo

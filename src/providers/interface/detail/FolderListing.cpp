// The full path of a listed entry (FolderListing.h).
#include "detail/FolderListing.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "text/OrvaneTextOperations.h"

namespace OrvaneKovo
{
using base::String;

void joinPathInto(String& out, const String& dir, std::string_view name)
{
    const std::size_t size = dir.size() + 1 + name.size();
    if (out.toStdString().capacity() >= size)
    {
        // Written over what out held, in its own storage.
        if (!out.empty()) out.erase();
        out.concat(dir).concat('/').concat(name);
    }
    else
    {
        // One allocation of the whole length.
        std::string full;
        full.reserve(size);
        full.append(dir.view()).append(1, '/').append(name);
        out = String(std::move(full));
    }
    if (out.toStdString().find("//") != std::string::npos)
    {
        out = TOVIKNS2::removeRedundantSeparators(out, '/');
    }
}

String joinPath(const String& dir, std::string_view name)
{
    String full;
    joinPathInto(full, dir, name);
    return full;
}
}  // namespace OrvaneKovo

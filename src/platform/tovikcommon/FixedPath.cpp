#include "tovikcommon/FixedPath.h"

#include <string>

#include "wbem/detail/LocalPaths.h"

namespace TOVIKNS2
{
namespace
{
// The root folder without its trailing '/', or "" when none is set. The
// environment is read by the CIM library's root-prefix function, the one
// place that knows the variable's rules, which the object manager (that does
// not link this library) uses too.
std::string rootText()
{
    std::string root = wbem::detail::rootPrefixedPath("/");
    root.pop_back();
    return root;
}
}  // namespace

base::String fixedPathRoot() { return base::String(rootText().c_str()); }

base::String fixedPath(const base::String& path)
{
    const std::string root = rootText();
    if (root.empty() || path.length() == 0 || path.c_str()[0] != '/')
    {
        return path;
    }
    std::string placed = root;
    placed.append(path.c_str(), path.length());
    return base::String(placed.c_str());
}

base::String unfixedPath(const base::String& path)
{
    const std::string root = rootText();
    const std::string text(path.c_str(), path.length());
    if (root.empty() || text.compare(0, root.size(), root) != 0)
    {
        return path;
    }
    if (text.size() == root.size())
    {
        return base::String("/");
    }
    if (text[root.size()] != '/')
    {
        return path;
    }
    return base::String(text.substr(root.size()).c_str());
}
}  // namespace TOVIKNS2

#include "tovikcommon/FixedPath.h"

#include <cstdlib>
#include <string>

namespace TOVIKNS2
{
namespace
{
std::string rootText()
{
    const char* value = std::getenv(FIXED_PATH_ROOT_VARIABLE);
    if (value == nullptr)
    {
        return std::string();
    }
    std::string root(value);
    while (!root.empty() && root.back() == '/')
    {
        root.pop_back();
    }
    return root;
}
}  // namespace

base::String fixedPathRoot()
{
    return base::String(rootText().c_str());
}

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

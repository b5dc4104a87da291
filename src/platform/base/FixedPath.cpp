/*
 * Maps absolute paths into one of two root folders named by environment variables, and back again.
 * fixedPath asks fixedPathRoot for the root, which isSystemPath selects, and puts it in front;
 * unfixedPath compares a path with both roots and cuts one off. Both directions get their roots
 * from rootOf, so they agree on how a value is trimmed.
 */
#include "base/FixedPath.h"

#include <cstdlib>
#include <string>

namespace base
{
namespace
{
// The value of a root variable without trailing slashes; "" when unset,
// empty or "/".
std::string rootOf(const char* variable)
{
    const char* value = std::getenv(variable);
    std::string root = value == nullptr ? std::string() : std::string(value);
    while (!root.empty() && root.back() == '/')
    {
        root.pop_back();
    }
    return root;
}

bool isBelow(const std::string& path, const std::string& folder)
{
    // The character after the prefix must end the path or be a slash: "/opt/brindle2" matches the
    // 12 characters of "/opt/brindle" but has '2' at index 12, so it is not below it.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The length of root when path lies in it (root itself included); 0 if not.
std::size_t placedIn(const std::string& path, const std::string& root)
{
    return !root.empty() && isBelow(path, root) ? root.size() : 0;
}
}  // namespace

bool isSystemPath(const String& path)
{
    for (const char* folder : SYSTEM_FOLDERS)
    {
        if (isBelow(path.toStdString(), folder))
        {
            return true;
        }
    }
    return false;
}

String fixedPathRoot(const String& path)
{
    if (path.length() == 0 || path.c_str()[0] != '/')
    {
        return String();
    }
    return String(rootOf(isSystemPath(path) ? SYSTEM_ROOT_VARIABLE : HOST_ROOT_VARIABLE));
}

String fixedPath(const String& path)
{
    const String root = fixedPathRoot(path);
    if (root.length() == 0)
    {
        return path;
    }
    // The root has no trailing slash and path starts with one, so plain joining gives exactly one
    // slash between them.
    return String(root.toStdString() + path.toStdString());
}

String unfixedPath(const String& path)
{
    const std::string& text = path.toStdString();
    const std::size_t system = placedIn(text, rootOf(SYSTEM_ROOT_VARIABLE));
    const std::size_t host = placedIn(text, rootOf(HOST_ROOT_VARIABLE));
    // With roots "/tmp/sys" and "/tmp", "/tmp/sys/etc/x" matches both with lengths 8 and 4;
    // cutting 8 gives "/etc/x", while 4 would leave "/sys/etc/x".
    const std::size_t cut = system > host ? system : host;
    if (cut == 0)
    {
        return path;
    }
    // Here substr would give an empty text, but the root itself stands for "/".
    if (cut == text.size())
    {
        return String("/");
    }
    return String(text.substr(cut));
}
}  // namespace base

// FolderText.h - comparing folder paths as texts, component by component.
//
// Provides dropOneSlash, sameFolder and within (pathIsWithin of FileMatchRule.h
// without a copy of either text), which the rules and the walk use on the
// paths they hold. Used by the file search's files only.
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace OrvaneKovo::filesearch::detail
{

// One trailing "/" dropped ("/" itself gives "").
inline std::string_view dropOneSlash(std::string_view text)
{
    return !text.empty() && text.back() == '/' ? text.substr(0, text.size() - 1) : text;
}

// Whether two folder texts name one folder, one trailing "/" of each ignored.
inline bool sameFolder(std::string_view a, std::string_view b)
{
    return dropOneSlash(a) == dropOneSlash(b);
}

// pathIsWithin without a copy of either text.
inline bool within(std::string_view path, std::string_view root)
{
    const std::string_view r = dropOneSlash(root);
    const std::string_view p = dropOneSlash(path);
    if (r.empty())
    {
        return true;  // the root folder holds everything
    }
    if (p.compare(0, r.size(), r) != 0)
    {
        return false;
    }
    return p.size() == r.size() || p[r.size()] == '/';
}

}  // namespace OrvaneKovo::filesearch::detail

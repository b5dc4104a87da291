// NameSpaceName.cpp - see NameSpaceName.h.
#include "cimom/NameSpaceName.h"

#include <string>

namespace wbem
{

// Copies the name in one pass, dropping a slash that starts the output or follows another, so at
// most one is left to trim.
base::String normalizeNameSpace(const base::String& ns)
{
    std::string out;
    out.reserve(ns.length());
    for (char c : ns.view())
    {
        if (c == '\\') c = '/';
        if (c == '/' && (out.empty() || out.back() == '/')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    return base::String(out);
}

}  // namespace wbem

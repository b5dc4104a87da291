// detail/XMLNodeImpl.h - the element behind an XMLNode handle (private).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wbem/XMLNode.h"

namespace wbem
{

struct XMLNode::Impl
{
    base::String name;
    std::vector<XMLAttribute> attrs;
    base::String text;
    std::shared_ptr<Impl> firstChild;
    Impl* lastChild = nullptr;
    std::shared_ptr<Impl> next;
    bool linked = false;  // is some element's child

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Releases long sibling chains without deep recursion.
    ~Impl()
    {
        std::shared_ptr<Impl> n = std::move(firstChild);
        while (n && n.use_count() == 1)
        {
            std::shared_ptr<Impl> nx = std::move(n->next);
            n = std::move(nx);
        }
    }
    void append(std::shared_ptr<Impl> child)
    {
        child->linked = true;
        Impl* raw = child.get();
        if (lastChild)
            lastChild->next = std::move(child);
        else
            firstChild = std::move(child);
        lastChild = raw;
    }
};

}  // namespace wbem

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
    // Releases the elements below without recursion, however deep or long
    // the tree: each element this one alone holds gives up its children and
    // its next sibling before it goes.
    ~Impl()
    {
        if (!firstChild) return;
        std::vector<std::shared_ptr<Impl>> pending;
        pending.push_back(std::move(firstChild));
        while (!pending.empty())
        {
            std::shared_ptr<Impl> n = std::move(pending.back());
            pending.pop_back();
            if (n.use_count() != 1) continue;  // freed with its other holders
            if (n->firstChild) pending.push_back(std::move(n->firstChild));
            if (n->next) pending.push_back(std::move(n->next));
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

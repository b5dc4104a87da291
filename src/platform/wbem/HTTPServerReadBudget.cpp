// HTTPServerReadBudget.cpp - the HTTP server's read budget: a connection
// whose request does not fit stalls and resumes once it does; see HTTPServer.h.
#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

void HTTPServer::Impl::stall(const ConnectionRef& c, std::size_t target)
{
    if (target > c->budget->mostFor(c->budgetClass))
    {
        const std::string why =
            "the request needs " + std::to_string(target) + " bytes held at once, more than the " +
            std::to_string(c->budget->mostFor(c->budgetClass)) + " its caller may hold";
        logRefusal(Refusal::malformed, c->peer.isUnix, "bad request from " + c->who() + ": " + why);
        refuse(c, plainFault(413, why, o.badRequestHeaders));
        return;
    }
    c->stallTarget = target;
    if (c->stalled) return;
    c->stalled = true;
    ++stalledCount;
    engine->removeSelectableObject(c->fd);
    stalled.push_back(c);
}

void HTTPServer::Impl::unstall(const ConnectionRef& c)
{
    if (!c->stalled) return;
    c->stalled = false;
    --stalledCount;
    std::erase(stalled, c);
    engine->addSelectableObject(c->fd, selected);
}

void HTTPServer::Impl::resumeStalled()
{
    if (stalled.empty()) return;
    std::vector<ConnectionRef> now;
    now.swap(stalled);
    for (const ConnectionRef& c : now)
    {
        if (!c->stalled) continue;  // gone meanwhile
        if (!c->charge(c->stallTarget))
        {
            stalled.push_back(c);
            continue;
        }
        c->stalled = false;
        --stalledCount;
        engine->addSelectableObject(c->fd, selected);
        process(c);  // what its read waited for (a "100 Continue") goes on
    }
}

}  // namespace wbem

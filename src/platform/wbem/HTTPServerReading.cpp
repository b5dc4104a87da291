// HTTPServerReading.cpp - the HTTP server's reading of requests in its
// event loop, and their deadlines; see HTTPServer.h.
#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

void HTTPServer::Impl::readFrom(const ConnectionRef& c)
{
    if (c->closing) return drain(c);
    char buf[65536];
    // Until its head is admitted, a request is read no further than the
    // header limit allows: a refused one costs no more than that.
    std::size_t want = sizeof buf;
    if (!c->headAdmitted)
    {
        const std::size_t held = c->reader.buffered();
        const std::size_t max = o.limits.maxHeaderBytes;
        want = std::min(want, held < max ? max + 1 - held : std::size_t{1});
    }
    // A body of known length holds its budget already (see process) and
    // is read no further than its end; other bytes are held before they
    // are read.
    if (const std::size_t toCome = c->reader.bodyToCome(); toCome > 0)
        want = std::min(want, toCome);
    const std::size_t target = c->reader.held() + want;
    if (!c->charge(target)) return stall(c, target);
    int n = 0;
    try
    {
        n = c->io->read(buf, want);
    }
    catch (const base::SocketTimeoutException&)
    {
        return;  // nothing after all
    }
    catch (const base::SocketException& e)
    {
        BASE_LOG_DEBUG(logger, "connection from " + c->who() + " failed: " + e.what());
        unwatch(c);
        return;
    }
    if (n <= 0)
    {
        if (c->reader.hasPartialRequest())
            BASE_LOG_DEBUG(logger, "connection from " + c->who() + " closed inside a request");
        unwatch(c);
        return;
    }
    if (!c->inRequest)
    {
        c->inRequest = true;
        c->requestStart = base::systemClock().monotonic();
        noteDeadline(c->requestStart + std::min(o.headerTimeout, o.requestTimeout));
    }
    c->reader.append(buf, static_cast<std::size_t>(n));
    // What was held for a read that brought less goes back.
    c->keepOnly(c->reader.held() + c->reader.bodyToCome());
    process(c);
}

void HTTPServer::Impl::drain(const ConnectionRef& c)
{
    char buf[65536];
    int n = 0;
    try
    {
        n = c->io->read(buf, sizeof buf);
    }
    catch (const base::SocketTimeoutException&)
    {
        return;
    }
    catch (const base::SocketException&)
    {
        unwatch(c);
        return;
    }
    c->drained += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0 || c->drained > kMaxDrainBytes) unwatch(c);
}

void HTTPServer::Impl::process(const ConnectionRef& c)
{
    HTTPRequest rq;
    bool whole = false;
    try
    {
        whole = c->reader.next(rq);
    }
    catch (const HTTPException& e)
    {
        logRefusal(Refusal::malformed, c->peer.isUnix,
                   "bad request from " + c->who() + ": " + e.what());
        refuse(c, plainFault(e.getErrorCode(), e.what(), o.badRequestHeaders));
        return;
    }
    if (!c->headAdmitted)
    {
        // Its head is complete: admitted or refused before the body is read.
        const HTTPRequest* head = c->reader.pendingHead();
        HTTPResponse refusal;
        if (whole || head != nullptr)
        {
            if (whole ? !admittedWhole(*c, rq, refusal) : !admitted(*c, *head, refusal))
                return refuse(c, std::move(refusal));
            c->headAdmitted = true;
        }
    }
    if (!whole)
    {
        if (!c->reader.hasPartialRequest()) c->inRequest = false;
        // An admitted body of known length takes its whole length of the
        // read budget before any more of it is read (or asked for).
        if (const std::size_t toCome = c->reader.bodyToCome(); c->headAdmitted && toCome > 0)
        {
            const std::size_t target = c->reader.held() + toCome;
            if (!c->charge(target)) return stall(c, target);
        }
        if (c->reader.takeContinue())
        {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            try
            {
                c->io->write(kContinue, sizeof kContinue - 1);
            }
            catch (const base::SocketException&)
            {
                unwatch(c);
            }
        }
        return;
    }
    unwatch(c);
    c->inRequest = false;
    c->headAdmitted = false;  // the next request's head is asked about again
    if (!queueWork(c->peer, base::RunnableRef(new Job(shared_from_this(), c, std::move(rq)))))
        BASE_LOG_DEBUG(logger,
                       "the server is stopping; a request from " + c->who() + " is dropped");
}

void HTTPServer::Impl::takeReturned()
{
    std::vector<ConnectionRef> back;
    {
        std::lock_guard<std::mutex> lock(mutex);
        back.swap(returned);
    }
    for (const ConnectionRef& c : back)
    {
        watch(c);
        if (c->refusal)
        {
            // A worker found the next request refused: answered from here.
            HTTPResponse r = std::move(*c->refusal);
            c->refusal.reset();
            refuse(c, std::move(r));
        }
        else if (c->reader.hasPartialRequest())
        {
            // Pipelined bytes that came with the previous request.
            c->inRequest = true;
            c->requestStart = base::systemClock().monotonic();
            process(c);
        }
    }
}

Clock::time_point HTTPServer::Impl::expire()
{
    const Clock::time_point now = base::systemClock().monotonic();
    Clock::time_point next = Clock::time_point::max();
    std::vector<std::pair<ConnectionRef, const char*>> late;
    for (const auto& [fd, c] : waiting)
    {
        Clock::time_point due;
        const char* why = nullptr;
        if (c->closing)
        {
            due = c->closeBy;
        }
        else if (c->inRequest && !c->reader.headComplete())
        {
            due = std::min(c->requestStart + o.headerTimeout, c->requestStart + o.requestTimeout);
            why = "its header block did not arrive in time";
        }
        else if (c->inRequest)
        {
            due = c->requestStart + o.requestTimeout;
            why = "its body did not arrive in time";
        }
        else
        {
            due = c->idleSince + o.keepAliveTimeout;
        }
        if (due <= now)
            late.emplace_back(c, why);
        else
            next = std::min(next, due);
    }
    for (const auto& [c, why] : late)
    {
        if (why == nullptr)
        {
            unwatch(c);
            continue;
        }
        logRefusal(Refusal::timedOut, c->peer.isUnix,
                   "request from " + c->who() + " timed out: " + why);
        refuse(c, plainFault(408, std::string("request timed out: ") + why, o.badRequestHeaders));
        if (c->closing) next = std::min(next, c->closeBy);
    }
    return next;
}

}  // namespace wbem

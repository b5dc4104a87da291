// HTTPServerWorkers.cpp - the HTTP server's workers: their queues, and a
// request answered through the responder; see HTTPServer.h.
#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

bool HTTPServer::Impl::queueWork(const PeerInfo& peer, base::RunnableRef job)
{
    if (!peer.isUnix) return tcpPool->addWork(job);
    if (!reserving) return unixPool->addWork(job);
    {
        std::lock_guard<std::mutex> lock(turnMutex);
        (o.reservedFor(peer) ? reservedQueue : otherQueue).push_back(std::move(job));
    }
    return unixPool->addWork(base::RunnableRef(new Turn(shared_from_this())));
}

void HTTPServer::Impl::takeTurns()
{
    const std::size_t othersAtMost = std::max<std::size_t>(1, o.unixWorkers);
    for (;;)
    {
        base::RunnableRef job;
        bool other = false;
        {
            std::lock_guard<std::mutex> lock(turnMutex);
            if (stopping) return;
            if (!reservedQueue.empty())
            {
                job = std::move(reservedQueue.front());
                reservedQueue.pop_front();
            }
            else if (!otherQueue.empty() && othersRunning < othersAtMost)
            {
                job = std::move(otherQueue.front());
                otherQueue.pop_front();
                ++othersRunning;
                other = true;
            }
            else
            {
                return;  // a worker that ends one of the others takes the next
            }
        }
        struct Done
        {
            Impl& s;
            bool other;
            ~Done()
            {
                if (!other) return;
                std::lock_guard<std::mutex> lock(s.turnMutex);
                --s.othersRunning;
            }
        } done{*this, other};
        job->run();
    }
}

void HTTPServer::Impl::serve(const ConnectionRef& c, HTTPRequest& first)
{
    HTTPRequest next;
    for (HTTPRequest* rq = &first;; rq = &next)
    {
        // A unix socket peer that closed its connection while its request
        // waited for a worker: nobody reads the answer, and its worker and
        // place are free at once. (Its request may have been sent whole with
        // a half-close; only a connection closed both ways is dropped.)
        if (c->peer.isUnix)
        {
            pollfd p{c->fd, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return;
        }
        const bool more = answer(c, *rq);
        c->giveBack();      // the handler is done with the body
        if (!more) return;  // the connection ends
        // A client that sends its next request right away (a loop of calls on
        // one connection) is served here, without a round through the event
        // loop; one that pauses or sends it in pieces goes back to the loop
        // and its deadlines.
        if (!takeNextRequest(c, next)) break;
        HTTPResponse refusal;
        if (!c->headAdmitted && !admittedWhole(*c, next, refusal))
        {
            c->refusal = std::move(refusal);  // the loop answers it and closes
            break;
        }
        c->headAdmitted = false;
    }
    finished(c, true);
}

bool HTTPServer::Impl::answer(const ConnectionRef& c, HTTPRequest& rq)
{
    c->setTimeouts(seconds(o.writeTimeout), seconds(o.writeTimeout));
    Responder out(*c, rq.version == "HTTP/1.1");
    try
    {
        if (stopping) return false;
        handler(rq, c->peer, out);
        if (out.streaming()) out.finish(HTTPHeaders());
    }
    catch (const std::exception& e)
    {
        BASE_LOG_ERROR(logger, std::string("request handler failed: ") + e.what());
        out.closeAfter();
    }
    if (!out.answered() && out.discard())
    {
        HTTPResponse failed;
        failed.status = 500;
        failed.closeConnection = true;
        try
        {
            out.send(std::move(failed));
        }
        catch (const HTTPException&)
        {
        }
    }
    return keepAlive(rq) && out.usable() && !stopping;
}

bool HTTPServer::Impl::takeNextRequest(const ConnectionRef& c, HTTPRequest& rq)
{
    static constexpr double kFollowUpSeconds = 0.002;
    try
    {
        if (!c->reader.hasPartialRequest())
        {
            const base::Timeout wait = base::Timeout::relative(kFollowUpSeconds);
            const bool ready = c->unixSocket ? c->unixSocket->waitForInput(wait)
                                             : c->tcpSocket->waitForInput(wait);
            if (!ready) return false;
            char buf[65536];
            c->setTimeouts(0, seconds(o.writeTimeout));
            const int n = c->io->read(buf, sizeof buf);
            if (n <= 0) return false;  // closed: the loop sees the end and drops it
            c->reader.append(buf, static_cast<std::size_t>(n));
        }
        return c->reader.next(rq);
    }
    catch (const base::SocketException&)
    {
        return false;  // the loop reads again and sees what it is
    }
    catch (const HTTPException&)
    {
        return false;  // the loop reads the same bytes and answers the fault
    }
}

void HTTPServer::Impl::finished(const ConnectionRef& c, bool keep)
{
    if (!keep || stopping) return;  // the last reference closes it
    c->idleSince = base::systemClock().monotonic();
    c->served = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned.push_back(c);
    }
    char b = 1;
    (void)!::write(wakeWrite.get(), &b, 1);
}

}  // namespace wbem

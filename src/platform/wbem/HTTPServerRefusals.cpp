// HTTPServerRefusals.cpp - the HTTP server's refusals of requests and
// peers, and their lines at a bounded rate; see HTTPServer.h.
#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

namespace
{

// The longest line a peer can cause (its own text is cut there).
constexpr std::size_t kMaxRefusalLine = 300;

const char* refusalName(Refusal kind)
{
    switch (kind)
    {
        case Refusal::peer:
            return "refused connections";
        case Refusal::busy:
            return "connections refused at the limit";
        case Refusal::evicted:
            return "evicted connections";
        case Refusal::timedOut:
            return "timed-out requests";
        case Refusal::malformed:
            return "malformed requests";
        case Refusal::refused:
            return "refused requests";
        case Refusal::accept:
            return "failed accepts";
        case Refusal::count:
            break;
    }
    return "lines";
}

// The first line of TEXT (an answer's body: our own text).
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

bool HTTPServer::Impl::admitted(Connection& c, const HTTPRequest& head, HTTPResponse& refusal)
{
    if (!o.admitRequest) return true;
    bool ok = false;
    try
    {
        ok = o.admitRequest(head, c.peer, refusal);
    }
    catch (const std::exception& e)
    {
        logRefusal(Refusal::refused, c.peer.isUnix,
                   std::string("the request check failed: ") + e.what());
        refusal = plainFault(500, "internal error", HTTPHeaders());
    }
    if (ok)
    {
        c.proven = true;
        return true;
    }
    if (refusal.status < 400 && refusal.status != 200)
        refusal = plainFault(403, "refused", HTTPHeaders());
    logRefusal(Refusal::refused, c.peer.isUnix,
               "request from " + c.who() + " refused (" + std::to_string(refusal.status) +
                   "): " + firstLine(refusal.body));
    return false;
}

bool HTTPServer::Impl::admittedWhole(Connection& c, HTTPRequest& rq, HTTPResponse& refusal)
{
    std::string body = std::move(rq.body);
    rq.body.clear();
    const bool ok = admitted(c, rq, refusal);
    rq.body = std::move(body);
    return ok;
}

void HTTPServer::Impl::refuse(const ConnectionRef& c, HTTPResponse r)
{
    r.closeConnection = true;
    answerAtOnce(*c, r);
    // Closing with bytes unread would reset the connection (on TCP) or fail
    // the peer's writing of the rest of its body (on the unix socket), and
    // the peer could lose the answer: shut our side and throw away what
    // comes for a while (see kMaxDrainBytes).
    if (::shutdown(c->fd, SHUT_WR) != 0)
    {
        unwatch(c);
        return;
    }
    c->closing = true;
    c->inRequest = false;
    c->reader = HTTPRequestReader(o.limits);  // frees what it held
    c->giveBack();
    unstall(c);  // what comes is read away
    c->closeBy = base::systemClock().monotonic() + o.lingerTimeout;
    noteDeadline(c->closeBy);
}

void HTTPServer::Impl::logRefusal(Refusal kind, bool unixSide, const std::string& text)
{
    const std::size_t slot =
        static_cast<std::size_t>(kind) + (unixSide ? static_cast<std::size_t>(Refusal::count) : 0);
    std::size_t dropped = 0;
    if (!refusalLog.admit(slot, base::getClock().monotonic(), dropped)) return;
    if (dropped > 0) BASE_LOG_ERROR(logger, droppedLine(slot, dropped));
    // A peer's own text (a request line, a length) is cut short, and bytes
    // that a terminal would act on are shown as '?'.
    std::string line =
        text.size() > kMaxRefusalLine ? text.substr(0, kMaxRefusalLine) + "..." : text;
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    BASE_LOG_ERROR(logger, line);
}

std::string HTTPServer::Impl::droppedLine(std::size_t slot, std::size_t count) const
{
    const std::size_t kinds = static_cast<std::size_t>(Refusal::count);
    return std::to_string(count) + " more " + refusalName(static_cast<Refusal>(slot % kinds)) +
           (slot >= kinds ? " on the unix socket" : " on the TCP port") + " not logged (at most " +
           std::to_string(o.refusalLogLines) + " lines a second of each kind)";
}

Clock::time_point HTTPServer::Impl::reportDropped()
{
    const Clock::time_point now = base::getClock().monotonic();
    for (const auto& [slot, count] : refusalLog.takeOverdue(now))
        BASE_LOG_ERROR(logger, droppedLine(slot, count));
    const Clock::time_point due = refusalLog.nextDue();
    if (due == Clock::time_point::max()) return due;
    // The log's windows follow base::getClock(); the loop waits in real time.
    return base::systemClock().monotonic() + std::max(Clock::duration::zero(), due - now);
}

}  // namespace wbem

// HTTPServerConnections.cpp - the HTTP server's table of connections:
// admission at accept and eviction when a side is full; see HTTPServer.h.
#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

void HTTPServer::Impl::admit(std::unique_ptr<base::UnixSocket> u, std::unique_ptr<base::Socket> t)
{
    const bool isUnix = u != nullptr;
    auto c = std::make_shared<Connection>(std::move(u), std::move(t), o.limits);
    c->peer.isUnix = isUnix;
    if (o.readBudget)
    {
        c->budget = o.readBudget;
        c->roomFreed = [this]
        {
            if (stalledCount.load() == 0) return;
            char b = 1;
            (void)!::write(wakeWrite.get(), &b, 1);
        };
    }
    if (isUnix)
    {
        try
        {
            base::UnixSocket::PeerCredentials who = c->unixSocket->getPeerCredentials();
            c->peer.uid = who.uid;
            c->peer.gid = who.gid;
            c->peer.pid = who.pid;
        }
        catch (const base::SocketException&)
        {
            // Unknown credentials: uid stays -1, which no check accepts.
        }
        c->peer.address = o.unixSocketPath;
    }
    else
    {
        const base::SocketAddress& a = c->tcpSocket->getPeerAddress();
        c->peer.address = a.getAddress().toStdString() + ":" + std::to_string(a.getPort());
    }
    if (c->budget && o.readBudgetClass) c->budgetClass = o.readBudgetClass(c->peer);
    if (o.acceptPeer && !o.acceptPeer(c->peer))
    {
        logRefusal(Refusal::peer, isUnix, "refused connection from " + c->who());
        return;
    }
    std::atomic<std::size_t>& open = isUnix ? openUnix : openTCP;
    const std::size_t limit = isUnix ? o.maxUnixConnections : o.maxTCPConnections;
    // Connections that workers handed back since the last round are waiting
    // between requests: they give way before a caller's request does.
    if (open.load() >= limit) takeReturned();
    if (isUnix && !placeFor(*c))
    {
        logRefusal(Refusal::busy, true,
                   "no place on the unix socket for a connection from " + c->who() +
                       " (its uid's share, or the places of the peers other than root, held "
                       "by requests being served)");
        HTTPResponse busy = plainFault(503, "too many connections", HTTPHeaders());
        busy.headers.set("Retry-After", "1");
        answerAtOnce(*c, busy);
        return;
    }
    // A reserved peer at the limit takes another peer's place first.
    if (open.load() >= limit &&
        !(c->reservedPeer &&
          evictFor(*c, [](const Connection& other) { return !other.reservedPeer; })) &&
        !evictFor(*c))
    {
        logRefusal(Refusal::busy, isUnix,
                   "connection limit of " + std::to_string(limit) + " reached on the " +
                       (isUnix ? "unix socket" : "TCP port") + "; refusing a connection from " +
                       c->who());
        HTTPResponse busy = plainFault(503, "too many connections", HTTPHeaders());
        busy.headers.set("Retry-After", "1");
        answerAtOnce(*c, busy);
        return;
    }
    ++open;
    c->counter = &open;
    if (isUnix && !c->reservedPeer)
    {
        ++openUnixOthers;
        c->othersCounter = &openUnixOthers;
        auto& mine = openByUid[c->peer.uid];
        if (!mine) mine = std::make_shared<std::atomic<std::size_t>>(0);
        ++*mine;
        c->uidCounter = mine;
    }
    c->idleSince = base::systemClock().monotonic();
    c->acceptedAt = c->idleSince;
    watch(c);
    noteDeadline(c->idleSince + o.keepAliveTimeout);
    // A caller that sends its request with its connect has its bytes there
    // already: read at once, not a round of the loop later (a round may be
    // long while other peers keep every connection busy).
    pollfd ready{c->fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) readFrom(c);
}

bool HTTPServer::Impl::placeFor(Connection& c)
{
    c.reservedPeer = o.reservedFor && o.reservedFor(c.peer);
    if (c.reservedPeer) return true;
    if (o.maxConnectionsPerUid > 0)
    {
        const auto it = openByUid.find(c.peer.uid);
        if (it != openByUid.end() && it->second->load() >= o.maxConnectionsPerUid)
        {
            takeReturned();
            if (it->second->load() >= o.maxConnectionsPerUid &&
                !evictFor(c, [uid = c.peer.uid](const Connection& other)
                          { return !other.reservedPeer && other.peer.uid == uid; }))
                return false;
        }
    }
    const std::size_t othersLimit = o.reservedFor && o.maxUnixConnections > o.reservedConnections
                                        ? o.maxUnixConnections - o.reservedConnections
                                        : o.maxUnixConnections;
    if (openUnixOthers.load() >= othersLimit)
    {
        takeReturned();
        if (openUnixOthers.load() >= othersLimit &&
            !evictFor(c, [](const Connection& other) { return !other.reservedPeer; }))
            return false;
    }
    return true;
}

bool HTTPServer::Impl::evictFor(const Connection& newcomer,
                                const std::function<bool(const Connection&)>& candidate)
{
    if (newcomer.peer.isUnix)
    {
        // The socket's peers passed acceptPeer: none is refused for another,
        // but none may keep a newcomer out by holding its place while its
        // bytes trickle in. A closing one gives way first, then the one that
        // has waited longest between requests (it loses nothing), then the
        // one whose request has been arriving longest; a connection whose
        // first request has not arrived yet counts as one arriving since it
        // was accepted (so a caller who sends its request at once is not
        // evicted by the next trickler before its bytes are read, and one
        // that never sends gives way in its turn). Connections in a worker
        // are not here.
        ConnectionRef victim;
        auto rank = [](const Connection& c) {
            return c.closing ? 0 : (c.served && !c.inRequest) ? 1 : 2;
        };
        auto since = [](const Connection& c) {
            return c.inRequest ? c.requestStart : c.served ? c.idleSince : c.acceptedAt;
        };
        for (const auto& [fd, c] : waiting)
        {
            if (!c->peer.isUnix || (candidate && !candidate(*c))) continue;
            if (!victim || rank(*c) < rank(*victim) ||
                (rank(*c) == rank(*victim) && since(*c) < since(*victim)))
                victim = c;
        }
        if (!victim) return false;
        if (!victim->closing)
        {
            logRefusal(Refusal::evicted, true,
                       "connection limit of " + std::to_string(o.maxUnixConnections) +
                           " reached on the unix socket; closing the connection from " +
                           victim->who() + " (" +
                           (victim->inRequest ? "its request still arriving"
                            : victim->served  ? "waiting between requests"
                                              : "no request yet") +
                           ") for one from " + newcomer.who());
            // A connection between requests is closed without a word: an
            // answer there would be read as the answer to its next request.
            if (victim->inRequest)
            {
                HTTPResponse gone = plainFault(503, "connection closed for another", HTTPHeaders());
                gone.headers.set("Retry-After", "1");
                answerAtOnce(*victim, gone);
            }
        }
        unwatch(victim);
        return true;
    }
    if (!o.admitRequest) return false;
    // A closing one first (it was answered already), else the oldest that
    // never had a request admitted. Connections in a worker are proven.
    ConnectionRef victim;
    for (const auto& [fd, c] : waiting)
    {
        if (c->peer.isUnix || (c->proven && !c->closing)) continue;
        if (!victim || (c->closing && !victim->closing) ||
            (c->closing == victim->closing && c->acceptedAt < victim->acceptedAt))
            victim = c;
    }
    if (!victim) return false;
    if (!victim->closing)
    {
        logRefusal(Refusal::evicted, false,
                   "connection limit of " + std::to_string(o.maxTCPConnections) +
                       " reached on the TCP port; closing the connection from " + victim->who() +
                       " (no request admitted) for one from " + newcomer.who());
        HTTPResponse gone = plainFault(503, "connection closed for another", HTTPHeaders());
        gone.headers.set("Retry-After", "1");
        answerAtOnce(*victim, gone);
    }
    unwatch(victim);  // with the last reference the place is free
    return true;
}

void HTTPServer::Impl::watch(const ConnectionRef& c)
{
    c->setTimeouts(0, 0);  // the loop only reads what has arrived
    waiting[c->fd] = c;
    engine->addSelectableObject(c->fd, selected);
}

void HTTPServer::Impl::unwatch(const ConnectionRef& c)
{
    if (c->stalled)
    {
        c->stalled = false;
        --stalledCount;
        std::erase(stalled, c);
    }
    else
    {
        engine->removeSelectableObject(c->fd);
    }
    waiting.erase(c->fd);
}

}  // namespace wbem

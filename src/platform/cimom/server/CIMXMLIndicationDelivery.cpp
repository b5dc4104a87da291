// CIMXMLIndicationDelivery.cpp - see CIMXMLIndicationDelivery.h.
#include "cimom/server/CIMXMLIndicationDelivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/ThreadFsIdentity.h"
#include "base/UnixSocket.h"
#include "base/UserUtils.h"
#include "wbem/CIMException.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMXMLExport.h"
#include "wbem/HTTPClient.h"

namespace wbem
{

struct CIMXMLIndicationDelivery::Slot
{
    std::mutex mutex;  // one delivery at a time on the connection
    std::unique_ptr<HTTPClientConnection> connection;
};

CIMXMLIndicationDelivery::CIMXMLIndicationDelivery() : CIMXMLIndicationDelivery(Options()) {}

CIMXMLIndicationDelivery::CIMXMLIndicationDelivery(Options options) : m_options(options) {}

CIMXMLIndicationDelivery::~CIMXMLIndicationDelivery() = default;

namespace
{

[[noreturn]] void refuse(const std::string& display, const String& why)
{
    WBEM_THROWCIMMSG(CIMException::ACCESS_DENIED,
                     String("indication delivery to ") + display.c_str() + " refused: " + why);
}

// The uids a socket delivering to RECEIVER may belong to: the receiver's
// for a client user on the socket; root's or the process's own for the
// full role (a handler root installed, on a socket of root or of this
// process's account).
std::vector<uid_t> ownersFor(const HTTPTarget& target, const CallerIdentity& receiver)
{
    switch (receiver.channel)
    {
        case CallerIdentity::Channel::tcp:
            refuse(target.display(), "a TCP caller's handler delivers to no unix socket");
        case CallerIdentity::Channel::unixSocket:
            return {static_cast<uid_t>(receiver.uid)};
        case CallerIdentity::Channel::inProcess:
            break;
    }
    return {0, ::geteuid()};
}

bool listed(const std::vector<uid_t>& uids, uid_t uid)
{
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// The file-system identity a connection for the account UID is made with:
// the process's own for root and the process's account.
std::optional<base::Exec::Identity> identityOf(uid_t uid, const HTTPTarget& target)
{
    if (uid == 0 || uid == ::geteuid()) return std::nullopt;
    bool known = false;
    const String name = base::UserUtils::getUserName(uid, known);
    if (known)
    {
        if (auto identity = base::UserUtils::getIdentity(name)) return identity;
    }
    // An account without an entry in the user database: its uid alone, with
    // the group of the socket there and no other.
    struct stat st
    {
    };
    const gid_t gid = ::lstat(target.socketPath.c_str(), &st) == 0 ? st.st_gid : gid_t(65534);
    return base::Exec::Identity{uid, gid, {}};
}

// A connection to the socket of a unix destination, for RECEIVER: made with
// the receiver's file-system identity (the kernel checks the path and the
// socket as that user), to the socket file itself and not through a link
// (UnixSocket::connectNoFollow), and kept only when that file belongs to the
// receiver and the process listening on it runs as the receiver or root.
// Anything else is refused (ACCESS_DENIED), before a byte is sent.
std::unique_ptr<HTTPClientConnection> connectForReceiver(const HTTPTarget& target,
                                                         const CallerIdentity& receiver,
                                                         std::chrono::milliseconds timeout)
{
    const std::vector<uid_t> owners = ownersFor(target, receiver);
    const std::optional<base::Exec::Identity> identity = identityOf(owners.front(), target);
    auto socket = std::make_unique<base::UnixSocket>();
    try
    {
        std::optional<base::ThreadFsIdentity> as;
        if (identity)
        {
            as.emplace(*identity);
            if (!as->ok())
                refuse(target.display(),
                       "the thread cannot take its receiver's file-system identity");
        }
        // The file's owner is checked before it is connected to.
        (void)socket->connectNoFollow(
            target.socketPath.c_str(),
            timeout.count() < 0
                ? base::Timeout::infinite
                : base::Timeout::relative(static_cast<double>(timeout.count()) / 1000.0),
            [&](const struct stat& file)
            {
                if (!listed(owners, file.st_uid))
                    refuse(target.display(),
                           String("the socket is not its receiver's (it belongs to uid ") +
                               String(static_cast<UInt32>(file.st_uid)) + ", the indication to " +
                               receiver.toString() + ")");
            });
    }
    catch (const base::SocketException& e)
    {
        if (e.getErrorCode() == ENOTSOCK)
            refuse(target.display(), "no socket at that path (a link is not followed)");
        WBEM_THROWCIMMSG(CIMException::FAILED, String("indication delivery to ") +
                                                   target.display().c_str() +
                                                   " failed: " + e.getMessage());
    }
    const base::UnixSocket::PeerCredentials peer = socket->getPeerCredentials();
    if (peer.uid != 0 && !listed(owners, peer.uid))
        refuse(target.display(), String("the process listening there runs as uid ") +
                                     String(static_cast<UInt32>(peer.uid)) + ", not as " +
                                     receiver.toString());
    auto connection = std::make_unique<HTTPClientConnection>(target, std::move(socket));
    connection->setTimeout(timeout);
    return connection;
}

}  // namespace

std::shared_ptr<CIMXMLIndicationDelivery::Slot> CIMXMLIndicationDelivery::slotFor(
    const std::string& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_slots[destination];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

void CIMXMLIndicationDelivery::deliver(const String& destination, const CIMInstance&,
                                       const CallerIdentity& receiver,
                                       const CIMInstance& indication)
{
    std::string dest = destination.c_str();
    if (dest.rfind("https://", 0) == 0)
        WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED, String("no TLS delivery to ") + destination);
    HTTPTarget target;
    try
    {
        target = parseHTTPTarget(dest);
    }
    catch (const HTTPException& e)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED, String("bad indication destination: ") + e.what());
    }
    std::shared_ptr<Slot> slot = slotFor(dest);
    std::lock_guard<std::mutex> lock(slot->mutex);
    // A unix destination is connected to afresh at each delivery, for the
    // receiver the indication was shaped for: a socket that changed hands
    // since, or a link planted on the way, gets nothing.
    std::unique_ptr<HTTPClientConnection> once;
    if (target.isUnix)
    {
        once = connectForReceiver(target, receiver, m_options.timeout);
    }
    else if (!slot->connection)
    {
        slot->connection = std::make_unique<HTTPClientConnection>(target);
        slot->connection->setTimeout(m_options.timeout);
    }
    HTTPClientConnection& connection = once ? *once : *slot->connection;
    const std::string display = target.display();
    const std::string body = encodeExportRequest(indication);
    HTTPResponse response;
    try
    {
        response = connection.roundTrip(cimHTTPRequest(body, CIMHTTPKind::exportRequest,
                                                       "ExportIndication", "", std::string()));
        if (once) once->close();
        checkCIMHTTPResponse(response, CIMHTTPKind::exportRequest);
    }
    catch (const HTTPException& e)
    {
        connection.close();
        WBEM_THROWCIMMSG(CIMException::FAILED, String("indication delivery to ") + display.c_str() +
                                                   " failed: " + e.what());
    }
    decodeExportResponse(response.body);  // throws the listener's CIM error
}

}  // namespace wbem

// CIMXMLIndicationDelivery.cpp - see CIMXMLIndicationDelivery.h.
#include "cimom/server/CIMXMLIndicationDelivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/ThreadFsIdentity.h"
#include "base/UserUtils.h"
#include "cimom/AccessPolicy.h"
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

// The identity a unix destination is connected with: its receiver's
// (AccessPolicy::receiverOf), which must own the socket at the path, a
// socket and not a link. Empty for root (the process itself).
std::optional<base::Exec::Identity> unixIdentity(const HTTPTarget& target,
                                                 const String& destination,
                                                 const CIMInstance& handler)
{
    const CIMValue ownerValue = handler ? handler.getPropertyValue("Owner") : CIMValue(CIMNULL);
    const String owner = ownerValue.isNull() ? String() : ownerValue.toString();
    String why;
    const std::optional<CallerIdentity> receiver =
        AccessPolicy::receiverOf(owner, destination, why);
    if (!receiver) refuse(target.display(), why);
    if (receiver->channel == CallerIdentity::Channel::tcp)
        refuse(target.display(), "a TCP caller's handler delivers to no unix socket");
    struct stat st
    {
    };
    if (::lstat(target.socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        refuse(target.display(), "no socket at that path (a link is not followed)");
    // The process itself (a root handler on a socket of root or of the
    // process's own account) connects as it is.
    const uid_t uid = receiver->channel == CallerIdentity::Channel::unixSocket
                          ? static_cast<uid_t>(receiver->uid)
                          : st.st_uid;
    if (st.st_uid != uid) refuse(target.display(), "the socket is not its receiver's");
    if (uid == 0 || uid == ::geteuid()) return std::nullopt;
    bool known = false;
    const String name = base::UserUtils::getUserName(uid, known);
    if (known)
    {
        if (auto identity = base::UserUtils::getIdentity(name)) return identity;
    }
    // An account without an entry in the user database: its uid alone, with
    // the socket's group and no other.
    return base::Exec::Identity{uid, st.st_gid, {}};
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

void CIMXMLIndicationDelivery::deliver(const String& destination, const CIMInstance& handler,
                                       const CIMInstance& indication)
{
    std::string dest = destination.c_str();
    std::shared_ptr<Slot> slot = slotFor(dest);
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (!slot->connection)
    {
        if (dest.rfind("https://", 0) == 0)
            WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED,
                             String("no TLS delivery to ") + destination);
        HTTPTarget target;
        try
        {
            target = parseHTTPTarget(dest);
        }
        catch (const HTTPException& e)
        {
            WBEM_THROWCIMMSG(CIMException::FAILED,
                             String("bad indication destination: ") + e.what());
        }
        slot->connection = std::make_unique<HTTPClientConnection>(target);
        slot->connection->setTimeout(m_options.timeout);
    }
    const HTTPTarget& target = slot->connection->target();
    std::string display = target.display();
    // A unix destination is looked at anew and connected to afresh at each
    // delivery, with the rights of its receiver: the kernel checks the path
    // and the socket as that user, so a link planted on the way reaches
    // nothing its receiver could not reach itself.
    std::optional<base::Exec::Identity> identity;
    if (target.isUnix)
    {
        slot->connection->close();
        identity = unixIdentity(target, destination, handler);
    }
    std::string body = encodeExportRequest(indication);
    HTTPResponse response;
    try
    {
        std::optional<base::ThreadFsIdentity> as;
        if (identity)
        {
            as.emplace(*identity);
            if (!as->ok())
                refuse(display, "the thread cannot take its receiver's file-system identity");
        }
        response = slot->connection->roundTrip(cimHTTPRequest(
            body, CIMHTTPKind::exportRequest, "ExportIndication", "", std::string()));
        if (target.isUnix) slot->connection->close();
        checkCIMHTTPResponse(response, CIMHTTPKind::exportRequest);
    }
    catch (const HTTPException& e)
    {
        slot->connection->close();
        WBEM_THROWCIMMSG(CIMException::FAILED, String("indication delivery to ") + display.c_str() +
                                                   " failed: " + e.what());
    }
    decodeExportResponse(response.body);  // throws the listener's CIM error
}

}  // namespace wbem

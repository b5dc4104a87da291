// CIMXMLIndicationDelivery.cpp - see CIMXMLIndicationDelivery.h.
#include "cimom/server/CIMXMLIndicationDelivery.h"

#include "wbem/CIMException.h"
#include "wbem/detail/CIMHTTPProtocol.h"
#include "wbem/detail/CIMXMLExport.h"
#include "wbem/detail/HTTPClient.h"

namespace wbem
{

struct CIMXMLIndicationDelivery::Slot
{
    std::mutex mutex;  // one delivery at a time on the connection
    std::unique_ptr<detail::HTTPClientConnection> connection;
};

CIMXMLIndicationDelivery::CIMXMLIndicationDelivery() : CIMXMLIndicationDelivery(Options()) {}

CIMXMLIndicationDelivery::CIMXMLIndicationDelivery(Options options) : m_options(options) {}

CIMXMLIndicationDelivery::~CIMXMLIndicationDelivery() = default;

std::shared_ptr<CIMXMLIndicationDelivery::Slot> CIMXMLIndicationDelivery::slotFor(
    const std::string& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_slots[destination];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

void CIMXMLIndicationDelivery::deliver(const String& destination, const CIMInstance&,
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
        detail::HTTPTarget target;
        try
        {
            target = detail::parseHTTPTarget(dest);
        }
        catch (const detail::HTTPError& e)
        {
            WBEM_THROWCIMMSG(CIMException::FAILED,
                             String("bad indication destination: ") + e.what());
        }
        slot->connection = std::make_unique<detail::HTTPClientConnection>(target);
        slot->connection->setTimeout(m_options.timeout);
    }
    std::string display = slot->connection->target().display();
    std::string body = detail::encodeExportRequest(indication);
    detail::HTTPResponse response;
    try
    {
        response = slot->connection->roundTrip(detail::cimHTTPRequest(
            body, detail::CIMHTTPKind::exportRequest, "ExportIndication", "", std::string()));
        detail::checkCIMHTTPResponse(response, detail::CIMHTTPKind::exportRequest);
    }
    catch (const detail::HTTPError& e)
    {
        slot->connection->close();
        WBEM_THROWCIMMSG(CIMException::FAILED, String("indication delivery to ") + display.c_str() +
                                                   " failed: " + e.what());
    }
    detail::decodeExportResponse(response.body);  // throws the listener's CIM error
}

}  // namespace wbem

// CIMXMLIndicationDelivery.cpp - see CIMXMLIndicationDelivery.h.
#include "cimom/server/CIMXMLIndicationDelivery.h"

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
    std::string display = slot->connection->target().display();
    std::string body = encodeExportRequest(indication);
    HTTPResponse response;
    try
    {
        response = slot->connection->roundTrip(cimHTTPRequest(
            body, CIMHTTPKind::exportRequest, "ExportIndication", "", std::string()));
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

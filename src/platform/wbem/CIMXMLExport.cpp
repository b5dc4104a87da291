// CIMXMLExport.cpp - see CIMXMLExport.h.
#include "wbem/CIMXMLExport.h"

#include "wbem/CIMXML.h"

namespace wbem
{

std::string encodeExportRequest(const CIMInstance& indication)
{
    // The request needs no more than the operation and the instance, because encode writes the
    // export form without a namespace or a parameter table.
    CIMXMLRequest req;
    req.operation = CIMXMLRequest::EXPORT_INDICATION;
    req.instance = indication;
    return req.encode().c_str();
}

bool decodeExportIndication(const std::string& body, const std::string& methodHeader,
                            CIMInstance& indication, CIMXMLFault& fault)
{
    CIMXMLRequest req;
    try
    {
        req = CIMXMLRequest::parse(std::string_view(body));
    }
    catch (const CIMXMLException& e)
    {
        // This exception carries its own HTTP status and CIMError value. The handler below sets no
        // status, so there the caller's value stands, 400 in a fresh CIMXMLFault.
        fault.status = e.getHTTPStatus();
        fault.cimError = e.getCIMErrorHeader();
        fault.text = e.getDescription().c_str();
        return false;
    }
    catch (const CIMException& e)
    {
        fault.cimError = "request-not-valid";
        fault.text = e.getDescription().c_str();
        return false;
    }
    if (!req.isExport())
    {
        fault.cimError = "request-not-valid";
        fault.text = "not an ExportIndication request";
        return false;
    }
    // Case is ignored, so a header of "exportindication" matches a body that calls
    // ExportIndication.
    if (!req.operationName().equalsIgnoreCase(methodHeader.c_str()))
    {
        fault.cimError = "header-mismatch";
        fault.text = "CIMExportMethod " + methodHeader + " but the body calls " +
                     req.operationName().c_str();
        return false;
    }
    if (req.instance.isNull())
    {
        fault.cimError = "request-not-valid";
        fault.text = "ExportIndication without an indication";
        return false;
    }
    // The caller's object is assigned after the last check, so a false return leaves it as it was.
    indication = req.instance;
    return true;
}

std::string encodeExportResponse(const CIMException* error)
{
    CIMXMLRequest req;
    req.operation = CIMXMLRequest::EXPORT_INDICATION;
    CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
    // A null error gives the plain success answer.
    if (error != nullptr) rsp.setError(*error);
    return rsp.encode().c_str();
}

void decodeExportResponse(const std::string& body)
{
    CIMXMLResponse rsp;
    try
    {
        rsp = CIMXMLResponse::parse(std::string_view(body));
    }
    catch (const CIMException& e)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("malformed export response: ") + e.getDescription());
    }
    // This stands outside the try block so that the listener's own CIM error reaches the caller
    // unchanged and is not relabelled as a malformed response.
    rsp.throwIfError();
}

}  // namespace wbem

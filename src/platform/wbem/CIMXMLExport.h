// CIMXMLExport.h - the CIM-XML messages of indication export, on top of
// CIMXML.h: what the object manager sends to a listener and what the
// listener answers.
//
//   std::string body = encodeExportRequest(indication);     // sender
//   decodeExportResponse(answerBody);                       // throws the listener's CIM error
//
//   CIMInstance ind(CIMNULL); CIMXMLFault f;                 // listener
//   if (!decodeExportIndication(body, "ExportIndication", ind, f)) reply f.status with f
//   reply(encodeExportResponse(nullptr));                   // or &cimException
//
// Errors: decodeExportIndication reports, instead of throwing, a body that
// is not XML (request-not-well-formed), not an ExportIndication request, with
// a DTDVERSION other than "2.x", a PROTOCOLVERSION other than "1.x" or an
// indication class name that is no CIM name (request-not-valid), not
// matching the CIMExportMethod header (header-mismatch), all with status
// 400; a CIMVERSION other than "2.x" (unsupported-cim-version) or another
// export method (unsupported-operation) with status 501. decodeExportResponse throws CIMException:
// the listener's error, or FAILED for an answer that is not a CIM-XML export response.
#pragma once

#include <string>

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

struct WBEM_API CIMXMLFault
{
    int status = 400;  // 501 for a CIMVERSION or method the listener does not speak
    std::string cimError;
    std::string text;
};

WBEM_API std::string encodeExportRequest(const CIMInstance& indication);
[[nodiscard]] WBEM_API bool decodeExportIndication(const std::string& body,
                                                   const std::string& methodHeader,
                                                   CIMInstance& indication, CIMXMLFault& fault);
WBEM_API std::string encodeExportResponse(const CIMException* error);
WBEM_API void decodeExportResponse(const std::string& body);

}  // namespace wbem

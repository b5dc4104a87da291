// OrvaneSMSStatusMessage.h - SMS status messages: a status instance
// completed with what every message carries, written as the status XML and
// posted to the management point's status endpoint.
//
//   sendSMSStatusMessageFromMOF(
//       "instance of SoftDistProgramStartedEvent { AdvertisementId = \"" +
//           escapeTextForMof(id) + "\"; };",
//       handle, "kovo/status", mp, StringArray());
//   sendSMSStatusMessage("<SWDistEvent><Severity type=\"uint32\">1</Severity></SWDistEvent>",
//                        handle, mp, StringArray());
//
// Completion sets ProcessID, MachineName (the host name up to its first
// "."), ClientID, SiteCode ("wexcm.site_code") and ThreadID, and, only where
// the instance has no value, Severity 0, EventID 0 (uint64), Win32ErrorCode
// 0 and DateTime now; then the excluded properties are removed (a name
// there wins over completion). The XML is <Status SchemaVersion="1.0"
// CodePage="437" LocaleID="1033"><Type>class</Type><Properties><Property
// Name="P">value text</Property>...</Properties></Status>, one Property per
// non-null value in the instance's order, values escaped as XML text.
// Status messages are neither signed nor encrypted.
// Errors: the MOF compiler's MOFCompilerException (also "MOF did not
// contain at least one instance"); wbem::DOMException for XML text that
// does not parse (logged at debug level, passed on); getConfigItem's
// KovoLibraryException for a missing site code; the value conversions'
// exceptions; every KovoLibraryException of the post is logged at error
// level ("Error sending post to MPE: ...") and passed on. A MOF text of
// several instances sends them in order until the first failure.
// Thread-safety: no shared state.
#pragma once

#include <sstream>

#include "base/String.h"
#include "client-common/Export.h"
#include "client-common/MPParameters.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// escapeTextForMof: line feed -> \n, carriage return -> \r, " -> \", \ ->
// \\; every other byte unchanged; no quotes added.
KOVO_API base::String escapeTextForMof(const base::String& text);
template <typename T>
base::String escapeTextForMof(const T& value)
{
    std::ostringstream os;
    os << value;
    return escapeTextForMof(base::String(os.str()));
}

KOVO_API void completeStatusMessage(wbem::CIMInstance& instance,
                                    const wbem::CIMOMHandleIFCRef& handle,
                                    const base::StringArray& excluded);
KOVO_API wbem::XMLNode convertStatusInstanceToSMSXML(const wbem::CIMInstance& instance);
KOVO_API void sendStatusToMP(const wbem::XMLNode& xml, const wbem::CIMOMHandleIFCRef& handle,
                             const MPParametersRef& mp);
KOVO_API void sendSMSStatusMessageFromMOF(const base::String& mof,
                                          const wbem::CIMOMHandleIFCRef& handle,
                                          const base::String& ns, const MPParametersRef& mp,
                                          const base::StringArray& excluded);
KOVO_API void sendSMSStatusMessage(const wbem::XMLNode& xml, const wbem::CIMOMHandleIFCRef& handle,
                                   const MPParametersRef& mp, const base::StringArray& excluded);
KOVO_API void sendSMSStatusMessage(const base::String& xml, const wbem::CIMOMHandleIFCRef& handle,
                                   const MPParametersRef& mp, const base::StringArray& excluded);
}  // namespace OrvaneKovo

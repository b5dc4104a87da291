// FileCollectionMessages.h - the messages of the file collection action: the
// FileCollectionMessage trigger it reads, the report it sends and the status
// messages of the rules that aborted (FileCollectionMessages.cpp).
//
//   examineTriggerMessage(trigger, collectionType, skipName);
//   ReportAbortedRules(result, handle, rules, mp);
//
// Used only by the sources of the action (FileCollection.cpp and the steps
// beside this header); it is not part of the provider's interface.
// Errors: examineTriggerMessage throws FCException for a trigger that is not
// a file collection message; ReportAbortedRules logs a status message it
// could not send and goes on.
// Thread-safety: no state; each call works on its arguments.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo::filecollection::detail
{
inline constexpr const char* FileCollectionActionID = "{00000000-0000-0000-0000-000000000010}";
inline constexpr const char* STATUS_NS = "kovo/status";

void examineTriggerMessage(const base::String& trigger, base::String& collectionType,
                           base::String& skipName);
void addReportHeaders(const wbem::CIMOMHandleIFCRef& handle, wbem::XMLNode& report,
                      const base::String& reportType);
void addCollectedFileNode(const FileDetails& file, base::UInt32 number, wbem::XMLNode& body);
void fillOutEndingReportNodes(wbem::XMLNode& body, base::UInt32 count);
void ReportAbortedRules(wbem::CIMInstance& result, const wbem::CIMOMHandleIFCRef& handle,
                        const FileMatchRules& rules, const MPParametersRef& mp);
}  // namespace OrvaneKovo::filecollection::detail

// SMSStateMessage.h - state messages: the record, its CCM_StateMessage
// instance form ("kovo/ccm"), the serial every sent message gets, and the
// report posted to the management point's state message endpoint.
//
//   StateMessageData m;                      // MessageTime = now
//   m.TopicID = "{...}"; m.StateID = 3;
//   String reply = sendStateMessage(cimom, params, m);
//
// The report is one XML document (declared UTF-16, one line break after the
// declaration) with a header naming the client and one StateMessage element
// per message; the posting layer signs it when the MP is reached directly.
// Every value is written escaped for XML (attributes and Param texts), and
// a details text holding the CDATA end marker is carried in several CDATA
// sections, so no message text can change the document's structure.
// Serials: "StateMessageSerial" in the state store holds the last one sent,
// in decimal; each message of a report takes the next one, whether or not
// the report reaches the MP. A stored value that is not a decimal number is
// reported at error level and numbering starts again at 1. Reports are
// built one at a time within the process, so no two messages share a serial.
// Errors: nothing is caught; state store, posting and communication errors
// pass to the caller. Logging: "wex.common.state", prefix "StateMessage: ".
// Thread-safety: any thread; one lock makes the process build its reports
// one at a time.
#pragma once

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "client-common/MPParameters.h"
#include "client-common/MessageKeys.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
inline constexpr const char* STATE_MESSAGE_CLASS = "CCM_StateMessage";
inline constexpr const char* STATE_MESSAGE_NS = "kovo/ccm";

struct KOVO_API StateMessageData
{
    StateMessageData();  // MessageTime = the current time

    base::String TopicID;
    base::UInt32 TopicType = 0;
    base::UInt32 TopicIDType = 0;
    base::UInt32 StateID = 0;
    base::UInt32 Criticality = 0;
    base::UInt32 UserFlags = 0;
    base::StringArray UserParameters;
    base::DateTime MessageTime;
    base::String StateDetails;
    base::UInt32 StateDetailsType = 1;
};

using StateMessageDataArray = base::Array<StateMessageData>;

// createInstanceFromStateData: a CCM_StateMessage instance with the ten
// properties (no namespace). Never fails.
KOVO_API wbem::CIMInstance createInstanceFromStateData(const StateMessageData& data);
// getDataFromStateInstance: the record; missing or null properties give 0,
// empty texts, StateDetailsType 1 and the epoch for MessageTime.
KOVO_API StateMessageData getDataFromStateInstance(const wbem::CIMInstance& instance);
// getNextStateMessageSerial: the next serial, already stored.
KOVO_API base::String getNextStateMessageSerial(const wbem::CIMOMHandleIFCRef& cimom);
// buildStateMessageReport: the report text for the messages (takes their
// serials).
KOVO_API base::String buildStateMessageReport(const wbem::CIMOMHandleIFCRef& cimom,
                                              const StateMessageDataArray& messages);
// sendStateMessage: posts one report with all messages, signed with the
// client key of keys (the stored identity in the forms without keys); the
// reply's texts joined with "\n".
KOVO_API base::String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom,
                                       const MPParametersRef& params,
                                       const StateMessageDataArray& messages);
KOVO_API base::String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom,
                                       const MPParametersRef& params,
                                       const StateMessageData& message);
KOVO_API base::String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom,
                                       const MPParametersRef& params,
                                       const StateMessageDataArray& messages, MessageKeys& keys);
KOVO_API base::String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom,
                                       const MPParametersRef& params,
                                       const StateMessageData& message, MessageKeys& keys);
}  // namespace OrvaneKovo

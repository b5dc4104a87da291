#include "client-common/detail/MessageBody.h"

#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/UTF8Utils.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/ApplicationOctetStreamContent.h"
#include "text/OrvaneXMLOperations.h"
#include "text/TextEncodings.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace MIME = TOVIKNS2::MIME;

namespace
{
String endpointName(EEndpoint endpoint) { return Format("%1", endpoint); }

// The units low byte first; terminated adds a UTF-16 NUL.
void appendUnits(std::vector<base::UInt8>& out, const base::Array<base::UInt16>& units,
                 bool terminated)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * (units.size() + (terminated ? 1 : 0)));
    base::UInt8* p = out.data() + at;
    for (const base::UInt16 u : units)
    {
        *p++ = static_cast<base::UInt8>(u & 0xFF);
        *p++ = static_cast<base::UInt8>(u >> 8);
    }
    if (terminated)
    {
        *p++ = 0;
        *p = 0;
    }
}
}  // namespace

MIME::ContentRef buildBody(EEndpoint endpoint, PartSizeArray& sizes, const ParamArray& parts)
{
    std::vector<base::UInt8> body;
    std::size_t kept = 0;
    for (const auto& [name, value] : parts)
    {
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("BuildBody: %1=%2", name, value)));
        const base::Array<base::UInt16> units = TOVIKNS2::toXMLSafeUTF16(
            value, Format("MPE post %1 -- %2:", endpointName(endpoint), name));
        base::UInt64 size = 2 * static_cast<base::UInt64>(units.size());
        const bool request = name.equalsIgnoreCase("request");
        if (request)
        {
            const String text = base::UTF8Utils::UCS2toString(units);
            String message;
            if (!TOVIKNS2::validateXML(text, message) && endpoint != UploadProtocol)
            {
                BASE_LOG_ERROR(mpLogger(), mpLine(Format("Invalid request for endpoint \"%1\": %2",
                                                         endpoint, text)));
                BASE_LOG_ERROR(mpLogger(), mpLine(Format("Request is bad because: %1", message)));
                BASE_THROW(TOVIKNS2::KovoLibraryException,
                           Format("Internal Error: Generated request failed to parse: %1", message)
                               .c_str());
            }
            BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Request for endpoint \"%1\" appears to be "
                                                     "valid.",
                                                     endpoint)));
            size += 2;  // the NUL appendUnits adds
        }
        appendUnits(body, units, request);
        sizes.push_back({name, size});
        ++kept;
        BASE_LOG_DEBUG(mpLogger(),
                       mpLine(Format("Added part %1 of type %2, with size %3", kept, name, size)));
    }
    return MIME::ContentRef(
        new MIME::ApplicationOctetStreamContent(base::Array<base::UInt8>(std::move(body))));
}
}  // namespace OrvaneKovo

#include "client-common/detail/MessageBody.h"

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

void appendUnits(base::Array<base::UInt8>& out, const base::Array<base::UInt16>& units)
{
    for (const base::UInt16 u : units)
    {
        out.push_back(static_cast<base::UInt8>(u & 0xFF));
        out.push_back(static_cast<base::UInt8>(u >> 8));
    }
}
}  // namespace

MIME::ContentRef buildBody(EEndpoint endpoint, PartSizeArray& sizes, const ParamArray& parts)
{
    base::Array<base::UInt8> body;
    std::size_t kept = 0;
    for (const auto& [name, value] : parts)
    {
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("BuildBody: %1=%2", name, value)));
        base::Array<base::UInt16> units = base::UTF8Utils::StringToUCS2ReplaceInvalid(value);
        TOVIKNS2::replaceInvalidXMLCharacters(
            units, Format("MPE post %1 -- %2:", endpointName(endpoint), name));
        base::UInt64 size = 2 * static_cast<base::UInt64>(units.size());
        if (name.equalsIgnoreCase("request"))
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
            units.push_back(0);
            size += 2;
        }
        appendUnits(body, units);
        sizes.push_back({name, size});
        ++kept;
        BASE_LOG_DEBUG(mpLogger(),
                       mpLine(Format("Added part %1 of type %2, with size %3", kept, name, size)));
    }
    return MIME::ContentRef(new MIME::ApplicationOctetStreamContent(body));
}
}  // namespace OrvaneKovo

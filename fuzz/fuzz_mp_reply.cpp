// A reply of the management point as the client reads it: the HTTP answer
// with its multipart body, the envelope's signature hooks checked as each
// requirement says (no certificate is known, so a signature never
// verifies), and the parts read as text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "client-common/MessageKeys.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneMPResponse.h"
#include "http/HTTPResponse.h"

namespace HTTP = TOVIKNS2::HTTP;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string wire(reinterpret_cast<const char*>(data), size);
    OrvaneKovo::FixedMessageKeys keys{OrvaneKovo::CertificateRef(), OrvaneKovo::MPCerts()};
    for (const OrvaneKovo::MPSignatureRequirements requirement :
         {OrvaneKovo::E_SIGNATURE_REQUIRED, OrvaneKovo::E_SIGNATURE_IF_PRESENT})
    {
        try
        {
            std::istringstream in(wire);
            HTTP::Response r;
            in >> r;
            (void)OrvaneKovo::handleMPResponse(r, requirement, keys);
        }
        catch (const base::Exception&)
        {
        }
    }
    try
    {
        std::istringstream in(wire);
        HTTP::Response r;
        in >> r;
        (void)OrvaneKovo::extractHTTPResponseText(r);
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

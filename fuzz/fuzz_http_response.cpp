// The bytes an HTTP server answers the CIM client with, read as a response
// and checked as a CIM answer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "wbem/CIMHTTPProtocol.h"
#include "wbem/HTTPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try
    {
        wbem::HTTPResponse r;
        if (wbem::readResponse(in, wbem::HTTPLimits(), r))
        {
            try
            {
                wbem::checkCIMHTTPResponse(r, wbem::CIMHTTPKind::operation);
            }
            catch (const base::Exception&)
            {
            }
            wbem::checkCIMHTTPResponse(r, wbem::CIMHTTPKind::exportRequest);
        }
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

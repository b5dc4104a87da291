// A CIM-XML request body as the object manager and the listener read it;
// what reads is written back and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wbem/CIMXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        const wbem::CIMXMLRequest r = wbem::CIMXMLRequest::parse(text);
        (void)r.operationName();
        if (r.invalidParameter.empty()) (void)wbem::CIMXMLRequest::parse(r.encode());
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

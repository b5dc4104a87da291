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
    // As the object manager reads it: stopped where it contradicts its
    // headers (here: at a namespace that is not "root", or an operation name
    // that starts like the text's first byte).
    struct Contradicted
    {
    };
    try
    {
        (void)wbem::CIMXMLRequest::parse(text,
                                         [first = size > 0 ? static_cast<char>(data[0]) : '\0'](
                                             const wbem::CIMXMLRequest& soFar, bool addressed)
                                         {
                                             const wbem::String name = soFar.operationName();
                                             if (!name.empty() && name.view().front() == first)
                                                 throw Contradicted();
                                             if (addressed && soFar.nameSpace != "root")
                                                 throw Contradicted();
                                         });
    }
    catch (const base::Exception&)
    {
    }
    catch (const Contradicted&)
    {
    }
    return 0;
}

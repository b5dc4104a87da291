// A CIM-XML response body as the client reads it, whole and instance by
// instance.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The view borrows the fuzzer's bytes and is bounded by size; no terminating zero is needed.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        (void)wbem::CIMXMLResponse::parse(text);
    }
    catch (const base::Exception&)
    {
    }
    // Has its own try, so text that the whole-body parse refuses still goes through the handler
    // form.
    try
    {
        // Counting properties makes the handler touch each instance.
        std::size_t seen = 0;
        const wbem::CIMXMLResponse::InstanceHandler count =
            [&seen](const wbem::CIMObjectPath&, const wbem::CIMInstance& i)
        { seen += i.getPropertyCount(); };
        (void)wbem::CIMXMLResponse::parse(text, count);
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

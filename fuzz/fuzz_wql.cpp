// A WQL statement as the object manager reads it from a request; what
// parses is printed, parsed again and evaluated over an instance.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"
#include "wbem/WQLSelectStatement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const wbem::CIMInstance inst = []
    {
        wbem::CIMInstance i("CCM_Policy");
        i.setProperty("PolicyID", wbem::CIMValue("x"));
        i.setProperty("Count", wbem::CIMValue(wbem::UInt32(3)));
        i.setProperty("Sent", wbem::CIMValue(false));
        wbem::CIMInstance inner("Inner");
        inner.setProperty("Name", wbem::CIMValue("n"));
        i.setProperty("SourceInstance", wbem::CIMValue(inner));
        return i;
    }();
    try
    {
        const wbem::WQLSelectStatement q = wbem::WQLSelectStatement::parse(
            base::String(std::string(reinterpret_cast<const char*>(data), size)));
        (void)q.evaluate(inst);
        (void)q.project(inst);
        (void)wbem::WQLSelectStatement::parse(q.toString()).evaluate(inst);
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

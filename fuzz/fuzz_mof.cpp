// MOF text as the compiler reads it without an object manager (a trigger
// message's text, a policy's MOF); what compiles is written back as MOF.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        wbem::CIMInstanceArray instances;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray qualifiers;
        wbem::MOF::compileMOF(base::String(std::string(reinterpret_cast<const char*>(data), size)),
                              wbem::CIMOMHandleIFCRef(), "kovo/policy", instances, classes,
                              qualifiers);
        for (const wbem::CIMInstance& i : instances) (void)i.toMOF();
        for (const wbem::CIMClass& c : classes) (void)c.toMOF();
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

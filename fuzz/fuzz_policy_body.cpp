// A policy body as the policy cycle reads it from the management point:
// the XML with its conditions (evaluated against an object manager in
// memory holding the policy classes) turned into MOF, prepared and compiled.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyUtils.h"
#include "tovikcommon/MOFPreprocessor.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"

namespace
{
wbem::CIMOMHandleIFCRef policyEngine()
{
    // Built once and shared by later inputs, because loading the schema for each one would be
    // slow.
    static const wbem::CIMOMHandleIFCRef handle = []
    {
        base::IntrusiveReference<wbem::CIMOMEngine> engine(new wbem::CIMOMEngine());
        // The reference count lives in the engine, so the handle keeps it alive after the local
        // reference ends.
        const wbem::CIMOMHandleIFCRef h(engine.getPtr());
        const base::String qualifiers =
            base::FileSystem::getFileContents(WEXCM_SOURCE_DIR "/schema/cim/qualifiers.mof");
        for (const char* ns : {"root/cimv2", "kovo/policy"})
        {
            // The namespace has to exist before qualifiers are stored in it, and the qualifiers
            // before the classes of policy.mof that use them.
            engine->createNameSpace(ns);
            wbem::MOF::storeMOF(qualifiers, h, ns);
        }
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(WEXCM_SOURCE_DIR "/schema/policy.mof"), h,
            OrvaneKovo::POLICY_NS);
        return h;
    }();
    return handle;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Stands outside the try, so a failed setup ends the run instead of passing as a refused
    // input.
    const wbem::CIMOMHandleIFCRef& handle = policyEngine();
    try
    {
        const base::String body(std::string(reinterpret_cast<const char*>(data), size));
        // Runs from the inside out: conditions are evaluated while the MOF is made, then it is
        // preprocessed, then invalid parts are removed, and that result is compiled.
        const base::String mof = OrvaneKovo::removeInvalidMOF(
            TOVIKNS2::preprocessMOF(OrvaneKovo::createPolicyMOF(body, handle)));
        wbem::CIMInstanceArray instances;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray qualifierTypes;
        wbem::MOF::compileMOF(mof, handle, OrvaneKovo::POLICY_NS, instances, classes,
                              qualifierTypes);
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

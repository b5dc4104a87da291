// policy_response.h - the EnumerateInstances response the CIM-XML benchmarks
// decode: COUNT instances of a typical policy class (keys, strings,
// integers, booleans, a datetime, a string array).
#pragma once

#include <string>

#include "wbem/CIMDateTime.h"
#include "wbem/CIMXML.h"

namespace benchdata
{

// Builds the same instances for a given count on each call, so separate benchmarks and processes
// work on equal data. Exactly one instance is added per step: the streamed decode checks for
// 10,000, and the one-shot run treats an empty response as a failure.
inline wbem::CIMXMLResponse policyResponse(int count)
{
    wbem::CIMXMLRequest req;
    req.operation = wbem::CIMXMLRequest::ENUMERATE_INSTANCES;
    req.nameSpace = "kovo/policy";
    wbem::CIMXMLResponse rsp = wbem::CIMXMLResponse::forRequest(req);
    for (int i = 0; i < count; ++i)
    {
        wbem::CIMInstance inst("CCM_SoftwareDistribution");
        wbem::CIMProperty id("PolicyID",
                             wbem::CIMValue(wbem::String("{0000-" + std::to_string(i) + "}")));
        id.setKey(true);
        inst.setProperty(id);
        // The angle brackets, ampersand and quotes in the program ID give the XML encoder
        // characters to escape and the decoder entities to resolve. Numbers and flags vary with i:
        // i = 3 gives duration 123, disabled false and version 3.
        inst.setProperty("PKG_PackageID", wbem::CIMValue("ABC00001"))
            .setProperty("PRG_ProgramID", wbem::CIMValue("Install <all> & \"quiet\""))
            .setProperty("PRG_MaxDuration", wbem::CIMValue(wbem::UInt32(120 + i)))
            .setProperty("PRG_PRF_Disabled", wbem::CIMValue(i % 2 == 0))
            .setProperty("ADV_ActiveTime",
                         wbem::CIMValue(wbem::CIMDateTime("20261215032544.000000+060")))
            .setProperty("PolicyVersion", wbem::CIMValue(wbem::UInt64(i)))
            .setProperty("Triggers",
                         wbem::CIMValue(wbem::StringArray{"SimpleInterval;Minutes=60", "Once"}));
        rsp.instances.push_back(inst);
    }
    return rsp;
}

}  // namespace benchdata

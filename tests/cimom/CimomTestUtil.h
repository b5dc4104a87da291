// Shared helpers of the object manager tests: temporary folders, small class
// builders and CIM error checks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"

namespace cimomtest
{

// A fresh folder under the system temporary folder, removed at the end.
using TempDir = testsupport::TempDir;

inline wbem::CIMProperty prop(const char* name, wbem::CIMDataType::Type t, bool array = false,
                              bool key = false)
{
    wbem::CIMProperty p(name, wbem::CIMDataType(t, array ? wbem::CIMDataType::SIZE_UNLIMITED
                                                         : wbem::CIMDataType::SIZE_SINGLE));
    if (key)
    {
        p.setKey(true);
    }
    return p;
}

inline wbem::CIMClass makeClass(const char* name, const char* super,
                                std::initializer_list<wbem::CIMProperty> props)
{
    wbem::CIMClass c{wbem::CIMName(name)};
    if (super && *super)
    {
        c.setSuperClass(wbem::CIMName(super));
    }
    for (const auto& p : props)
    {
        c.addProperty(p);
    }
    return c;
}

// The DMTF code of the CIMException f throws; -1 when it throws nothing,
// -2 for any other exception.
template <class F>
int cimErrorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const wbem::CIMException& e)
    {
        return e.getErrNo();
    }
    catch (...)
    {
        return -2;
    }
    return -1;
}

}  // namespace cimomtest

// The installed-programs tests' set-up: an engine in memory with the class
// Orvane_AddRemovePrograms installed from schema/ in "kovo/provider", a log
// that keeps every record, and the helpers to run one inventory on the class
// or to serve the provider from the engine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneAddRemovePrograms.h"
#include "base/FileSystem.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/KovoConfig.h"
#include "support/TestPaths.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/MOF.h"
#include "wbem/ResultHandlerIFC.h"

namespace programs_test
{
inline constexpr const char* NS = "kovo/provider";
inline constexpr const char* CLASS = "Orvane_AddRemovePrograms";

class ProgramsEngine
{
public:
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{log};
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine};

    ProgramsEngine()
    {
        engine->createNameSpace(NS);
        for (const char* file : {"schema/cim/qualifiers.mof", "schema/installed-programs.mof"})
        {
            wbem::MOF::storeMOF(
                base::FileSystem::getFileContents(
                    base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
                wbem::CIMOMHandleIFCRef(engine.getPtr()), NS, file);
        }
        cls = engine->getClass(NS, CLASS);
        reloadConfig();
    }

    // reloadConfig: the client configuration read again from the current
    // root (none there: every key missing).
    static void reloadConfig()
    {
        try
        {
            OrvaneKovo::loadConfigFile();
        }
        catch (const base::Exception&)
        {
        }
    }
    ~ProgramsEngine() { engine->shutdown(); }
    ProgramsEngine(const ProgramsEngine&) = delete;
    ProgramsEngine& operator=(const ProgramsEngine&) = delete;

    // The instances one inventory builds on the installed class.
    wbem::CIMInstanceArray collect(wbem::CppSimpleInstanceProviderIFC& inventory,
                                   wbem::CppSimpleInstanceProviderIFC::EPropertiesFlag flag =
                                       wbem::CppSimpleInstanceProviderIFC::E_ALL_PROPERTIES)
    {
        wbem::CIMInstanceArrayBuilder out;
        inventory.doSimpleEnumInstances(wbem::ProviderEnvironmentIFCRef(), NS, cls, out, flag);
        return out.releaseArray();
    }

    // serve: a new provider (its tools probed now) answers for the class.
    void serve()
    {
        engine->addProvider("wexsms_add_remove_programs",
                            wbem::CppProviderBaseIFCRef(new OrvaneKovo::OrvaneAddRemovePrograms));
    }
    wbem::CIMInstanceArray instances()
    {
        wbem::CIMInstanceArrayBuilder out;
        engine->enumInstances(NS, CLASS, out);
        return out.releaseArray();
    }
    wbem::CIMObjectPathArray names()
    {
        wbem::CIMObjectPathArrayBuilder out;
        engine->enumInstanceNames(NS, CLASS, out);
        return out.releaseArray();
    }

    // Whether the log holds a record that contains text.
    bool logged(const std::string& text) const { return log->hasMessage(text); }

    wbem::CIMClass cls;
};

// text: a property's value as text; "<null>" for a null or absent value.
inline std::string text(const wbem::CIMInstance& instance, const char* name)
{
    const wbem::CIMValue v = instance.getPropertyValue(name);
    return v ? v.toString().toStdString() : std::string("<null>");
}

// The instance of that name; a null instance when there is none.
inline wbem::CIMInstance byName(const wbem::CIMInstanceArray& all, const std::string& name)
{
    for (const wbem::CIMInstance& i : all)
    {
        if (text(i, "Name") == name)
        {
            return i;
        }
    }
    return wbem::CIMInstance(wbem::CIMNULL);
}
}  // namespace programs_test

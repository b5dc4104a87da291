// An engine in memory holding local classes that site policy names by their
// Windows names: hardware classes in "root/cimv2", the client's own in
// "kovo/provider", policy in "kovo/policy". For the policy utilities, which
// are called directly on its handle.
#pragma once

#include <gtest/gtest.h>

#include "base/FileSystem.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"
#include "wbem/MOF.h"

namespace kovotest
{
class LocalClasses : public ::testing::Test
{
protected:
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::ThreadLogAppenderScope logScope{log};

    void SetUp() override
    {
        for (const char* ns : {"root/cimv2", "kovo/provider", "kovo/policy", "kovo/ccm"})
        {
            engine->createNameSpace(ns);
            wbem::MOF::storeMOF(
                base::FileSystem::getFileContents(testsupport::testPath("WEXCM_SOURCE_DIR") +
                                                  "/schema/cim/qualifiers.mof"),
                handle, ns);
        }
        wbem::MOF::storeMOF(R"(
            class TOVIK_DiskDrive { [Key] string DeviceID; };
            class TOVIK_OperatingSystem { [Key] string Name; string Caption; };
            instance of TOVIK_OperatingSystem { Name = "Linux"; Caption = "Debian"; };
            instance of TOVIK_OperatingSystem { Name = "Odd"; Caption = "Win32_OperatingSystem"; };
        )",
                            handle, "root/cimv2");
        wbem::MOF::storeMOF(R"(
            class Orvane_AddRemovePrograms { [Key] string ProdID; };
            class KOVO { [Key] string Name; };
            class Orvane_Service { [Key] string Name; };
            instance of Orvane_Service { Name = "cron"; };
        )",
                            handle, "kovo/provider");
        wbem::MOF::storeMOF(
            "class CCM_Scheduler_ScheduledMessage { [Key] string "
            "ScheduledMessageID; };",
            handle, "kovo/policy");
    }
    void TearDown() override { engine->shutdown(); }

    // The messages of the category in order, each without its prefix.
    base::StringArray messagesStartingWith(const char* start) const
    {
        base::StringArray found;
        for (const base::String& m : log->messages())
        {
            if (m.startsWith(start))
            {
                found.push_back(m);
            }
        }
        return found;
    }
};
}  // namespace kovotest

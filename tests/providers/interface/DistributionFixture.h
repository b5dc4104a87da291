// DistributionFixture.h - the software distribution action in the engine,
// against the test management point's distribution point: the fixture of the
// Distribution and DistributionEvents suites (SoftwareDistribution_test.cpp,
// DistributionEvents_test.cpp).
//
// One object is used by one test's thread; each test has its own repository
// and test management point.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "SMSInterfaceRepository.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPParameters.h"
#include "distribution/SoftwareDistribution.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMParamValue.h"

namespace kovotest
{
// The whole action in the engine, against the test MP's distribution point.
// The command provider is not loaded here: a program whose content is
// accepted ends in the error of the missing RunSoftwareDistCommand, so a
// fault that let a package through would show as a program error, not as the
// download failure it must be.
class Distribution : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;
    TOVIKNS2::network_enumerator_ref savedNetwork;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        install("schema/policy.mof", "kovo/localpolicy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        config(baseConfig());
        OrvaneKovo::loadConfigFile();
        auto e = TOVIKNS2::Test::createMockEnumerator();
        TOVIKNS2::Test::MockNetworkDetails eth0;
        eth0.up = true;
        eth0.ipv4_addresses = {"192.0.2.2"};
        eth0.ipv4_subnet_masks = {"255.255.255.0"};
        TOVIKNS2::Test::addMockInterface(e, "eth0", eth0);
        savedNetwork = TOVIKNS2::Test::MockNetworkChanger()(e);
        mp.set("registration", "0");
        mp.set("big_mib", "300");
        mp.set("policy_set", "distribution+distribution-faults");
        wbem::CIMParamValueArray out;
        base::Int32 rv = -1;
        call("updateSMSPolicy",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
             out)
            .get(rv);
        ASSERT_EQ(rv, 0) << wbem::getParamValue(out, "ErrorMessage").toString();
    }
    std::string baseConfig() const
    {
        return "wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
               "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
               "\nwexcm.connect_timeout = 10\n";
    }
    // The distribution point URL of a package on the test MP's plain port.
    base::String dpURL(const char* package) const
    {
        return base::String(
            ("http://127.0.0.1:" + std::to_string(mp.httpPort()) + "/SMSPKG/" + package + "/")
                .c_str());
    }

    void TearDown() override
    {
        OrvaneKovo::forgetMPParameters();
        TOVIKNS2::Test::MockNetworkChanger()(savedNetwork);
        SMSInterfaceRepository::TearDown();
    }

    struct Outcome
    {
        base::Int32 rval = -1;
        std::string error;
        std::vector<std::string> events;  // status classes, in order
        // Each status event as the test MP decoded it: status_class,
        // status_properties, status.<Name> and the envelope's source_id.
        std::vector<std::map<std::string, std::string>> statuses;
        int locations = 0;  // content location requests
        int downloads = 0;  // file GETs on the distribution point
    };

    Outcome run(const char* adv, const char* pkg, const char* prg = "Install")
    {
        const std::size_t before = mp.requests().size();
        const std::string trigger =
            std::string(
                "<?xml version='1.0' ?><SoftwareDeploymentMessage MessageType='Execution'>"
                "<AdvertisementID>") +
            adv + "</AdvertisementID><PackageID>" + pkg + "</PackageID><ProgramID>" + prg +
            "</ProgramID></SoftwareDeploymentMessage>";
        wbem::CIMParamValueArray out;
        Outcome o;
        call("doSoftwareDistribution",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("P"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String(trigger.c_str())))},
             out)
            .get(o.rval);
        o.error = wbem::getParamValue(out, "ErrorMessage").toString().c_str();
        const auto all = mp.requests();
        for (std::size_t i = before; i < all.size(); ++i)
        {
            const auto& notes = all[i].notes;
            const auto endpoint = notes.find("endpoint");
            if (endpoint != notes.end() && endpoint->second == "StatusReceiver")
            {
                o.events.push_back(notes.at("status_class"));
                auto& fields = o.statuses.emplace_back();
                for (const auto& [k, v] : notes)
                    if (k == "status_class" || k == "status_properties" || k == "source_id" ||
                        k.rfind("status.", 0) == 0)
                        fields[k] = v;
            }
            if (endpoint != notes.end() && endpoint->second == "MP_LocationManager") ++o.locations;
            if (all[i].method == "GET" && all[i].path.rfind("/SMSPKG/", 0) == 0) ++o.downloads;
        }
        return o;
    }

    bool cacheFolderExists(const char* pkg)
    {
        return base::FileSystem::exists(base::fixedPath(OrvaneKovo::packageCacheFolder(pkg)));
    }
};

}  // namespace kovotest

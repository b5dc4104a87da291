// The machine-policy cycle of the central provider with a policy of 1,000
// metering rules and its schedule (the test management point's
// "policy_set=big:1000"), served on loopback, through the engine in-process
// with the central provider's test set-up (SMSInterfaceRepository.h: the
// schema in every namespace, the plug-in from the build tree).
//
//   BM_Cycle/scenario/on_disk/all_levels  updateSMSPolicy called on the
//       class, as the daemon calls it: the whole method (probe of the
//       management point, signed assignments, the body downloaded, hashed,
//       turned into MOF and compiled, the differential stored, metering
//       subscriptions renewed).
//   BM_Phases/scenario/on_disk  the same cycle by the public pieces of
//       PolicyAgent.h in updateSMSPolicy's order, each piece timed
//       (milliseconds per cycle, as counters).
//
// scenario: 0 first cycle into an empty "kovo/policy" (a new engine per
// iteration, registered before the clock starts), 1 a further cycle with
// nothing changed, 2 every stored rule altered before the cycle (so the
// cycle modifies all 1,000 back). on_disk: 0 the tests' in-memory
// repository, 1 a repository file as cimomd keeps it (WAL, synchronous=FULL).
// all_levels: 0 logging at the daemon's default level (error), 1 every
// level built and kept, as the tests' appender does.
// Run by hand: build/bench/providers/providers_policy_cycle_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "SMSInterfaceRepository.h"
#include "base/SocketUtils.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/SoftwareMeteringSubscriptions.h"
#include "detail/ManagementPoint.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyUtils.h"
#include "support/TestManagementPoint.h"
#include "tovikcommon/HostInfo.h"
#include "tovikcommon/MOFPreprocessor.h"
#include "wbem/CIMQualifierType.h"

namespace
{
constexpr int RULES = 1000;
const std::string POLICY_SET = "big:" + std::to_string(RULES);

testsupport::TestManagementPoint& managementPoint()
{
    static testsupport::TestManagementPoint mp(
        []
        {
            testsupport::TestManagementPoint::Options o;
            o.timeLimit = std::chrono::seconds(1800);
            return o;
        }());
    static const bool configured = []
    {
        mp.set("registration", "0");
        mp.set("policy_set", POLICY_SET);
        return true;
    }();
    (void)configured;
    return mp;
}

// The central provider's test set-up, with the policy schema and the client
// registered with the test management point.
class Client : public kovotest::SMSInterfaceRepository
{
public:
    Client(bool allLevels, bool onDisk)
    {
        if (onDisk)
        {
            engineOptions.repositoryPath = root.file("repository.db");
        }
        SetUp();
        if (HasFatalFailure())
        {
            throw std::runtime_error("the central provider's set-up failed");
        }
        if (!allLevels)
        {
            quiet = std::make_unique<base::LogAppenderScope>(base::LogAppender::createLogAppender(
                "bench", {base::LogAppender::ALL_COMPONENTS}, base::getCategoriesForLevel("error"),
                "%m", base::LogAppender::TYPE_NULL, {}));
        }
        install("schema/policy.mof", OrvaneKovo::POLICY_NS);
        const testsupport::TestManagementPoint& mp = managementPoint();
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        if (run("doRegistration") != 0)
        {
            throw std::runtime_error("registration with the test management point failed");
        }
    }
    ~Client() override
    {
        quiet.reset();
        TearDown();
    }

    // One method call; the return value, and the result instance in result.
    base::Int32 run(const char* method, wbem::CIMInstance* result = nullptr)
    {
        wbem::CIMParamValueArray out;
        base::Int32 rval = -1;
        call(method,
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{policy}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
             out)
            .get(rval);
        if (result != nullptr)
        {
            wbem::CIMInstanceArray insts;
            wbem::CIMClassArray classes;
            wbem::CIMQualifierTypeArray quals;
            wbem::MOF::compileMOF(wbem::getParamValue(out, "MOFResults").toString(), handle, "kovo",
                                  insts, classes, quals);
            if (insts.size() == 1)
            {
                *result = insts[0];
            }
        }
        return rval;
    }

    wbem::CIMInstanceArray storedPolicy()
    {
        return handle->execQueryA(OrvaneKovo::POLICY_NS, "select * from CCM_Policy", "wql");
    }

    // Changes every stored metering rule, so the next cycle modifies each.
    void alterStoredRules()
    {
        for (wbem::CIMInstance i : handle->execQueryA(
                 OrvaneKovo::POLICY_NS, "select * from CCM_SoftwareMeteringRule", "wql"))
        {
            i.setProperty("FileName", wbem::CIMValue(base::String("altered.exe")));
            handle->modifyInstance(OrvaneKovo::POLICY_NS, i, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
        }
    }

    void TestBody() override {}

    using SMSInterfaceRepository::handle;

private:
    std::unique_ptr<base::LogAppenderScope> quiet;
};

enum Scenario
{
    FIRST = 0,
    UNCHANGED = 1,
    CHANGED = 2
};

// Makes the state the scenario starts from: a new client for the first
// cycle, else one that has had its first cycle (and, for CHANGED, its rules
// altered).
void prepare(std::unique_ptr<Client>& client, Scenario scenario, bool allLevels, bool onDisk)
{
    if (scenario == FIRST || !client)
    {
        client.reset();
        client = std::make_unique<Client>(allLevels, onDisk);
        if (scenario != FIRST && client->run("updateSMSPolicy") != 0)
        {
            throw std::runtime_error("the first cycle failed");
        }
    }
    if (scenario == CHANGED)
    {
        client->alterStoredRules();
    }
}

base::UInt32 total(const wbem::CIMInstance& result, const char* name)
{
    base::UInt32 v = 0;
    result.getPropertyValue(name).get(v);
    return v;
}

void BM_Cycle(benchmark::State& state)
{
    const auto scenario = static_cast<Scenario>(state.range(0));
    const bool onDisk = state.range(1) != 0;
    const bool allLevels = state.range(2) != 0;
    std::unique_ptr<Client> client;
    wbem::CIMInstance result;
    for (auto _ : state)
    {
        state.PauseTiming();
        prepare(client, scenario, allLevels, onDisk);
        state.ResumeTiming();
        if (client->run("updateSMSPolicy", &result) != 0)
        {
            state.SkipWithError(result.getPropertyValue("ErrorMessage").toString().c_str());
            break;
        }
    }
    state.counters["new"] = total(result, "TotalNumNew");
    state.counters["updated"] = total(result, "TotalNumUpdated");
    state.counters["unchanged"] = total(result, "TotalNumUnchanged");
    state.counters["deleted"] = total(result, "TotalNumDeleted");
}
BENCHMARK(BM_Cycle)
    ->ArgsProduct({{FIRST, UNCHANGED, CHANGED}, {0, 1}, {0}})
    ->Args({FIRST, 0, 1})
    ->ArgNames({"scenario", "on_disk", "all_levels"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

// Milliseconds spent in each piece, added up over the iterations.
class Phases
{
public:
    explicit Phases(benchmark::State& state) : m_state(state) {}
    template <class F>
    auto time(const char* name, F&& f)
    {
        const auto start = std::chrono::steady_clock::now();
        struct Add
        {
            Phases& self;
            const char* name;
            std::chrono::steady_clock::time_point start;
            ~Add()
            {
                self.m_state.counters[name].value += std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - start)
                                                         .count();
            }
        } add{*this, name, start};
        return f();
    }
    void finish(const char* const* names, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k)
        {
            benchmark::Counter& c = m_state.counters[names[k]];
            c = benchmark::Counter(c.value, benchmark::Counter::kAvgIterations);
        }
    }

private:
    benchmark::State& m_state;
};

const char* const PHASES[] = {"probe",   "hostnames", "assignments",  "download_hash", "mof",
                              "compile", "stored",    "differential", "after"};

// updateSMSPolicy's sequence (PolicyUpdate.cpp) and processPolicyLocationXML's
// (PolicyAgent.cpp), by their public pieces, each piece timed.
void BM_Phases(benchmark::State& state)
{
    const auto scenario = static_cast<Scenario>(state.range(0));
    const bool onDisk = state.range(1) != 0;
    std::unique_ptr<Client> client;
    Phases phases(state);
    base::Int32 created = 0;
    base::Int32 updated = 0;
    base::Int32 unchanged = 0;
    base::Int32 deleted = 0;
    std::size_t instances = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        prepare(client, scenario, false, onDisk);
        state.ResumeTiming();
        const wbem::CIMOMHandleIFCRef handle = client->handle;
        const OrvaneKovo::MPParametersRef mp = phases.time(
            "probe",
            [&]
            {
                OrvaneKovo::loadConfigFile();
                OrvaneKovo::MPParametersRef p = OrvaneKovo::detail::getMPParameters(handle);
                if (p->m_commMode == OrvaneKovo::E_MP_DIRECT &&
                    !OrvaneKovo::repositoryContainsCertificates(handle))
                {
                    OrvaneKovo::MPCerts certs;
                    OrvaneKovo::getMPCertificates(handle, certs, p);
                }
                return p;
            });
        const base::String shortName = TOVIKNS2::getMyHostname();
        const base::String longName =
            phases.time("hostnames",
                        [&]
                        {
                            try
                            {
                                return base::SocketUtils::getFullyQualifiedHostName();
                            }
                            catch (const base::Exception&)
                            {
                                return shortName;
                            }
                        });
        const wbem::XMLNode reply = phases.time(
            "assignments",
            [&] { return OrvaneKovo::submitPolicyRequest(handle, shortName, longName, mp); });
        wbem::CIMInstanceArray fresh;
        for (wbem::XMLNode a = reply.getChild(); !a.isNull(); a = a.getNext())
        {
            const wbem::XMLNode location = a.getChild().getChild();
            base::String target = location.getText();
            target = target.substring(target.indexOf('>') + 1);
            const base::String body = phases.time(
                "download_hash",
                [&]
                {
                    const OrvaneKovo::MPResponseValidatorRef validator(
                        new OrvaneKovo::HashValidator(location.getAttribute("PolicyHash"),
                                                      location.getAttribute("PolicyHashEx")));
                    const base::String url = OrvaneKovo::escapeURL(target) + "&smsid=" +
                                             OrvaneKovo::escapeForURL(OrvaneKovo::getClientID(
                                                 handle, OrvaneKovo::E_CURRENT_CLIENT_ID));
                    TOVIKNS2::HTTP::Response response = OrvaneKovo::makeMPRequest(
                        mp, "GET", url, TOVIKNS2::MIME::ContentRef(), base::Timeout::relative(60));
                    return OrvaneKovo::getSimpleMPResponse(response, validator);
                });
            const base::String mof =
                phases.time("mof", [&] { return OrvaneKovo::createPolicyMOF(body, handle); });
            phases.time("compile",
                        [&]
                        {
                            wbem::CIMClassArray classes;
                            wbem::CIMQualifierTypeArray qualifiers;
                            wbem::MOF::compileMOF(
                                OrvaneKovo::removeInvalidMOF(TOVIKNS2::preprocessMOF(mof)), handle,
                                OrvaneKovo::POLICY_NS, fresh, classes, qualifiers);
                        });
        }
        instances = fresh.size();
        const wbem::CIMInstanceArray current =
            phases.time("stored", [&] { return client->storedPolicy(); });
        OrvaneKovo::typeCountMap counts;
        created = updated = unchanged = deleted = 0;
        const std::size_t refused = phases.time("differential",
                                                [&]
                                                {
                                                    return OrvaneKovo::calculatePolicyDifferential(
                                                        handle, current, fresh, deleted, created,
                                                        updated, unchanged, counts);
                                                });
        phases.time("after",
                    [&]
                    {
                        OrvaneKovo::setStateData(handle, "MPCompatabilityMode", "SMS");
                        OrvaneKovo::injectMaintenanceWindow(handle, counts, deleted);
                        OrvaneKovo::createSubscriptionsForMeteringRules(handle);
                        OrvaneKovo::storeMeteringCountInInstance(
                            handle, static_cast<unsigned>(OrvaneKovo::countTotal(
                                        counts, OrvaneKovo::E_SOFTWARE_METERING)));
                        OrvaneKovo::injectPolicyUpdate(handle);
                    });
        if (refused != 0 || instances != RULES + 1)
        {
            state.SkipWithError("the cycle did not store the policy");
            break;
        }
    }
    phases.finish(PHASES, std::size(PHASES));
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["new"] = created;
    state.counters["updated"] = updated;
    state.counters["unchanged"] = unchanged;
    state.counters["deleted"] = deleted;
}
BENCHMARK(BM_Phases)
    ->ArgsProduct({{FIRST, UNCHANGED, CHANGED}, {0, 1}})
    ->ArgNames({"scenario", "on_disk"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
}  // namespace

BENCHMARK_MAIN();

// The machine-policy cycle on a full disk: the repository is a file, and
// while the cycle runs no file of the process can be written (a file size
// limit of 0, as a file system without a free block answers every write).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <string>

#include "SMSInterfaceRepository.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMParamValue.h"

namespace kovotest
{
namespace
{
// No write reaches any file of the process while it lives.
class FullDisk
{
public:
    FullDisk()
    {
        (void)::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = m_saved;
        none.rlim_cur = 0;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~FullDisk()
    {
        (void)::setrlimit(RLIMIT_FSIZE, &m_saved);
        (void)::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved = {};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_ok = false;
};

class PolicyUpdateOnAFullDisk : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;

    void SetUp() override
    {
        engineOptions.repositoryPath = (root.path() + "/repository.db").c_str();
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        mp.set("registration", "0");
        mp.set("policy_set", "base");
    }

    std::pair<base::Int32, std::string> update()
    {
        wbem::CIMParamValueArray out;
        base::Int32 rval = -1;
        call("updateSMSPolicy",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{policy}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String()))},
             out)
            .get(rval);
        return {rval, wbem::getParamValue(out, "ErrorMessage").toString().c_str()};
    }

    std::map<std::string, std::string> stored()
    {
        std::map<std::string, std::string> out;
        for (const wbem::CIMInstance& i :
             handle->execQueryA("kovo/policy", "select * from CCM_Policy", "wql"))
        {
            out[wbem::CIMObjectPath("", i).toString().c_str()] = i.toMOF().c_str();
        }
        return out;
    }
};

// Regression: the changed policy could not be stored, the old compatibility
// window not deleted, and its re-creation then failed with "already exists
// (error code 11)", which took the place of the real error. Now the refused
// policy is the error reported, the window that is still there counts as
// made, and the stored policy is the one before the cycle.
TEST_F(PolicyUpdateOnAFullDisk, TheRefusedPolicyIsTheErrorReported)
{
    base::Int32 registered = -1;
    call("doRegistration").get(registered);
    ASSERT_EQ(0, registered);
    const auto first = update();
    ASSERT_EQ(0, first.first) << first.second;
    const auto before = stored();
    ASSERT_TRUE(before.count("CCM_ServiceWindow.ServiceWindowID=\"Compatibility Window\""));

    mp.set("policy_set", "changed");
    std::pair<base::Int32, std::string> second;
    {
        FullDisk full;
        ASSERT_TRUE(full.ok());
        second = update();
    }
    EXPECT_NE(0, second.first);
    EXPECT_EQ(0U, second.second.find("Policy update unsuccessful.\n ")) << second.second;
    // The first write the full disk refuses is the cause named: the policy
    // instances, or a state value stored with them when that write comes first.
    EXPECT_TRUE(second.second.find("policy instances could not be stored") != std::string::npos ||
                second.second.find("disk I/O error") != std::string::npos)
        << second.second;
    EXPECT_EQ(std::string::npos, second.second.find("error code 11")) << second.second;
    EXPECT_EQ(before, stored()) << "nothing of the stored policy is lost";
}
}  // namespace
}  // namespace kovotest

// A chain of dependencies as long as a call follows (16 programs) is
// followed; one program more is refused before any content is located.
#include <string>

#include "DistributionFixture.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"

namespace kovotest
{
class DependencyChain : public Distribution
{
protected:
    // Programs <name>0 .. <name><n-1> of the cycle's package, each waiting
    // for the next; the last waits for none.
    void storeChain(int n, const std::string& name)
    {
        wbem::CIMInstance model;
        for (const wbem::CIMInstance& i :
             handle->enumInstancesA("kovo/policy", "CCM_SoftwareDistribution"))
            if (i.getPropertyValue("PolicyID").toString() == "P30") model = i;
        ASSERT_FALSE(model.getClassName().empty()) << "the cycle's program is stored";
        for (int k = 0; k < n; ++k)
        {
            wbem::CIMInstance p = model.clone(true, true);
            const std::string id = name + std::to_string(k);
            p.setProperty("PRG_ProgramID", wbem::CIMValue(base::String(id)));
            p.setProperty("PRG_ProgramName", wbem::CIMValue(base::String(id)));
            p.setProperty("PolicyID", wbem::CIMValue(base::String("P" + id)));
            if (k + 1 < n)
                p.setProperty("PRG_DependentProgramProgramID",
                              wbem::CIMValue(base::String(name + std::to_string(k + 1))));
            else
                p.setProperty("PRG_DependentProgramProgramID", wbem::CIMValue(wbem::CIMNULL));
            handle->createInstance("kovo/policy", p);
        }
    }
};

TEST_F(DependencyChain, SixteenProgramsAreFollowedAndSeventeenRefused)
{
    storeChain(16, "Chain");
    const Outcome followed = run("TST5000F", "TST00005", "Chain0");
    EXPECT_EQ(followed.error.find("the chain of dependencies is longer than"), std::string::npos)
        << followed.error;
    EXPECT_GT(followed.locations, 0) << followed.error;

    // Programs that have not run yet: each is a dependency to wait for.
    storeChain(17, "Long");
    const Outcome refused = run("TST5000F", "TST00005", "Long0");
    EXPECT_EQ(refused.rval, -1);
    EXPECT_NE(refused.error.find("Adv: TST5000F, Pkg: TST00005, Prg: Long0: the chain of "
                                 "dependencies is longer than 16 programs."),
              std::string::npos)
        << refused.error;
    EXPECT_EQ(refused.locations, 0);
}
}  // namespace kovotest

/*
 * Checks that the manager handed out is null and still reads symbolic links. Links are made in a
 * temporary directory and must come back as the exact target they were given, with nothing
 * resolved. A path that is not a link, a missing path and a null path all raise
 * PrivilegeManagerException, which a compile-time check keeps from being a base of the fatal
 * exception.
 */
#include "wbem/PrivilegeManager.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "support/TempDir.h"

using wbem::FatalPrivilegeManagerException;
using wbem::PrivilegeManager;
using wbem::PrivilegeManagerException;

static_assert(!std::is_base_of_v<PrivilegeManagerException, FatalPrivilegeManagerException>,
              "a handler of ordinary refusals must not swallow a fatal error");
static_assert(std::is_base_of_v<base::Exception, FatalPrivilegeManagerException>);

TEST(PrivilegeManagerTest, TheManagerIsNullAndReadsLinksInProcess)
{
    const PrivilegeManager pm = PrivilegeManager::getPrivilegeManager();
    EXPECT_TRUE(pm.isNull()) << "plug-ins run inside the root object manager";

    testsupport::TempDir dir;
    // At 3,001 characters this is still below the 4,096 that Linux allows for a path, so the link
    // itself can be created.
    const std::string longTarget = "/" + std::string(3000, 'x');  // longer than a first read
    struct Case
    {
        const char* name;
        std::string target;
        const char* why;
    };
    const Case cases[] = {
        {"abs", "/usr/bin/true", "an absolute target"},
        {"rel", "../lib/libc.so.6", "a relative target, not resolved"},
        {"dangling", dir.file("missing"), "a dangling link still has a target"},
        {"long", longTarget, "a target longer than the first buffer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string link = dir.symlink(c.name, c.target);
        EXPECT_EQ(pm.readLink(link.c_str()).toStdString(), c.target);
    }

    const std::string plain = dir.write("plain", "text");
    // The first path exists but is not a link and the second does not exist; either message has to
    // name the path.
    for (const std::string& bad : {plain, dir.file("nothing-here")})
    {
        SCOPED_TRACE(bad);
        try
        {
            (void)pm.readLink(bad.c_str());
            ADD_FAILURE() << "no exception";
        }
        catch (const PrivilegeManagerException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find(bad), std::string::npos) << e.getMessage();
        }
    }
    EXPECT_THROW((void)pm.readLink(nullptr), PrivilegeManagerException);
}

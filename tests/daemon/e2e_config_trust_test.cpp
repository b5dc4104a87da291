// The real wexcmd started as root on a temporary root: the configuration
// file is judged by the actions' rule (root alone may change it), through
// every folder and link its name leads through, and what root makes before
// it drops its rights is its own fixed layout alone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/Exec.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
class WexcmdConfigTrust : public ::testing::Test
{
protected:
    testsupport::TempDir dir{"wexcmd-trust", 0755};
    const std::string root = dir.path();
    const std::string confDir = root + "/etc/opt/brindle/wexcm";
    const std::string config = confDir + "/wexcm.conf";
    uid_t svcUid = 0;
    gid_t svcGid = 0;

    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon drops root only when started as root";
        const struct passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "no user nobody to stand for the service account";
        svcUid = pw->pw_uid;
        svcGid = pw->pw_gid;
        dir.mkdir("etc/opt/brindle/wexcm");
        // The service account's own folder, as its home would be.
        ASSERT_EQ(0, ::chown(dir.mkdir("home/svc").c_str(), svcUid, svcGid));
        // A folder only root may write, standing for /etc.
        dir.mkdir("rootonly");
    }

    base::Exec::Result start()
    {
        base::Exec::Options o;
        o.environment = base::StringArray{"PATH=/usr/bin:/bin", ("WEXCM_ROOT=" + root).c_str(),
                                          "WEXCM_SERVICE_USER=nobody"};
        o.timeLimit = std::chrono::seconds(20);
        return base::Exec::run(
            base::StringArray{testsupport::testPath("DAEMON_TEST_WEXCMD").c_str(), "-d", "-c",
                              config.c_str()},
            o);
    }
    bool exists(const std::string& relative) const
    {
        struct stat st
        {
        };
        return ::lstat((root + "/" + relative).c_str(), &st) == 0;
    }
    // A configuration that, read, makes root create what it names outside
    // the fixed layout.
    std::string steering(const std::string& tag) const
    {
        return "wexcmd.pidfile = " + root + "/rootonly/" + tag + "-run/wexcmd.pid\n" +
               "wexcmd.log_location = " + root + "/rootonly/" + tag + "-log/ld.so.preload\n";
    }
};

// The file the service account owns, and one reached through a link in its
// folder (also in the middle of a chain of links), are refused with the one
// message the actions give; nothing the file names is made.
TEST_F(WexcmdConfigTrust, AFileTheServiceAccountCanChangeIsRefused)
{
    const std::string own = dir.write("etc/opt/brindle/wexcm/wexcm.conf", steering("own"));
    ASSERT_EQ(0, ::chown(own.c_str(), svcUid, svcGid));
    base::Exec::Result r = start();
    EXPECT_EQ(1, r.status.exitStatus()) << r.errorOutput;
    EXPECT_NE(std::string::npos,
              r.errorOutput.toStdString().find("refusing the configuration file " + config +
                                               " (mode 0644): owned by uid " +
                                               std::to_string(svcUid) + "; only root may write it"))
        << r.errorOutput;
    ASSERT_EQ(0, ::unlink(own.c_str()));

    // root's file, reached through a link the service account may replace.
    dir.write("rootonly/real.conf", steering("chain"));
    dir.symlink("home/svc/hop", root + "/rootonly/real.conf");
    dir.symlink("etc/opt/brindle/wexcm/wexcm.conf", root + "/home/svc/hop");
    r = start();
    EXPECT_EQ(1, r.status.exitStatus()) << r.errorOutput;
    EXPECT_NE(std::string::npos,
              r.errorOutput.toStdString().find("refusing the configuration file " + config +
                                               ": its folder " + root +
                                               "/home/svc (mode 0755) is "
                                               "owned by uid " +
                                               std::to_string(svcUid)))
        << r.errorOutput;
    for (const char* made :
         {"rootonly/own-run", "rootonly/own-log", "rootonly/chain-run", "rootonly/chain-log"})
        EXPECT_FALSE(exists(made)) << made;
}

// A file root owns, in root's folders, that names a pid file and a log
// outside the fixed layout: root does not make them; the service account
// cannot, so the start fails naming the folder, and the folder root alone
// may write stays as it was.
TEST_F(WexcmdConfigTrust, RootMakesOnlyItsFixedLayout)
{
    dir.write("etc/opt/brindle/wexcm/wexcm.conf", steering("named"));
    const base::Exec::Result r = start();
    EXPECT_EQ(1, r.status.exitStatus()) << r.errorOutput;
    EXPECT_NE(std::string::npos,
              r.errorOutput.toStdString().find("cannot create the folder " + root +
                                               "/rootonly/named-run as the service account nobody"))
        << r.errorOutput;
    EXPECT_FALSE(exists("rootonly/named-run"));
    EXPECT_FALSE(exists("rootonly/named-log"));
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat((root + "/var/opt/brindle/wexcm/logs").c_str(), &st))
        << "the fixed layout is made";
    EXPECT_EQ(svcUid, st.st_uid) << "and handed over";
}

// A link the service account flips between root's file and its own while
// the daemon starts: every start is refused, and the file the service
// account wrote is never read (nothing it names is made).
TEST_F(WexcmdConfigTrust, ARacingLinkNeverGetsItsFileRead)
{
    dir.write("rootonly/good.conf", "wexcm.poll_interval = 300\n");
    const std::string evil = dir.write("home/svc/evil.conf", steering("evil"));
    ASSERT_EQ(0, ::chown(evil.c_str(), svcUid, svcGid));
    dir.symlink("home/svc/hop", root + "/rootonly/good.conf");
    dir.symlink("etc/opt/brindle/wexcm/wexcm.conf", root + "/home/svc/hop");
    std::atomic<bool> stop{false};
    std::atomic<long> flips{0};
    std::thread flipper(
        [&]
        {
            const std::string hop = root + "/home/svc/hop";
            const std::string next = hop + ".next";
            for (long i = 0; !stop.load(); ++i)
            {
                (void)::unlink(next.c_str());
                if (::symlink(i % 2 == 0 ? evil.c_str() : (root + "/rootonly/good.conf").c_str(),
                              next.c_str()) == 0 &&
                    ::rename(next.c_str(), hop.c_str()) == 0)
                    ++flips;
            }
        });
    int refused = 0;
    const int starts = 20;
    std::string others;
    for (int i = 0; i < starts; ++i)
    {
        const base::Exec::Result r = start();
        // Refused by the reader, or (the link flipped between its two
        // looks) by the check that -c names the actions' file.
        const std::string err = r.errorOutput.toStdString();
        if (r.status.exitStatus() == 1 &&
            (err.find("refusing the configuration file " + config) != std::string::npos ||
             err.find("so -c may name only it") != std::string::npos))
            ++refused;
        else
            others += r.errorOutput.toStdString();
    }
    stop = true;
    flipper.join();
    EXPECT_GT(flips.load(), 0);
    EXPECT_EQ(starts, refused) << others;
    EXPECT_FALSE(exists("rootonly/evil-run"));
    EXPECT_FALSE(exists("rootonly/evil-log"));
}
}  // namespace

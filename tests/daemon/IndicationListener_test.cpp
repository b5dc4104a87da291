#include "daemon/IndicationListener.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "DaemonRepository.h"
#include "daemon/PolicyChangedIndicationCallback.h"

namespace
{
using namespace daemontest;

class Listener : public DaemonRepository
{
};

// The listener serves its unix socket only, with mode 0600, and a process
// of another user cannot connect: no local process but the object manager
// (root) and the daemon's own user can trigger re-scheduling.
TEST_F(Listener, OnlyRootAndTheDaemonsUserReachTheSocket)
{
    OrvaneKovo::IndicationListener listener(wbem::CIMListenerCallbackRef(
        new OrvaneKovo::PolicyChangedIndicationCallback(makeScheduler(), 0.1)));
    const std::string path = OrvaneKovo::IndicationListener::socketPath().toStdString();
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600U, st.st_mode & 0777);
    const struct passwd* other = ::getpwnam("nobody");
    if (::geteuid() != 0 || other == nullptr)
    {
        GTEST_SKIP() << "needs root and the user nobody to try another user";
    }
    ASSERT_EQ(0, ::chmod(root.path().c_str(), 0755));
    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Another user: exit 0 only when the connection is refused.
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace

// HungMount.h - the FUSE file system that stops answering
// (HangingFileSystem.cpp) mounted for one test, and the mount namespace of
// the test's own thread it goes into.
//
//   std::string why = testsupport::ownMountNamespace();
//   if (!why.empty()) GTEST_SKIP() << why;
//   testsupport::HungMount hung(dir + "/hung", dir + "/hung.events", program, "--dead");
//   if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
//   ... hung.count("OPENDIR") ...
//
// The mount lives in the calling thread's mount namespace (the processes it
// starts inherit it): the tests running beside it, which count this
// machine's logical disks, never see it, and a test that dies leaves no mount
// behind. Its end (SIGTERM to its server, then a lazy unmount) ends the
// requests it left unanswered and so frees the threads they held.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/ChildProcess.h"

namespace testsupport
{
// Puts the calling thread into a mount namespace of its own, its mounts
// private: "" or why not (not root, or no namespace to be had).
inline std::string ownMountNamespace()
{
    if (::geteuid() != 0) return "needs root to mount a FUSE file system";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    return std::string();
}

class HungMount
{
public:
    // mode: "" (a folder "stuck" that never opens), "--frozen-file",
    // "--open-first", "--dead" or "--frozen-read" (HangingFileSystem.cpp).
    HungMount(std::string path, std::string events, const std::string& program,
              const std::string& mode)
        : m_path(std::move(path)), m_events(std::move(events))
    {
        std::filesystem::create_directories(m_path);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::execl(program.c_str(), "wexcm_test_hangfs", m_path.c_str(), m_events.c_str(),
                    mode.empty() ? nullptr : mode.c_str(), nullptr);
            ::_exit(127);
        }
        m_mounted =
            m_pid > 0 &&
            waitFor(
                [&]
                {
                    int status = 0;
                    return count("MOUNTED") > 0 || ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                },
                60) &&
            count("MOUNTED") > 0;
    }
    ~HungMount()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            (void)waitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 60);
        }
        ::umount2(m_path.c_str(), MNT_DETACH);
    }
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_path; }
    // How many lines of the events file start with prefix (requests left
    // unanswered).
    int count(const std::string& prefix) const
    {
        std::ifstream in(m_events);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    std::string m_path;
    std::string m_events;
    pid_t m_pid = -1;
    bool m_mounted = false;
};
}  // namespace testsupport

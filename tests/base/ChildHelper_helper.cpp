// When the test binary is started with BASE_TEST_CHILD in its environment it
// does not run the tests: it acts as the child of a command-runner test and
// exits before main. This lets the runner's child-side rules (descriptors,
// environment) be checked from inside a real child.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/Platform.h"
#include "base/Secure.h"
#include "base/SelectEngine.h"

extern char** environ;

namespace
{

// Prints each open descriptor number, one a line (the listing's own excluded).
void listDescriptors()
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
    {
        _exit(2);
    }
    int own = dirfd(d);
    while (struct dirent* e = readdir(d))
    {
        if (e->d_name[0] == '.')
        {
            continue;
        }
        if (atoi(e->d_name) != own)
        {
            printf("%s\n", e->d_name);
        }
    }
    closedir(d);
}

void printEnvironment()
{
    for (char** e = environ; *e; ++e)
    {
        printf("%s\n", *e);
    }
}

// Detaches, reports STATUS to the launcher, then waits (at most 20 s) for a
// shutdown event and records it in PIDFILE.done (moved into place whole).
void runDaemon()
{
    const char* pidFile = getenv("PIDFILE");
    int status = atoi(getenv("STATUS") ? getenv("STATUS") : "0");
    const pid_t launcher = getpid();
    try
    {
        base::Platform::daemonize(false, "t", pidFile, false, "t");
    }
    catch (const base::DaemonException& e)
    {
        // The launcher must still be waiting for this line: one that has
        // ended (within a second) was told too early.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, launcher, 0));
        pollfd ended{fd, POLLIN, 0};
        if (fd >= 0 && poll(&ended, 1, 1000) == 1)
        {
            fprintf(stderr, "the launcher ended before this line\n");
        }
        fprintf(stderr, "failed: %s\n", e.getMessage());
        _exit(1);
    }
    if (status != 0)
    {
        fprintf(stderr, "start-up failed\n");
        base::Platform::sendDaemonizeStatus(status);
        _exit(status);
    }
    base::Platform::sendDaemonizeStatus(status);
    fprintf(stderr, "serving\n");  // after the status: /dev/null
    base::SelectEngine engine;
    engine.addSelectableObject(
        base::Platform::getSigSelectable(),
        base::SelectableCallbackIFCRef(new base::SelectEngineStopper(engine)));
    (void)engine.go(base::Timeout::relative(20));
    base::Platform::Signal::SignalInformation info;
    int event = base::Platform::popSig(info);
    base::Platform::daemonShutdown("t", pidFile);
    // Written aside and moved into place whole: whoever sees the file sees
    // all of it.
    const std::string done = std::string(pidFile) + ".done";
    std::ofstream(done + ".tmp") << event << " " << info.signalNumber << "\n";
    ::rename((done + ".tmp").c_str(), done.c_str());
}

// Stays attached; prints the events of a HUP, a restart request and a TERM,
// then whether the pid file is gone after daemonShutdown. A daemonize
// failure prints its message.
void runDebugDaemon()
{
    const char* pidFile = getenv("PIDFILE");
    try
    {
        base::Platform::daemonize(true, "t", pidFile, false, "t");
    }
    catch (const base::DaemonException& e)
    {
        printf("failed: %s\n", e.getMessage());
        return;
    }
    raise(SIGHUP);
    base::Platform::restartDaemon();
    raise(SIGTERM);
    base::Platform::Signal::SignalInformation info;
    for (int i = 0; i < 3; ++i)
    {
        int event = base::Platform::popSig(info);
        std::ostringstream text;
        text << info;
        printf("%d %s\n", event, text.str().c_str());
    }
    printf("empty %d\n", base::Platform::popSig(info));
    base::Platform::daemonShutdown("t", pidFile);
    printf("removed %d\n", access(pidFile, F_OK) != 0);
}

// Switches to USER with its groups and prints "uid euid gid groups... |"
// followed by whether root can be regained.
void runAsUser()
{
    try
    {
        base::Secure::runAs(getenv("USER"), base::Secure::E_SOURCE_EXTENDED_GROUPS);
    }
    catch (const base::SecureException& e)
    {
        printf("failed: %s\n", e.getMessage());
        return;
    }
    gid_t groups[64];
    int n = getgroups(64, groups);
    printf("%d %d %d", static_cast<int>(getuid()), static_cast<int>(geteuid()),
           static_cast<int>(getgid()));
    for (int i = 0; i < n; ++i)
    {
        printf(" %d", static_cast<int>(groups[i]));
    }
    printf(" | regain %d\n", setuid(0) == 0);
}

struct ChildMode
{
    ChildMode()
    {
        const char* mode = getenv("BASE_TEST_CHILD");
        if (!mode)
        {
            return;
        }
        if (strcmp(mode, "fds") == 0)
        {
            listDescriptors();
        }
        else if (strcmp(mode, "env") == 0)
        {
            printEnvironment();
        }
        else if (strcmp(mode, "runas") == 0)
        {
            runAsUser();
        }
        else if (strcmp(mode, "daemon") == 0)
        {
            runDaemon();
        }
        else if (strcmp(mode, "daemon-debug") == 0)
        {
            runDebugDaemon();
        }
        fflush(stdout);
        _exit(0);
    }
} childMode;

}  // namespace

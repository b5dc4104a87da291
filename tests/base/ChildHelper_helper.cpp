// When the test binary is started with BASE_TEST_CHILD in its environment it
// does not run the tests: it acts as the child of a command-runner test and
// exits before main. This lets the runner's child-side rules (descriptors,
// environment) be checked from inside a real child.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
        fflush(stdout);
        _exit(0);
    }
} childMode;

}  // namespace

// software_bench: lists the installed packages through one locator and
// prints their number, for timing side by side with the package tool.
//
//   software_bench dpkg            this machine's packages through the DPKG locator
//   software_bench dpkg-owners LIST the owners of the files LIST names (one path a
//                                  line) through the DPKG locator, asked at once;
//                                  prints how many files have an owner
//   software_bench rpm MACHINE     the packages of MACHINE's rpm (MACHINE/usr/bin/rpm,
//                                  see make-rpm-db.sh) through the RPM locator
//
//   farm-bench --vs 'dpkg-query -W' -- build/bench/software/software_bench dpkg
//   farm-bench --vs "xargs -d '\\n' -a LIST dpkg-query -S" -- software_bench dpkg-owners LIST
//   farm-bench --vs 'rpm --dbpath /tmp/rpmbench/db -qa'
//       -- build/bench/software/software_bench rpm /tmp/rpmbench/root
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "software/DPKGPackageLocator.h"
#include "software/RPMPackageLocator.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "dpkg") == 0)
    {
        const TOVIKNS2::DPKGPackageLocator dpkg;
        std::printf("%zu\n", dpkg.locatePackages().size());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "dpkg-owners") == 0)
    {
        const TOVIKNS2::DPKGPackageLocator dpkg;
        std::size_t owned = 0;
        for (const TOVIKNS2::PackageInfoArray& owners :
             dpkg.getPackagesForFiles(base::FileSystem::getFileLines(argv[2])))
        {
            owned += owners.empty() ? 0 : 1;
        }
        std::printf("%zu\n", owned);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "rpm") == 0)
    {
        ::setenv(base::HOST_ROOT_VARIABLE, argv[2], 1);
        const TOVIKNS2::RPMPackageLocator rpm;
        std::printf("%zu\n", rpm.locatePackages().size());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: software_bench dpkg | software_bench dpkg-owners LIST | "
                 "software_bench rpm MACHINE\n");
    return 2;
}

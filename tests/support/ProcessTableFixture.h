// ProcessTableFixture.h - the captured process table of
// tests/fixtures/proc-table placed on a test machine root: its /proc pid
// folders, /proc/tty/drivers and /etc/passwd, with the processes' exe links
// made from its exe-links list (links are not kept in the fixture, so that
// nothing copying the tree follows them).
//
//   testsupport::placeProcessTable(testsupport::testPath("WEXCM_FIXTURE_DIR"), machineRoot);
//
// Existing files of the machine root are kept, /etc/passwd is replaced.
// Errors: std::filesystem exceptions. Header-only: the tests that use it
// pass their own fixture folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport
{
inline void placeProcessTable(const std::string& fixtureDir, const std::string& machineRoot)
{
    namespace fs = std::filesystem;
    const fs::path from = fs::path(fixtureDir) / "proc-table";
    for (const char* part : {"proc", "etc"})
    {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(from / part))
        {
            const fs::path to = fs::path(machineRoot) / fs::relative(e.path(), from);
            if (e.is_directory())
                fs::create_directories(to);
            else if (e.is_regular_file() && !e.is_symlink())
            {
                fs::create_directories(to.parent_path());
                fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            }
        }
    }
    std::ifstream links(from / "exe-links");
    std::string pid, target;
    while (links >> pid >> target)
        fs::create_symlink(target, fs::path(machineRoot) / "proc" / pid / "exe");
}
}  // namespace testsupport

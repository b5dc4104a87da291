// DeviceHost: a simulated machine for the device queries' tests: a temporary
// tree that WEXCM_HOST_ROOT points at for the object's lifetime, with its
// files and fixture commands written at their absolute paths below it.
#pragma once

#include <string>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace hardware_test
{
class DeviceHost
{
public:
    DeviceHost();

    // file: writes a file of the machine ("/proc/cpuinfo") below the root.
    std::string file(const std::string& path, const std::string& content,
                     unsigned mode = 0644) const;
    // command: a shell script at the program's path ("/sbin/lspci"), run
    // with /bin/sh.
    std::string command(const std::string& path, const std::string& body) const;
    // root: the folder the machine's paths are placed under.
    const std::string& root() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_host;
};

// fixture: the text of tests/fixtures/<relative>.
std::string fixture(const std::string& relative);
// fixturePath: the absolute path of tests/fixtures/<relative>.
std::string fixturePath(const std::string& relative);
}  // namespace hardware_test

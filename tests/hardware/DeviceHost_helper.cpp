// DeviceHost_helper.cpp - the simulated machine of the device tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DeviceHost.h"
#include "support/TestPaths.h"

namespace hardware_test
{
// m_dir is declared before m_host, so the folder exists by the time its path goes into the
// variable; destruction runs the other way round, m_host first.
DeviceHost::DeviceHost()
    : m_dir("device-host", 0755), m_host("WEXCM_HOST_ROOT", m_dir.path().c_str())
{
}

std::string DeviceHost::file(const std::string& path, const std::string& content,
                             unsigned mode) const
{
    // Dropping the leading slash makes the path relative: "/proc/cpuinfo" is written as
    // "proc/cpuinfo". An empty path makes substr throw std::out_of_range.
    return m_dir.write(path.substr(1), content, mode);
}

std::string DeviceHost::command(const std::string& path, const std::string& body) const
{
    return m_dir.write(path.substr(1), "#!/bin/sh\n" + body + "\n", 0755);
}

std::string DeviceHost::rpm(const std::string& body) const
{
    (void)file("/var/lib/rpm/rpmdb.sqlite", "");
    return command("/bin/rpm", body);
}

void DeviceHost::link(const std::string& path, const std::string& target) const
{
    // The slash must go here too: joined with an absolute right-hand path, operator/ would discard
    // the root.
    const std::filesystem::path at = std::filesystem::path(m_dir.path()) / path.substr(1);
    std::filesystem::create_directories(at.parent_path());
    // The target is stored as given and need not exist.
    std::filesystem::create_symlink(target, at);
}

std::string fixturePath(const std::string& relative)
{
    return testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative;
}

std::string fixture(const std::string& relative)
{
    std::ifstream in(fixturePath(relative), std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + relative);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
}  // namespace hardware_test

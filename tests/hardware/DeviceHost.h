// DeviceHost: a simulated machine for the device queries' tests: a temporary
// tree that WEXCM_HOST_ROOT points at for the object's lifetime, with its
// files and fixture commands written at their absolute paths below it.
#pragma once

#include <string>

#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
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
    // rpm: "/bin/rpm" as such a script, with the package database it reads
    // (an empty file stands for it: without a database rpm is not asked).
    std::string rpm(const std::string& body) const;
    // link: a symbolic link at the machine path to target (relative targets
    // stay below the root, as sysfs's links do).
    void link(const std::string& path, const std::string& target) const;
    // root: the folder the machine's paths are placed under.
    const std::string& root() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_host;
};

// DeviceLog: the log records of the calling thread for the object's
// lifetime, kept out of the test's output.
class DeviceLog
{
public:
    DeviceLog() : m_appender(new base::TestLogAppender), m_scope(base::LogAppenderRef(m_appender))
    {
    }
    // error: a record at error level contains text.
    bool error(const char* text) const { return m_appender->hasMessage(text, base::E_ERROR_LEVEL); }

private:
    base::IntrusiveReference<base::TestLogAppender> m_appender;
    base::ThreadLogAppenderScope m_scope;
};

// fixture: the text of tests/fixtures/<relative>.
std::string fixture(const std::string& relative);
// fixturePath: the absolute path of tests/fixtures/<relative>.
std::string fixturePath(const std::string& relative);
}  // namespace hardware_test

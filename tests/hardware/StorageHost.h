// StorageHost.h - a simulated machine for the storage tests: a host root with
// fixture files and fixture tools at their absolute paths.
//
//   StorageHost host;
//   host.file("/etc/mtab", "/dev/sda1 / ext3 rw 0 0\n");
//   host.tool("/sbin/fdisk", "Disk /dev/sda: ...\n");   // prints it, exits 0
//   host.usage(StorageHost::fixture("df-root-ext4.txt"));  // the filesystems' sizes
//   ... code under test ...
//   host.argsOf("/sbin/fdisk");                         // "-lu\n/dev/sda\n"
//   host.usageAsked();                                  // {"/"}
//
// The root is a fresh folder (mode 0755, so that the unprivileged user the
// tools and readers switch to under root can enter it) named by
// WEXCM_HOST_ROOT for the object's lifetime. A tool is a shell script that
// prints its fixture output, writes its arguments one a line beside itself
// and exits with the given status. The sizes of the mounted filesystems are
// a captured df's answers ("/bin/df --block-size 1 -T -P <mount points>"),
// given through the logical disks' usage seam (FileSystemUsageScope): a
// mount point without a data line of its own does not answer (ENOENT).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/String.h"
#include "hardware/StorageMounts.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

class StorageHost
{
public:
    const std::string& root() const { return m_dir.path(); }

    // Writes a file at its absolute machine path.
    std::string file(const std::string& path, const std::string& content) const
    {
        return m_dir.write(path.substr(1), content, 0644);
    }

    std::string folder(const std::string& path) const { return m_dir.mkdir(path.substr(1)); }

    // A symbolic link at a machine path to a machine path (the link's
    // target is written as the machine sees it).
    void symlink(const std::string& path, const std::string& target) const
    {
        m_dir.symlink(path.substr(1), target);
    }

    // A fixture tool at its absolute machine path.
    void tool(const std::string& path, const std::string& output, int exitStatus = 0) const
    {
        m_dir.write(path.substr(1) + ".out", output, 0644);
        const std::string args = m_dir.write(path.substr(1) + ".args", "", 0666);
        ::chmod(args.c_str(), 0666);
        m_dir.write(path.substr(1),
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat \"$0.out\"\nexit " +
                        std::to_string(exitStatus) + "\n",
                    0755);
    }

    // A script at its absolute machine path (the text after "#!/bin/sh").
    void script(const std::string& path, const std::string& body) const
    {
        m_dir.write(path.substr(1), "#!/bin/sh\n" + body, 0755);
    }

    // The arguments of the last run of a fixture tool, one a line.
    std::string argsOf(const std::string& path) const
    {
        std::ifstream in(m_dir.file(path.substr(1) + ".args"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // usage: the filesystems answer with the sizes of their lines in the df
    // output (its first line the column titles), for the object's lifetime.
    void usage(const std::string& dfOutput)
    {
        m_usage.reset();
        auto answers = std::make_shared<Answers>();
        answers->lines = lines(dfOutput);
        m_answers = answers;
        m_usage = std::make_unique<TOVIKNS2::Platform::FileSystemUsageScope>(
            [answers](const base::String& path, struct statvfs& usage)
            { return answers->answer(path, usage); });
    }

    // The paths whose usage was asked, in order.
    std::vector<std::string> usageAsked() const
    {
        if (!m_answers) return {};
        const std::lock_guard<std::mutex> lock(m_answers->mutex);
        return m_answers->asked;
    }

    static std::string fixture(const std::string& name)
    {
        std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/storage/" + name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static base::StringArray lines(const std::string& text)
    {
        base::StringArray out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(base::String(line));
        return out;
    }

private:
    // The captured df's lines; asked on the usage readers' threads.
    struct Answers
    {
        base::StringArray lines;
        std::mutex mutex;
        std::vector<std::string> asked;  // guarded by mutex

        bool answer(const base::String& path, struct statvfs& usage)
        {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(path.toStdString());
            }
            TOVIKNS2::logical_disk_information disk;
            disk.mount_point = path;
            for (std::size_t i = 1; i < lines.size(); ++i)
            {
                if (!TOVIKNS2::Platform::dfLineSizes(lines[i], disk)) continue;
                // "--block-size 1": counts of one byte.
                usage = {};
                usage.f_frsize = 1;
                usage.f_bsize = 1;
                usage.f_blocks = disk.number_of_blocks;
                usage.f_bfree = disk.number_of_blocks - disk.used_space;
                usage.f_bavail = disk.free_space;
                return true;
            }
            errno = ENOENT;
            return false;
        }
    };

    testsupport::TempDir m_dir{"storage-test", 0755};
    testsupport::ScopedEnv m_root{"WEXCM_HOST_ROOT", m_dir.path().c_str()};
    std::shared_ptr<Answers> m_answers;
    std::unique_ptr<TOVIKNS2::Platform::FileSystemUsageScope> m_usage;
};

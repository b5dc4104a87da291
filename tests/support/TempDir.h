// TempDir.h - a temporary folder for one test, removed with everything in it
// when the object ends.
//
//   testsupport::TempDir dir;                       // /tmp/wexcm-test-XXXXXX, mode 0700
//   const std::string conf = dir.write("etc/a.conf", "key = value\n");
//   testsupport::TempDir shared("cimomd", 0755);    // others may enter it
//
// The folder is made under $TMPDIR (or /tmp when unset or empty) by mkdtemp,
// so two tests never share one. The destructor removes the whole tree and
// ignores errors (a test that failed half-way still cleans up what it can).
// Paths are plain std::string so that they mix with any library's calls.
// Errors: the constructor and the helpers throw std::runtime_error naming the
// path and the reason. Thread-safety: a TempDir may be read from several
// threads; the helpers that change it need external ordering.
#pragma once

#include <string>

namespace testsupport
{
// writeFile: PATH with CONTENT and MODE; until it is complete no one but its
// owner may read it (a file of credentials is never readable by others), and
// a link at the path is not followed. Throws std::runtime_error.
void writeFile(const std::string& path, const std::string& content, unsigned mode);

class TempDir
{
public:
    // A new folder named "<prefix>-XXXXXX" with the given mode.
    explicit TempDir(const std::string& prefix = "wexcm-test", unsigned mode = 0700);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative, nothing made.
    std::string file(const std::string& relative) const;
    // Writes a file below the folder (missing folders made) with writeFile.
    std::string write(const std::string& relative, const std::string& content,
                      unsigned mode = 0644) const;
    // Makes a folder below the folder (and those above it).
    std::string mkdir(const std::string& relative) const;
    // Makes a symbolic link to target (missing folders above it made).
    std::string symlink(const std::string& relative, const std::string& target) const;

private:
    std::string m_path;
};

}  // namespace testsupport

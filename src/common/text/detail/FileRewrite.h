// detail/FileRewrite.h - reads a file and replaces its contents safely
// (private).
//
// The new contents are written to a temporary file in the file's folder,
// flushed to disk, given the file's mode and owner, and renamed over the file,
// so a failure at any step leaves the file as it was and removes the
// temporary file. A symbolic link is resolved first and its target rewritten.
// Errors: readAll and replaceContents throw base::FileSystemException with
// the path and the system's error text.
#pragma once

#include <sys/stat.h>

#include "base/String.h"

namespace TOVIKNS2::detail
{
class FileRewrite
{
public:
    explicit FileRewrite(const base::String& path);

    // False also when the file's information cannot be read.
    [[nodiscard]] bool isRegularFile() const { return m_statOk && S_ISREG(m_info.st_mode); }
    // Whether the calling process may write the file.
    [[nodiscard]] bool canWrite() const;
    base::String readAll() const;
    void replaceContents(const base::String& contents) const;

private:
    base::String m_path;
    base::String m_target;  // the path with symbolic links resolved
    bool m_statOk = false;
    struct stat m_info
    {
    };
};
}  // namespace TOVIKNS2::detail

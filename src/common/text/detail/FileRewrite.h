// detail/FileRewrite.h - reads a file and replaces its contents safely
// (private).
//
// The new contents are written to a temporary file in the file's folder,
// flushed to disk, given the file's mode and owner, and renamed over the file,
// so a failure at any step leaves the file as it was and removes the
// temporary file. A symbolic link is resolved first and its target rewritten.
// Errors: the constructor, readAll and replaceContents throw
// base::FileSystemException (the base library's, naming the path).
#pragma once

#include "base/FileSystem.h"
#include "base/String.h"

namespace TOVIKNS2::detail
{
class FileRewrite
{
public:
    // Reads the file's information; throws when it cannot be read.
    explicit FileRewrite(const base::String& path);

    [[nodiscard]] bool isRegularFile() const;
    // Whether the calling process may write the file.
    [[nodiscard]] bool canWrite() const;
    base::String readAll() const;
    void replaceContents(const base::String& contents) const;

private:
    base::String m_path;
    base::FileSystem::FileInformation m_info;
};
}  // namespace TOVIKNS2::detail

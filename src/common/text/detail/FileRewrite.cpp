/*
 * Replaces a file's contents by writing a temporary file beside it and renaming that over the
 * target. The constructor records the file's information once, and replaceContents() later applies
 * the mode and owner from that record, not from a new look at the file. Until the rename succeeds
 * the old contents stay in place under their name.
 */
#include "text/detail/FileRewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/BaseExceptions.h"
#include "base/Exception.h"

namespace TOVIKNS2::detail
{
FileRewrite::FileRewrite(const base::String& path)
    : m_path(path), m_info(base::FileSystem::getFileInformation(path))
{
}

bool FileRewrite::isRegularFile() const
{
    return m_info.type == base::FileSystem::FileInformation::E_FILE_TYPE_FILE;
}

bool FileRewrite::canWrite() const { return base::FileSystem::canWrite(m_path); }

base::String FileRewrite::readAll() const { return base::FileSystem::getFileContents(m_path); }

void FileRewrite::replaceContents(const base::String& contents) const
{
    // The link's target is replaced, not the link.
    const base::String target = base::FileSystem::realPath(m_path);
    const size_t slash = target.lastIndexOf('/');
    // The temporary file goes into the target's own folder because rename() cannot move a file
    // between file systems. For /a the slash is at 0 and the cut would leave an empty folder name.
    const base::String folder = slash == 0 ? base::String("/") : target.substring(0, slash);
    base::String temp;
    base::File file = base::FileSystem::createTempFile(temp, folder);

    // Stays null while all goes well; otherwise it names the step that failed and blocks the
    // rename.
    const char* step = nullptr;
    if (base::FileSystem::write(file, contents.c_str(), contents.length()) < 0)
    {
        step = "Cannot write the new contents of";
    }
    else if (::fchmod(file.getFd(), m_info.permissions) != 0)
    {
        step = "Cannot set the mode of the new contents of";
    }
    else
    {
        if (m_info.owner != ::geteuid() || m_info.group != ::getegid())
        {
            // Keeps the owner where the process may; a process that could
            // write the file but not give it away leaves the new file its own.
            (void)!::fchown(file.getFd(), m_info.owner, m_info.group);
        }
        // Flushed before the rename, so that the name does not come to point at contents that have
        // not reached the disk.
        if (::fsync(file.getFd()) != 0)
        {
            step = "Cannot flush the new contents of";
        }
    }
    // The file is closed even after a failure, but an earlier step keeps its message.
    if (base::FileSystem::close(file) != 0 && !step)
    {
        step = "Cannot close the new contents of";
    }
    if (!step && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        step = "Cannot replace";
    }
    if (step)
    {
        // Removing the temporary file may change errno, which the exception below reports.
        const int saved = errno;
        (void)base::FileSystem::removeFile(temp);
        errno = saved;
        BASE_THROW_ERRNO_MSG(base::FileSystemException, base::String(step) + " " + m_path);
    }
}
}  // namespace TOVIKNS2::detail

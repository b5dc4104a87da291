/*
 * Opens a log file once, in the constructor, and keeps the descriptor for the object's life.
 * Record writes, fchown and fstat act on that descriptor, so renaming the file later does not
 * divert them. The constructor first tries to create the file, and only EEXIST leads it to open
 * what is already there.
 */
#include "base/FileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/BaseExceptions.h"
#include "base/detail/LogAppenderHelpers.h"

namespace base
{
FileAppender::FileAppender(const StringArray& components, const StringArray& categories,
                           const String& fileName, const String& pattern)
    : LogAppender(components, categories, pattern), m_fileName(fileName), m_fd(-1)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    m_fd = ::open(fileName.c_str(), flags | O_CREAT | O_EXCL, 0600);
    // Must be set before the second open, which also gives a valid descriptor, but for a file that
    // already existed.
    m_created = m_fd >= 0;
    // A FIFO in its place must not block the open.
    if (m_fd < 0 && errno == EEXIST) m_fd = ::open(fileName.c_str(), flags | O_NONBLOCK);
    // F_SETFL replaces the status flags, so this drops the O_NONBLOCK of the second open while
    // keeping O_APPEND.
    if (m_fd >= 0) (void)::fcntl(m_fd, F_SETFL, O_APPEND);
    if (m_fd < 0)
        BASE_THROW_ERRNO_MSG(LoggerException, "Unable to open log file \"" + fileName + "\"");
}
FileAppender::~FileAppender()
{
    if (m_fd >= 0) ::close(m_fd);
}
void FileAppender::setOwner(uid_t owner, gid_t group) const
{
    if (::fchown(m_fd, owner, group) != 0)
        BASE_THROW_ERRNO_MSG(LoggerException,
                             "Unable to change the owner of log file \"" + m_fileName + "\"");
}
void FileAppender::fileStatus(struct stat& st) const
{
    if (::fstat(m_fd, &st) != 0)
        BASE_THROW_ERRNO_MSG(LoggerException, "Unable to stat log file \"" + m_fileName + "\"");
}
void FileAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage&) const
{
    // One write per record with O_APPEND keeps lines whole.
    detail::writeAll(m_fd, formattedMessage.toStdString() + "\n");
}

}  // namespace base

#include "base/FileAppender.h"

#include <fcntl.h>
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
    m_fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
void FileAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage&) const
{
    // One write per record with O_APPEND keeps lines whole.
    detail::writeAll(m_fd, formattedMessage.toStdString() + "\n");
}

}  // namespace base

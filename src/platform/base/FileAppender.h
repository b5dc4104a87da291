// FileAppender.h - FileAppender, an appender appending lines to a file.
//
// The file is opened for appending when the appender is built (created with
// mode 0600 and O_EXCL when missing, never truncated; an existing one is
// opened without blocking, whatever it is) and kept open; each record is one
// write of the formatted text and "\n". A symbolic link in place of the file
// is refused (O_NOFOLLOW), so a link planted in a log folder cannot send
// records, or the owner change below, to another file. A failure to open
// throws LoggerException naming the file and the errno text; a failed write
// later is dropped silently (logging never throws).
//
// A daemon that starts as root and then drops to a service user gives the
// open file to that user first:
//   if (auto* f = dynamic_cast<base::FileAppender*>(appender.getPtr()))
//       f->setOwner(pw->pw_uid, pw->pw_gid);
// Thread-safety: as every appender (LogAppender.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "base/LogAppender.h"

namespace base
{
class BASE_API FileAppender : public LogAppender
{
public:
    FileAppender(const StringArray& components, const StringArray& categories,
                 const String& fileName, const String& pattern);
    ~FileAppender() override;
    const String& getFileName() const noexcept { return m_fileName; }
    // setOwner: makes the open file (not whatever the name points to now)
    // belong to owner and group (fchown; (uid_t)-1 or (gid_t)-1 keeps that
    // one). Throws LoggerException naming the file and the errno text.
    void setOwner(uid_t owner, gid_t group) const;
    // created: this appender's open made the file (O_EXCL), so no one else
    // chose what it is.
    bool created() const noexcept { return m_created; }
    // fileStatus: fstat of the open file. Throws LoggerException.
    void fileStatus(struct stat& st) const;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;

private:
    String m_fileName;
    int m_fd;
    bool m_created = false;
};

}  // namespace base

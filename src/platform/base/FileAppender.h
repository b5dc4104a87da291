// FileAppender.h - FileAppender, an appender appending lines to a file.
//
// The file is opened for appending when the appender is built (created with
// mode 0600 when missing, never truncated) and kept open; each record is one
// write of the formatted text and "\n". A failure to open throws
// LoggerException naming the file and the errno text; a failed write later
// is dropped silently (logging never throws).
#pragma once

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

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;

private:
    String m_fileName;
    int m_fd;
};

}  // namespace base

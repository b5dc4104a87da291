// LogMessagePatternFormatter.h - turns a LogMessage into a line of text by a
// pattern such as "%d [%t] %-5p %c - %m" or "[%t]%m".
//
// Conversions: %c component, %p category (the level name), %m message
// (on one line: a line feed in it is written "\n", a carriage return "\r"),
// %d date and time in local time "YYYY-MM-DD HH:MM:SS,mmm" (%d{fmt} takes a
// strftime format, where %Q gives the milliseconds), %t thread id,
// %F source file, %L line, %M function, %l "file(line)", %r milliseconds
// since the process started (on the machine's steady clock, as the log's
// stamps are the machine's time: Logger.h), %n a new line, %% a percent sign.
// Between '%' and the conversion: '-' left-aligns, a number is the minimum
// width, ".number" the maximum width (longer text is cut from the left):
// "%-5p" gives "INFO ", "%5p" gives " INFO", and "WARNING" in full.
// An unknown conversion or a '%' at the end throws LoggerException from the
// constructor. format() never throws except std::bad_alloc.
// Thread-safety: immutable after construction.
#pragma once

#include <vector>

#include "base/Export.h"
#include "base/LogMessage.h"
#include "base/String.h"
#include "base/StringBuffer.h"

namespace base
{
class BASE_API LogMessagePatternFormatter
{
public:
    explicit LogMessagePatternFormatter(const String& pattern);
    // Appends the formatted record to out (no line end is added).
    void format(const LogMessage& message, StringBuffer& out) const;
    const String& getPattern() const noexcept { return m_pattern; }

private:
    struct Part
    {
        char conversion;  // '\0' for literal text
        String text;      // literal text, or the %d format
        bool left;
        int minWidth;
        int maxWidth;
    };
    String m_pattern;
    std::vector<Part> m_parts;
};

}  // namespace base

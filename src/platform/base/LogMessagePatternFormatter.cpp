/*
 * Parses a pattern once into a list of parts, then renders each record by walking that list. The
 * constructor gathers plain text and flushes it as a literal part before each field, which keeps
 * the pattern's order; a bad pattern throws there and not at the first record. format picks a
 * value by the conversion letter and sends it through appendField for cutting and padding.
 */
#include "base/LogMessagePatternFormatter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/BaseExceptions.h"

namespace base
{
namespace
{
// The zero point of %r, taken when the statics are initialised. A steady clock is not moved by
// changes to the system time.
const auto PROCESS_START = std::chrono::steady_clock::now();

const char* const DEFAULT_DATE_FORMAT = "%Y-%m-%d %H:%M:%S,%Q";

// A record is one line whatever its text holds: a line break inside the
// message (a text of our own in two lines, an exception or a peer's answer
// that brings one) is written as "\n", a carriage return as "\r".
std::string oneLine(std::string text)
{
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text)
    {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string formatDate(const LogMessage& m, const String& fmt)
{
    // %Q is ours (milliseconds); replace it before strftime sees it.
    char ms[8];
    // Cut, not rounded, and padded to three digits: 45678 microseconds give "045".
    std::snprintf(ms, sizeof(ms), "%03u", static_cast<unsigned>(m.microseconds / 1000));
    std::string f;
    const char* s = fmt.c_str();
    for (std::size_t i = 0; s[i]; ++i)
    {
        if (s[i] == '%' && s[i + 1] == 'Q')
        {
            f += ms;
            ++i;
        }
        else if (s[i] == '%' && s[i + 1] == '%')
        {
            // The pair is copied together, so that in "%%Q" the second sign is not taken for the
            // start of %Q.
            f += "%%";
            ++i;
        }
        else
            f += s[i];
    }
    std::time_t t = static_cast<std::time_t>(m.seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[256];
    // strftime returns 0 when the result does not fit, so a date too long for buf comes out empty.
    std::size_t n = f.empty() ? 0 : std::strftime(buf, sizeof(buf), f.c_str(), &tm);
    return std::string(buf, n);
}

void appendField(StringBuffer& out, const std::string& value, bool left, int minWidth, int maxWidth)
{
    std::string v = value;
    // Cuts from the front and keeps the end: "wex.common" under %.6c becomes "common".
    if (maxWidth >= 0 && v.size() > static_cast<std::size_t>(maxWidth))
        v.erase(0, v.size() - static_cast<std::size_t>(maxWidth));
    // "ERROR" under %-7p gets two spaces after it; a value already wide enough gets none.
    const std::size_t pad =
        minWidth > 0 && v.size() < static_cast<std::size_t>(minWidth) ? minWidth - v.size() : 0;
    if (!left) out += String(std::string(pad, ' '));
    out += String(v);
    if (left) out += String(std::string(pad, ' '));
}
}  // namespace

LogMessagePatternFormatter::LogMessagePatternFormatter(const String& pattern) : m_pattern(pattern)
{
    const char* p = pattern.c_str();
    std::string literal;
    auto flush = [&]
    {
        if (!literal.empty()) m_parts.push_back(Part{'\0', String(literal), false, -1, -1});
        literal.clear();
    };
    // "[%t] %m" becomes four parts: literal "[", field t, literal "] ", field m.
    while (*p)
    {
        if (*p != '%')
        {
            literal += *p++;
            continue;
        }
        ++p;
        if (*p == '%')
        {
            literal += '%';
            ++p;
            continue;
        }
        // A width of -1 means not given. A maximum of 0 is different: it cuts the value to
        // nothing.
        Part part{'\0', String(), false, -1, -1};
        if (*p == '-')
        {
            part.left = true;
            ++p;
        }
        if (*p >= '0' && *p <= '9')
        {
            part.minWidth = 0;
            // The bound keeps the number from overflowing: it ends at 99999 at most. A digit left
            // over then fails the conversion check below.
            while (*p >= '0' && *p <= '9' && part.minWidth < 10000)
                part.minWidth = part.minWidth * 10 + (*p++ - '0');
        }
        if (*p == '.')
        {
            ++p;
            part.maxWidth = 0;
            while (*p >= '0' && *p <= '9' && part.maxWidth < 10000)
                part.maxWidth = part.maxWidth * 10 + (*p++ - '0');
        }
        // The end of the pattern is tested first because strchr also finds the terminating zero,
        // which would let a trailing '%' pass.
        if (!*p || !std::strchr("cpmdtFLMlrn", *p))
        {
            std::string msg = "Invalid log message format \"" + pattern.toStdString() + "\"";
            throw LoggerException(__FILE__, __LINE__, msg.c_str());
        }
        part.conversion = *p++;
        if (part.conversion == 'n')
        {
            // Joins the surrounding literal text, so a width given to %n has no effect.
            literal += '\n';
            continue;
        }
        if (part.conversion == 'd')
        {
            part.text = DEFAULT_DATE_FORMAT;
            if (*p == '{')
            {
                const char* close = std::strchr(p, '}');
                if (!close)
                {
                    std::string msg =
                        "Invalid log message format \"" + pattern.toStdString() + "\"";
                    throw LoggerException(__FILE__, __LINE__, msg.c_str());
                }
                // Takes the text up to the first '}', so %d{%H:%M} stores "%H:%M".
                part.text = String(p + 1, static_cast<std::size_t>(close - p - 1));
                p = close + 1;
            }
        }
        flush();
        m_parts.push_back(part);
    }
    // Text after the last field would be lost without this.
    flush();
}

void LogMessagePatternFormatter::format(const LogMessage& m, StringBuffer& out) const
{
    for (const Part& part : m_parts)
    {
        std::string v;
        switch (part.conversion)
        {
            case '\0':
                out += part.text;
                // Goes on with the next part, so literal text is neither cut nor padded.
                continue;
            case 'c':
                v = m.component.toStdString();
                break;
            case 'p':
                v = m.category.toStdString();
                break;
            case 'm':
                // Breaks inside the message are escaped here; one asked for by %n sits in a
                // literal part and stays real.
                v = oneLine(m.message.toStdString());
                break;
            case 'd':
                v = formatDate(m, part.text);
                break;
            case 't':
                v = std::to_string(m.threadId);
                break;
            case 'F':
                v = m.filename;
                break;
            case 'L':
                v = std::to_string(m.fileline);
                break;
            case 'M':
                v = m.methodname;
                break;
            case 'l':
                v = std::string(m.filename) + "(" + std::to_string(m.fileline) + ")";
                break;
            case 'r':
                v = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - PROCESS_START)
                                       .count());
                break;
        }
        appendField(out, v, part.left, part.minWidth, part.maxWidth);
    }
}

}  // namespace base

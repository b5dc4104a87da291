#include "tovikcommon/MOFPreprocessor.h"

#include <cctype>
#include <string>

#include "base/AsciiText.h"

namespace TOVIKNS2
{
namespace
{
constexpr const char* KNOWN_PRAGMAS[] = {"namespace", "include",      "locale", "instancelocale",
                                         "nonlocal",  "nonlocaltype", "source", "sourcetype"};

bool isKnownPragma(const std::string& name)
{
    for (const char* known : KNOWN_PRAGMAS)
    {
        if (base::equalsIgnoreCase(name, known))
        {
            return true;
        }
    }
    return false;
}

// Normalises line ends, drops NUL bytes and a leading byte-order mark.
std::string normalised(const std::string& in)
{
    std::size_t start = 0;
    if (in.compare(0, 3, "\xEF\xBB\xBF") == 0)
    {
        start = 3;
    }
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = start; i < in.size(); ++i)
    {
        const char c = in[i];
        if (c == '\0')
        {
            continue;
        }
        if (c == '\r')
        {
            // Every CR writes one LF, and an LF right behind it is skipped, so "a\r\n\rb" becomes
            // "a\n\nb" and the line count stays right.
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n')
            {
                ++i;
            }
            continue;
        }
        out += c;
    }
    return out;
}

// When text at pos (a line start after blanks) holds "#pragma NAME", gives
// NAME; otherwise empty.
std::string pragmaName(const std::string& text, std::size_t pos)
{
    // The directive word itself is matched with case, unlike the name after it.
    if (text.compare(pos, 7, "#pragma") != 0)
    {
        return std::string();
    }
    std::size_t i = pos + 7;
    if (i < text.size() && text[i] != ' ' && text[i] != '\t')
    {
        return std::string();
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    {
        ++i;
    }
    const std::size_t nameStart = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    {
        ++i;
    }
    return text.substr(nameStart, i - nameStart);
}
}  // namespace

base::String preprocessMOF(const base::String& mof)
{
    const std::string text = normalised(mof.toStdString());
    std::string out;
    out.reserve(text.size() + 64);

    enum class State
    {
        Code,
        String,
        Char,
        LineComment,
        BlockComment
    };
    State state = State::Code;
    bool lineStart = true;  // only blanks seen since the last line end (in code)

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        switch (state)
        {
            case State::Code:
                if (lineStart && c == '#')
                {
                    const std::string name = pragmaName(text, i);
                    if (!name.empty() && !isKnownPragma(name))
                    {
                        out += "// ";
                        const std::size_t end = text.find('\n', i);
                        const std::size_t stop = end == std::string::npos ? text.size() : end;
                        out.append(text, i, stop - i);
                        // Stops one short so that the loop's increment lands on the "\n", which
                        // the code state then copies and uses to set lineStart again. Jumping over
                        // the line also keeps a quote in it from opening a literal.
                        i = stop - 1;
                        lineStart = false;
                        continue;
                    }
                }
                if (c == '"')
                {
                    state = State::String;
                }
                else if (c == '\'')
                {
                    state = State::Char;
                }
                else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/')
                {
                    // Only the first slash is copied below; the second is copied in the
                    // LineComment state.
                    state = State::LineComment;
                }
                else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
                {
                    state = State::BlockComment;
                    out += "/*";
                    ++i;
                    lineStart = false;
                    continue;
                }
                if (c == '\n')
                {
                    lineStart = true;
                }
                else if (c != ' ' && c != '\t')
                {
                    lineStart = false;
                }
                out += c;
                break;
            case State::String:
            case State::Char:
                out += c;
                if (c == '\\' && i + 1 < text.size())
                {
                    // The character after a backslash is copied unexamined, so an escaped quote
                    // does not end the literal.
                    out += text[++i];
                }
                else if ((state == State::String && c == '"') ||
                         (state == State::Char && c == '\''))
                {
                    state = State::Code;
                }
                break;
            case State::LineComment:
                out += c;
                if (c == '\n')
                {
                    state = State::Code;
                    lineStart = true;
                }
                break;
            case State::BlockComment:
                out += c;
                if (c == '*' && i + 1 < text.size() && text[i + 1] == '/')
                {
                    out += '/';
                    ++i;
                    state = State::Code;
                }
                break;
        }
    }
    return base::String(std::move(out));
}
}  // namespace TOVIKNS2

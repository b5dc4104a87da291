#include "base/Exception.h"

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace base
{
namespace
{
// The file of a throw relative to the source tree: the part of __FILE__ that
// lies below the folder this file was compiled from, or, for a name the
// compiler got relative to the build folder ("../src/..."), without its
// leading "../" (the build machine's own paths are no business of the
// messages); other names are kept as given.
std::string sourceRelativeFile(const char* file)
{
    if (file == nullptr) return std::string();
    static const std::string_view self = __FILE__;
    static const std::string_view tail = "src/platform/base/Exception.cpp";
    static const std::string_view root =
        self.ends_with(tail) ? self.substr(0, self.size() - tail.size()) : std::string_view();
    std::string_view f(file);
    if (!root.empty() && root != "/" && f.starts_with(root))
        return std::string(f.substr(root.size()));
    while (f.starts_with("../") || f.starts_with("./")) f.remove_prefix(f[1] == '.' ? 3 : 2);
    return std::string(f);
}
}  // namespace

Exception::Exception(const char* file, int line, const char* msg, int errorCode,
                     const Exception* otherException, int subClassId)
    : m_file(sourceRelativeFile(file)),
      m_line(line),
      m_message(msg ? msg : ""),
      m_errorCode(errorCode),
      m_subClassId(subClassId),
      m_subException(otherException ? otherException->clone() : nullptr)
{
}

Exception::Exception(const Exception& e)
    : std::exception(e),
      m_file(e.m_file),
      m_line(e.m_line),
      m_message(e.m_message),
      m_errorCode(e.m_errorCode),
      m_subClassId(e.m_subClassId),
      m_subException(e.m_subException ? e.m_subException->clone() : nullptr)
{
}

Exception& Exception::operator=(const Exception& e)
{
    if (this != &e)
    {
        Exception* sub = e.m_subException ? e.m_subException->clone() : nullptr;
        m_file = e.m_file;
        m_line = e.m_line;
        m_message = e.m_message;
        m_errorCode = e.m_errorCode;
        m_subClassId = e.m_subClassId;
        delete m_subException;
        m_subException = sub;
    }
    return *this;
}

Exception::~Exception() noexcept { delete m_subException; }

const char* Exception::what() const noexcept { return m_message.c_str(); }

const char* Exception::type() const { return "Exception"; }

const char* Exception::getMessage() const { return m_message.c_str(); }

Exception* Exception::clone() const noexcept
{
    try
    {
        return new (std::nothrow) Exception(*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

void Exception::rethrow() const { throw *this; }

namespace
{
// "<file>: <line> <type>[ (error code N)][; caused by: <inner>]": where
// each exception came from; their texts are the cause before it.
void writeSource(std::ostream& os, const Exception& e)
{
    os << e.getFile() << ": " << e.getLine() << ' ' << e.type();
    if (e.getErrorCode() != Exception::UNKNOWN_ERROR_CODE)
        os << " (error code " << e.getErrorCode() << ')';
    if (const Exception* sub = e.getSubException())
    {
        os << "; caused by: ";
        writeSource(os, *sub);
    }
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const Exception& e)
{
    os << causeOf(e) << " [";
    writeSource(os, e);
    return os << ']';
}

std::string causeOf(const Exception& e)
{
    std::string cause = *e.getMessage() != '\0' ? e.getMessage() : e.type();
    if (const Exception* sub = e.getSubException())
    {
        const std::string inner = causeOf(*sub);
        if (!std::string_view(cause).ends_with(inner)) cause += ": " + inner;
    }
    return cause;
}

namespace ExceptionDetail
{
FormatMsg::FormatMsg(const char* msg, int errnum)
{
    char buf[256];
    // GNU strerror_r returns the text (possibly a static string, not buf).
    const char* text = strerror_r(errnum, buf, sizeof(buf));
    if (msg && *msg)
    {
        m_text = msg;
        m_text += ": ";
    }
    m_text += text ? text : "Unknown error";
}
}  // namespace ExceptionDetail

}  // namespace base

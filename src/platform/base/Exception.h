// Exception.h - the root of every exception of the system.
//
// An Exception carries the source file and line it was thrown from, a
// message, an error code (UNKNOWN_ERROR_CODE = -1 when none), an optional
// inner exception (copied with clone()) and a sub-class id
// (UNKNOWN_SUBCLASS_ID = -1 when none).
//
//   BASE_DECLARE_EXCEPTION(Parse);            // in a header: ParseException
//   BASE_DEFINE_EXCEPTION(Parse);             // in the .cpp, same namespace
//   BASE_THROW(ParseException, "bad input");  // file and line filled in
//   BASE_THROW_ERRNO_MSG(FileSystemException, "stat");  // "stat: <errno text>"
//
// Members:
//   what(), getMessage()  the message text ("" when none was given, never null).
//   type()                the class name, e.g. "ParseException".
//   clone()               a heap copy made with a non-throwing allocation;
//                         null when memory is exhausted. Caller deletes.
//   rethrow()             throws *this with its dynamic type.
//   getSubException()     the inner exception or null.
// Stream output (operator<<), the form used when an exception is a Format
// argument ("%1"), is what an administrator reads: the cause in words
// first, then in brackets where it came from, for whoever traces it (the
// text is said once, in the cause):
//   "Cannot connect to 127.0.0.1:80: Connection refused [src/platform/base/
//    Socket.cpp: 128 SocketException (error code 111)]"
// The cause (causeOf) is the message, followed by ": " and the inner
// exception's cause unless the message already ends with it; an exception
// without a message gives its type name. The source is "<file>: <line>
// <type>", then " (error code <n>)" when a code is set and "; caused by:
// <inner's source>" for an inner exception.
//
// Every exception class is exported (default visibility) by the declare
// macros, so a throw in one library is caught by type in another.
// Thread-safety: an exception object is a value; do not share one between
// threads while one of them modifies it.
#pragma once

#include <cerrno>
#include <exception>
#include <iosfwd>
#include <new>
#include <string>
#include <type_traits>

#include "base/Export.h"

namespace base
{
class BASE_API Exception : public std::exception
{
public:
    static constexpr int UNKNOWN_ERROR_CODE = -1;
    static constexpr int UNKNOWN_SUBCLASS_ID = -1;

    // file and msg may be null (treated as ""). otherException is cloned.
    Exception(const char* file, int line, const char* msg, int errorCode = UNKNOWN_ERROR_CODE,
              const Exception* otherException = nullptr, int subClassId = UNKNOWN_SUBCLASS_ID);
    Exception(const Exception& e);
    Exception& operator=(const Exception& e);
    ~Exception() noexcept override;

    const char* what() const noexcept override;
    virtual const char* type() const;
    virtual const char* getMessage() const;
    virtual Exception* clone() const noexcept;
    virtual void rethrow() const;

    const char* getFile() const noexcept { return m_file.c_str(); }
    int getLine() const noexcept { return m_line; }
    int getErrorCode() const noexcept { return m_errorCode; }
    void setErrorCode(int code) noexcept { m_errorCode = code; }
    int getSubClassId() const noexcept { return m_subClassId; }
    void setSubClassId(int id) noexcept { m_subClassId = id; }
    const Exception* getSubException() const noexcept { return m_subException; }

private:
    std::string m_file;
    int m_line;
    std::string m_message;
    int m_errorCode;
    int m_subClassId;
    Exception* m_subException;
};

// "<cause> [<file>: <line> <type>: <message>[ (error code N)][; caused by: <inner>]]"
BASE_API std::ostream& operator<<(std::ostream& os, const Exception& e);
// The cause alone (see above).
BASE_API std::string causeOf(const Exception& e);

namespace ExceptionDetail
{
// FormatMsg - a message followed by the text of an errno value:
// FormatMsg("stat", ENOENT).get() == "stat: No such file or directory".
// An empty message gives the errno text alone.
class BASE_API FormatMsg
{
public:
    FormatMsg(const char* msg, int errnum);
    const char* get() const noexcept { return m_text.c_str(); }

private:
    std::string m_text;
};

// Message argument of the throw macros: a const char*, or anything with
// c_str() (String, std::string, StringBuffer).
template <class T>
inline const char* messageText(const T& m)
{
    if constexpr (std::is_convertible_v<const T&, const char*>)
        return m;
    else
        return m.c_str();
}
}  // namespace ExceptionDetail

}  // namespace base

// Declares NAME##Exception deriving from BASE (default ::base::Exception).
// The class is always exported. Use inside the namespace it belongs to.
// A base class cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define BASE_DECLARE_EXCEPTION2(NAME, BASE)                                       \
    class BASE_EXPORT_ATTRIBUTE NAME##Exception : public BASE /* NOLINT */        \
    {                                                                             \
    public:                                                                       \
        NAME##Exception(const char* file, int line, const char* msg,              \
                        int errorCode = ::base::Exception::UNKNOWN_ERROR_CODE,    \
                        const ::base::Exception* otherException = nullptr,        \
                        int subClassId = ::base::Exception::UNKNOWN_SUBCLASS_ID); \
        ~NAME##Exception() noexcept override;                                     \
        const char* type() const override;                                        \
        NAME##Exception* clone() const noexcept override;                         \
        void rethrow() const override;                                            \
    }
// NOLINTEND(bugprone-macro-parentheses)

#define BASE_DECLARE_EXCEPTION(NAME) BASE_DECLARE_EXCEPTION2(NAME, ::base::Exception)

// Defines what BASE_DECLARE_EXCEPTION2 declared. Use in one .cpp, inside the
// same namespace as the declaration.
#define BASE_DEFINE_EXCEPTION2(NAME, BASE)                                                       \
    NAME##Exception::NAME##Exception(const char* file, int line, const char* msg, int errorCode, \
                                     const ::base::Exception* otherException, int subClassId)    \
        : BASE(file, line, msg, errorCode, otherException, subClassId)                           \
    {                                                                                            \
    }                                                                                            \
    NAME##Exception::~NAME##Exception() noexcept = default;                                      \
    const char* NAME##Exception::type() const { return #NAME "Exception"; }                      \
    NAME##Exception* NAME##Exception::clone() const noexcept                                     \
    {                                                                                            \
        try                                                                                      \
        {                                                                                        \
            return new (std::nothrow) NAME##Exception(*this);                                    \
        }                                                                                        \
        catch (...)                                                                              \
        {                                                                                        \
            return nullptr;                                                                      \
        }                                                                                        \
    }                                                                                            \
    void NAME##Exception::rethrow() const { throw *this; }

#define BASE_DEFINE_EXCEPTION(NAME) BASE_DEFINE_EXCEPTION2(NAME, ::base::Exception)

// Throw macros: file and line come from the throw site. MSG is a const char*
// or anything with c_str().
#define BASE_THROW(TYPE, MSG) \
    throw TYPE(__FILE__, __LINE__, ::base::ExceptionDetail::messageText(MSG))
#define BASE_THROW_ERR(TYPE, MSG, ERR) \
    throw TYPE(__FILE__, __LINE__, ::base::ExceptionDetail::messageText(MSG), (ERR))
#define BASE_THROW_SUBEX(TYPE, MSG, SUBEX)                                    \
    throw TYPE(__FILE__, __LINE__, ::base::ExceptionDetail::messageText(MSG), \
               ::base::Exception::UNKNOWN_ERROR_CODE, &(SUBEX))
#define BASE_THROW_ERR_SUBEX(TYPE, MSG, ERR, SUBEX) \
    throw TYPE(__FILE__, __LINE__, ::base::ExceptionDetail::messageText(MSG), (ERR), &(SUBEX))
// Message "<MSG>: <strerror(errno)>", error code errno (read before anything
// else runs).
#define BASE_THROW_ERRNO_MSG(TYPE, MSG)                                                          \
    do                                                                                           \
    {                                                                                            \
        const int baseThrowErrno_ = errno;                                                       \
        throw TYPE(__FILE__, __LINE__,                                                           \
                   ::base::ExceptionDetail::FormatMsg(::base::ExceptionDetail::messageText(MSG), \
                                                      baseThrowErrno_)                           \
                       .get(),                                                                   \
                   baseThrowErrno_);                                                             \
    } while (false)
#define BASE_THROW_ERRNO(TYPE) BASE_THROW_ERRNO_MSG(TYPE, "")

// MOFCompilerException.cpp - the MOF compiler's exception.
#include "wbem/MOFCompilerException.h"

#include <new>

namespace wbem
{
// The MOF line and column stay at their member initializers of 0 here, which marks an error tied
// to no place in the text.
MOFCompilerException::MOFCompilerException(const char* file, int line, const char* msg,
                                           int errorCode, const base::Exception* otherException,
                                           int subClassId)
    : base::Exception(file, line, msg, errorCode, otherException, subClassId)
{
}

// otherException has no default, so a caller without an inner exception passes nullptr explicitly.
MOFCompilerException::MOFCompilerException(const char* file, int line, const char* msg, int mofLine,
                                           int mofColumn, const base::Exception* otherException)
    : base::Exception(file, line, msg, UNKNOWN_ERROR_CODE, otherException),
      m_mofLine(mofLine),
      m_mofColumn(mofColumn)
{
}

MOFCompilerException::~MOFCompilerException() noexcept = default;

const char* MOFCompilerException::type() const { return "MOFCompilerException"; }

MOFCompilerException* MOFCompilerException::clone() const noexcept
{
    try
    {
        // std::nothrow covers only the allocation; copying the exception may still throw, and the
        // catch keeps that from leaving a noexcept function and ending the process. Callers get
        // nullptr in both cases.
        return new (std::nothrow) MOFCompilerException(*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Throws a copy with the static type of this class, so a derived class needs its own override to
// keep its type.
void MOFCompilerException::rethrow() const { throw *this; }

}  // namespace wbem

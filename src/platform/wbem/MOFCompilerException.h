// MOFCompilerException.h - the error of the MOF compiler.
//
//   try { wbem::MOF::compileMOF(text, handle, ns, insts, classes, quals); }
//   catch (const wbem::MOFCompilerException& e) {
//       e.what();          // "line 3, column 7: expected ';', found '}'"
//       e.getMOFLine();    // 3
//   }
//
// It carries, besides the base exception's fields, the 1-based line and
// column of the MOF text where the error was found (0 when it concerns no
// place, e.g. "MOF did not contain at least one instance" raised by a
// caller). A CIM error of the handle during a storing compile is its inner
// exception. Part of the base exception family; thread-safety: a value.
#pragma once

#include "base/Exception.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API MOFCompilerException : public base::Exception
{
public:
    MOFCompilerException(const char* file, int line, const char* msg,
                         int errorCode = UNKNOWN_ERROR_CODE,
                         const base::Exception* otherException = nullptr,
                         int subClassId = UNKNOWN_SUBCLASS_ID);
    // An error at mofLine, mofColumn of the MOF text.
    MOFCompilerException(const char* file, int line, const char* msg, int mofLine, int mofColumn,
                         const base::Exception* otherException);
    ~MOFCompilerException() noexcept override;

    int getMOFLine() const noexcept { return m_mofLine; }
    int getMOFColumn() const noexcept { return m_mofColumn; }

    const char* type() const override;
    MOFCompilerException* clone() const noexcept override;
    [[noreturn]] void rethrow() const override;

private:
    int m_mofLine = 0;
    int m_mofColumn = 0;
};

}  // namespace wbem

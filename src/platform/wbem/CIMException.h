// CIMException.h - the CIM error: a DMTF status code with a message.
//
//   WBEM_THROWCIMMSG(wbem::CIMException::NOT_FOUND, "no such instance");
//   try { ... } catch (const wbem::CIMException& e) {
//     if (e.getErrNo() == wbem::CIMException::ALREADY_EXISTS) ...
//   }
//
// The codes are the DMTF status codes (CIM_ERR_FAILED = 1, ...). The message
// of a CIMException made without one is the code's description. It is part of
// the base library's exception family (file, line, message, inner exception;
// what() gives "<description>: <message>"). Thread-safety: a value type.
#pragma once

#include <iosfwd>

#include "base/Exception.h"
#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMException : public base::Exception
{
public:
    enum ErrNoType
    {
        SUCCESS = 0,
        FAILED = 1,
        ACCESS_DENIED = 2,
        INVALID_NAMESPACE = 3,
        INVALID_PARAMETER = 4,
        INVALID_CLASS = 5,
        NOT_FOUND = 6,
        NOT_SUPPORTED = 7,
        CLASS_HAS_CHILDREN = 8,
        CLASS_HAS_INSTANCES = 9,
        INVALID_SUPERCLASS = 10,
        ALREADY_EXISTS = 11,
        NO_SUCH_PROPERTY = 12,
        TYPE_MISMATCH = 13,
        QUERY_LANGUAGE_NOT_SUPPORTED = 14,
        INVALID_QUERY = 15,
        METHOD_NOT_AVAILABLE = 16,
        METHOD_NOT_FOUND = 17
    };

    CIMException(const char* file, int line, ErrNoType errval, const String& msg = String(),
                 const base::Exception* inner = nullptr);

    ErrNoType getErrNo() const { return m_errno; }
    void setErrNo(ErrNoType e) { m_errno = e; }
    // The message as given (without the code's description).
    String getDescription() const;
    // "CIM_ERR_NOT_FOUND: The requested object could not be found" style text.
    static const char* getCodeDescription(ErrNoType code);
    // The DMTF symbolic name: "CIM_ERR_NOT_FOUND".
    static const char* getCodeName(ErrNoType code);
    // The code for a number; FAILED for an unknown one.
    static ErrNoType fromNumber(Int32 code);

    const char* type() const override;
    CIMException* clone() const noexcept override;
    void rethrow() const override;

private:
    ErrNoType m_errno;
};

}  // namespace wbem

#define WBEM_THROWCIM(code) throw ::wbem::CIMException(__FILE__, __LINE__, (code))
#define WBEM_THROWCIMMSG(code, msg) throw ::wbem::CIMException(__FILE__, __LINE__, (code), (msg))
#define WBEM_THROWCIM_SUBEX(code, msg, inner) \
    throw ::wbem::CIMException(__FILE__, __LINE__, (code), (msg), &(inner))

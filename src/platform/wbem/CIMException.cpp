/*
 * Maps CIM status codes to their names and descriptions, and builds, copies and rethrows the
 * exception that carries one. The static lookups read one table indexed by the code itself, and
 * each checks the range first, so an unknown number gets a fallback instead of a read past the
 * table. The constructor uses the same table to fill in a missing message.
 */
#include "wbem/CIMException.h"

#include <new>

namespace wbem
{

namespace
{
struct CodeText
{
    const char* name;
    const char* description;
};
// A row's position is its code, so rows must follow ErrNoType with no gap: kCodes[6] has to be the
// NOT_FOUND row.
const CodeText kCodes[] = {
    {"CIM_ERR_SUCCESS", "no error"},
    {"CIM_ERR_FAILED",
     "A general error occurred that is not covered by a more specific error code"},
    {"CIM_ERR_ACCESS_DENIED", "Access to a CIM resource was not available to the client"},
    {"CIM_ERR_INVALID_NAMESPACE", "The target namespace does not exist"},
    {"CIM_ERR_INVALID_PARAMETER", "One or more parameter values passed to the method were invalid"},
    {"CIM_ERR_INVALID_CLASS", "The specified class does not exist"},
    {"CIM_ERR_NOT_FOUND", "The requested object could not be found"},
    {"CIM_ERR_NOT_SUPPORTED", "The requested operation is not supported"},
    {"CIM_ERR_CLASS_HAS_CHILDREN",
     "Operation cannot be carried out on this class since it has subclasses"},
    {"CIM_ERR_CLASS_HAS_INSTANCES",
     "Operation cannot be carried out on this class since it has instances"},
    {"CIM_ERR_INVALID_SUPERCLASS",
     "Operation cannot be carried out since the specified superclass does not exist"},
    {"CIM_ERR_ALREADY_EXISTS", "Operation cannot be carried out because an object already exists"},
    {"CIM_ERR_NO_SUCH_PROPERTY", "The specified property does not exist"},
    {"CIM_ERR_TYPE_MISMATCH", "The value supplied is incompatible with the type"},
    {"CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED", "The query language is not recognized or supported"},
    {"CIM_ERR_INVALID_QUERY", "The query is not valid for the specified query language"},
    {"CIM_ERR_METHOD_NOT_AVAILABLE", "The extrinsic method could not be executed"},
    {"CIM_ERR_METHOD_NOT_FOUND", "The specified extrinsic method does not exist"},
};
// Now 18, so codes 0 to 17 are known. An enumerator added without a row would read as unknown, and
// fromNumber() would turn it into FAILED.
constexpr int kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
}  // namespace

CIMException::CIMException(const char* file, int line, ErrNoType errval, const String& msg,
                           const base::Exception* inner)
    : base::Exception(file, line, msg.empty() ? getCodeDescription(errval) : msg.c_str(), errval,
                      inner),
      m_errno(errval)
{
}

String CIMException::getDescription() const { return getMessage(); }

const char* CIMException::getCodeDescription(ErrNoType code)
{
    return (code >= 0 && code < kCodeCount) ? kCodes[code].description : "unknown CIM error";
}

const char* CIMException::getCodeName(ErrNoType code)
{
    return (code >= 0 && code < kCodeCount) ? kCodes[code].name : "CIM_ERR_UNKNOWN";
}

CIMException::ErrNoType CIMException::fromNumber(Int32 code)
{
    return (code >= 0 && code < kCodeCount) ? static_cast<ErrNoType>(code) : FAILED;
}

const char* CIMException::type() const { return "CIMException"; }

CIMException* CIMException::clone() const noexcept
{
    try
    {
        // nothrow covers only the allocation; copying the members may still throw. The catch keeps
        // that inside this noexcept function, and the caller gets null either way.
        return new (std::nothrow) CIMException(*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Throws a copy typed as CIMException, so a handler for that type still matches when the call came
// through a base reference.
void CIMException::rethrow() const { throw *this; }

}  // namespace wbem

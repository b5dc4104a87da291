// RepositoryGuard.h - what the repository's sources share: the guard that
// turns storage and decoding failures into CIM errors, and the key its maps
// of names use (inside the object manager's library only).
//
//   return guarded([&] { return decodeClass(m_store->cls(id, name)); });
//   m_cache.find(lower(ns));
//
// guarded(f) runs f and returns what it returns; an SqliteException or a
// CodecException becomes CIMException(FAILED) "repository: <what>"; every
// other exception passes unchanged. lower(name) is the name with ASCII
// letters in lower case: names of namespaces and classes ignore case.
// Thread-safety: pure functions.
#pragma once

#include <exception>

#include "cimom/detail/ObjectCodec.h"
#include "cimom/detail/SqliteDatabase.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

inline String lower(const String& s)
{
    String t(s);
    t.toLowerCase();
    return t;
}

[[noreturn]] inline void storageFailure(const std::exception& e)
{
    WBEM_THROWCIMMSG(CIMException::FAILED, String("repository: ") + e.what());
}

template <class F>
auto guarded(F&& f) -> decltype(f())
{
    try
    {
        return f();
    }
    catch (const SqliteException& e)
    {
        storageFailure(e);
    }
    catch (const CodecException& e)
    {
        storageFailure(e);
    }
}

}  // namespace wbem::cimom_detail

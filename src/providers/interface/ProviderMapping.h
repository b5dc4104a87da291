// ProviderMapping.h - WMI namespaces and class names named by site policy,
// mapped onto the namespaces and classes of the local object manager.
//
//   String ns = "\\\\.\\root\\cimv2", cls = "Win32_DiskDrive";
//   OrvaneKovo::remapProviderName(handle, ns, cls);   // "root/cimv2", "TOVIK_DiskDrive"
//
// remapProviderName first turns the namespace path into a plain namespace
// (backslashes to slashes, a leading "//host" and "/" dropped). A class that
// exists there is kept; otherwise the class prefix (the text before the
// first underscore) is replaced by each candidate of the prefix table
// ("Win32" -> Orvane, KOVO, TOVIK; "CCM" -> CCM, Orvane, KOVO, TOVIK; ...)
// and each is looked for in each candidate namespace of the namespace table
// ("root/cimv2" -> root/cimv2, kovo/provider; "root/ccm/policy" ->
// kovo/policy; ...), class by class. The first class found wins; when none
// is, the namespace is the plain one and the class stays.
//
// Errors: a CIMException of a probe counts as "not there"; other exceptions
// pass and leave both arguments unchanged. A null handle finds nothing.
// remapNamespace never throws for the built-in tables.
// Thread-safety: the two tables are built once, on first use, under their
// own lock, and only read afterwards.
// Logging: "wex.ProviderMapping", prefix "ProviderMapping: ", debug level.
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// A built-in mapping table that does not parse.
BASE_DECLARE_EXCEPTION(ProviderMapping);

// remapProviderName: rewrites ns and className to the local namespace and
// class to use (handle may be null).
void remapProviderName(const wbem::CIMOMHandleIFCRef& handle, base::String& ns,
                       base::String& className);

// remapNamespace: the first local namespace of the WMI namespace; empty when
// the table has none.
base::String remapNamespace(const base::String& ns);
}  // namespace OrvaneKovo

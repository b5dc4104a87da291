// SoftwareMeteringReport.h - the product data of the metering report: each
// run of the history tied to the package that owns its executable, checked
// against the metering rules, and gathered by product, file and run.
//
//   SoftwareMetering::ProductInfoMap products;
//   UInt32 placed = SoftwareMetering::populateProductData(handle, runs, products);
//   ... build and post the report from products ...
//   SoftwareMetering::setOutputData(result, products);  // MeteredApp, MeteredTimes, NumMeteredApps
//
// The owners of every run's executable are looked up in one call
// (TOVIKNS2::findPackagesForFiles, the same answers as file by file); when
// that call throws, each executable is looked up on its own, and a run whose
// own look-up throws fails as below.
// A run whose executable (its process's ModulePath, "unknown" when absent)
// no package claims goes under the product of unpackaged executables (empty
// company, product and version) whatever the rules say. A packaged run is
// placed when some rule (CCM_SoftwareMeteringRule of "kovo/policy") names
// its process (Name equals ExplorerFilename ignoring case) and the
// package's version is empty or matches the rule's FileVersion as a Windows
// wildcard over the whole version ("1.?" matches "1.5", not "1.5.2"); the
// package of the last matching rule wins. Other packaged runs are discarded.
// The file size is read through the machine root seam, in KiB rounded down.
// The user is "<directory domain>\<name>" when the directory knows a domain.
// A run without EndTime (still running) ends at the current time (the base
// library's clock).
//
// Keys order field by field, byte-wise; the unpackaged product sorts first.
// setOutputData: per product in map order, the run counts per executable
// name (names in byte order); unpackaged executables each get an entry of
// their own, a packaged product one entry, "<names>" or "<names> (<product>)"
// when the joined names differ from the package name.
//
// Errors: a base::Exception while one run is handled is logged at error
// level ("Error processing CCM_HistoricalMeteredData instances: ...") and
// that run is skipped; a failed enumeration of the rules passes to the
// caller before any run is handled. setOutputData passes what setProperty
// throws. Threads: no shared state; the map is the caller's.
// Logging: "wex.common.software.metering", prefix "SoftwareMetering: ".
#pragma once

#include <iosfwd>

#include "base/DateTime.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
// The product an executable belongs to.
struct KOVO_API ProductInfoKey
{
    base::String Company;  // the package's vendor; empty without package
    base::String Product;  // the package's name
    base::String Version;  // the package's version
    base::String Language = "0";
};

// One executable file.
struct KOVO_API SoftwareFileInfoKey
{
    base::String Description;  // the package's summary
    base::String Version;      // the package's version
    base::String Name;         // the process's Name
    base::String Size = "0";   // KiB, rounded down
};

// One run.
struct KOVO_API HistoricalMeteringData
{
    base::String User;
    base::DateTime Start;
    base::DateTime End;
    base::UInt32 Status = 0;
};

KOVO_API bool operator<(const ProductInfoKey& a, const ProductInfoKey& b);
KOVO_API bool operator<(const SoftwareFileInfoKey& a, const SoftwareFileInfoKey& b);
// "{ Company: %1, Product: %2, Version: %3, Language: %4 }" and the like.
KOVO_API std::ostream& operator<<(std::ostream& os, const ProductInfoKey& k);
KOVO_API std::ostream& operator<<(std::ostream& os, const SoftwareFileInfoKey& k);
KOVO_API std::ostream& operator<<(std::ostream& os, const HistoricalMeteringData& d);

// product -> file -> MeteredDataID -> run
using ProductInfoMap =
    base::Map<ProductInfoKey,
              base::Map<SoftwareFileInfoKey, base::Map<base::String, HistoricalMeteringData>>>;

// Places the runs into products; returns how many were placed (a later run
// with the same keys and MeteredDataID replaces an earlier one but both
// count).
KOVO_API base::UInt32 populateProductData(const wbem::CIMOMHandleIFCRef& handle,
                                          const wbem::CIMInstanceArray& runs,
                                          ProductInfoMap& products);

// Sets MeteredApp (string array), MeteredTimes (uint32 array) and
// NumMeteredApps (uint32) on result.
KOVO_API void setOutputData(wbem::CIMInstance& result, const ProductInfoMap& products);

}  // namespace SoftwareMetering
}  // namespace OrvaneKovo

/*
 * Turns stored metering runs into the app names and run counts of a report. populateProductData
 * finds the packages owning each run's executable, lets the metering rules choose one, and files
 * the run in a nested map by product, then file, then run id. setOutputData flattens that map into
 * parallel arrays on the result instance. An empty product name links the two steps: it marks
 * executables that no package owns, which are listed one by one instead of under a product.
 */
#include "client-common/SoftwareMeteringReport.h"

#include <exception>
#include <ostream>
#include <tuple>
#include <vector>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "client-common/KovoConfig.h"
#include "client-common/detail/MeteringNames.h"
#include "client-common/detail/Now.h"
#include "software/OrvaneGlentUtils.h"
#include "software/OrvanePackageInformation.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneTextOperations.h"
#include "text/Wildcard.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
using base::DateTime;
using base::Format;
using base::String;
using base::UInt32;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace detail;
using TOVIKNS2::PackageInfoArray;
using TOVIKNS2::PackageInfoRef;

// Orders the outer map, comparing field by field from the left. Keys that are equal in all the
// fields named here share one map entry, so a field dropped from the comparison would merge
// products that differ in it alone.
bool operator<(const ProductInfoKey& a, const ProductInfoKey& b)
{
    return std::tie(a.Company, a.Product, a.Version, a.Language) <
           std::tie(b.Company, b.Product, b.Version, b.Language);
}

// Name is compared after Description and Version, so files of the same name can be separate
// entries; setOutputData adds them up again by name.
bool operator<(const SoftwareFileInfoKey& a, const SoftwareFileInfoKey& b)
{
    return std::tie(a.Description, a.Version, a.Name, a.Size) <
           std::tie(b.Description, b.Version, b.Name, b.Size);
}

std::ostream& operator<<(std::ostream& os, const ProductInfoKey& k)
{
    return os << Format("{ Company: %1, Product: %2, Version: %3, Language: %4 }", k.Company,
                        k.Product, k.Version, k.Language);
}

std::ostream& operator<<(std::ostream& os, const SoftwareFileInfoKey& k)
{
    return os << Format("{ Description: %1, Version: %2, Name: %3, Size: %4 }", k.Description,
                        k.Version, k.Name, k.Size);
}

std::ostream& operator<<(std::ostream& os, const HistoricalMeteringData& d)
{
    return os << Format("{ User: %1, Start: %2, End: %3, Status: %4 }", d.User, d.Start, d.End,
                        d.Status);
}

namespace
{
// The module path a run names; "unknown" without one (looked up as it is).
String modulePathOf(const wbem::CIMInstance& process)
{
    // The fallback text goes through the package look-up like a real path, so each readable run
    // has an entry in the path list.
    return process ? getProperty(process, PROP_ModulePath, String("unknown")) : String("unknown");
}

// The packages owning one file, or the error its look-up raised.
struct Owners
{
    PackageInfoArray packages;
    std::exception_ptr error;
};

// The owners of every path, entry i for paths[i], in one look-up. When that
// look-up fails, each path is looked up on its own, so that a file whose
// look-up fails costs only its own runs: their entries hold the error.
std::vector<Owners> ownersOf(const base::StringArray& paths,
                             TOVIKNS2::PackageInfoCacheTypes cacheMode)
{
    // Entries start with no packages and no error. A null error with an empty package list
    // therefore means that the look-up worked and found no owner.
    std::vector<Owners> owners(paths.size());
    try
    {
        const base::Array<PackageInfoArray> found =
            TOVIKNS2::findPackagesForFiles(paths, cacheMode);
        // Relies on the look-up answering in the order of the paths, with one entry for each,
        // repeated paths included.
        for (std::size_t i = 0; i < paths.size(); ++i) owners[i].packages = found[i];
        return owners;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(logger(), text(Format("The look-up of %1 files at once failed (%2); each "
                                             "file is looked up on its own",
                                             paths.size(), e)));
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        try
        {
            owners[i].packages = TOVIKNS2::findPackagesForFile(paths[i], cacheMode);
        }
        catch (const base::Exception&)
        {
            // Kept rather than thrown, so the remaining paths are still looked up;
            // populateProductData rethrows it for each run that uses this entry.
            owners[i].error = std::current_exception();
        }
    }
    return owners;
}

// The file name must match the rule in any letter case, and the package version must match the
// rule's FileVersion pattern with case respected. A package without a version passes on the name
// alone. The package must not be null.
bool processPassesRuleFilters(const wbem::CIMInstance& process, const PackageInfoRef& package,
                              const wbem::CIMInstance& rule)
{
    const String name = getProperty(process, PROP_Name, String());
    if (!name.equalsIgnoreCase(getProperty(rule, PROP_ExplorerFilename, String())))
    {
        return false;
    }
    if (package->version.empty())
    {
        return true;
    }
    try
    {
        return TOVIKNS2::Wildcard(getProperty(rule, PROP_FileVersion, String()),
                                  TOVIKNS2::Wildcard::E_MATCH_CASE)
            .matches(package->version.view());
    }
    catch (const TOVIKNS2::WildcardException& e)
    {
        BASE_LOG_ERROR(logger(),
                       text(Format("The rule %1 takes no run: its FileVersion cannot be "
                                   "matched (%2).",
                                   getProperty(rule, PROP_RuleID, String()), e.getMessage())));
        // An unusable pattern rejects this rule only; the run can still be taken by another one.
        return false;
    }
}

// Without a package the product key keeps its default fields, and setOutputData recognises the run
// as unpackaged by the empty Product.
void insertIntoProductInfoSet(const wbem::CIMInstance& run, const wbem::CIMInstance& process,
                              const PackageInfoRef& package, ProductInfoMap& products)
{
    ProductInfoKey product;
    SoftwareFileInfoKey file;
    file.Name = getProperty(process, PROP_Name, String());
    if (package)
    {
        product.Company = package->vendor;
        product.Product = package->name;
        product.Version = package->version;
        file.Version = package->version;
        // The summary: a package's description goes on after its first line
        // (dpkg's long description).
        file.Description = package->description.substring(0, package->description.indexOf('\n'));
    }
    const String modulePath = getProperty(process, PROP_ModulePath, String());
    base::UInt64 size = 0;
    // The size is read from the file as it is now, not as it was when the run took place. If it
    // cannot be read, Size keeps its default and the run is still recorded.
    if (!modulePath.empty() && base::FileSystem::getFileSize(base::fixedPath(modulePath), size))
    {
        // Whole kilobytes, rounded down: 1536 bytes give "1" and 1000 bytes give "0".
        file.Size = String(Format("%1", size / 1024));
    }
    HistoricalMeteringData data;
    data.Start = getProperty(run, PROP_StartTime, DateTime());
    // A run that is still going has no EndTime, so the current time stands in as its provisional
    // end.
    data.End = getProperty(run, PROP_EndTime, OrvaneKovo::detail::currentTime());
    data.Status = getProperty(run, PROP_Status, UInt32(0));
    const String user = getProperty(process, PROP_UserName, String());
    const String domain = TOVIKNS2::getGlentDomainForUsername(user);
    // With domain CORP and user ann this gives CORP\ann; a user without a domain stays plain ann.
    data.User = domain.empty() ? user : domain + "\\" + user;
    const String id = getProperty(run, PROP_MeteredDataID, String());
    BASE_LOG_DEBUG(logger(), text(Format("Inserting data at product %1 and software file %2 "
                                         "(metered data id=%3): %4",
                                         product, file, id, data)));
    // Missing levels of the map are created on the way. The run id is the innermost key, so adding
    // the same run again under the same product and file replaces its data instead of counting it
    // twice.
    products[product][file][id] = data;
}
}  // namespace

// Works in two passes: the first reads each run's process and collects the paths, so that packages
// can be looked up together; the second applies the rules and fills the map. Returns the number of
// runs inserted, leaving out those that failed or matched no rule. Entries already in products are
// kept.
UInt32 populateProductData(const wbem::CIMOMHandleIFCRef& handle,
                           const wbem::CIMInstanceArray& runs, ProductInfoMap& products)
{
    BASE_LOG_DEBUG(logger(), text(Format("Gathering details for %1 history entries", runs.size())));
    const wbem::CIMInstanceArray rules = handle->enumInstancesA(
        POLICY_NS, CLASS_CCM_SoftwareMeteringRule, wbem::WBEMFlags::E_DEEP,
        wbem::WBEMFlags::E_NOT_LOCAL_ONLY, wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
        wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    BASE_LOG_DEBUG(logger(), text(Format("Found %1 software metering rules", rules.size())));
    const TOVIKNS2::PackageInfoCacheTypes cacheMode = getPackageCacheTypeFromConfigFile();
    // The owners of every run's file, looked up at once; a run whose process
    // cannot be read fails alone, as its look-up would.
    std::vector<wbem::CIMInstance> processes(runs.size(), wbem::CIMInstance(wbem::CIMNULL));
    std::vector<std::exception_ptr> unread(runs.size());
    // Maps a run to its place in paths, because an unreadable run adds no path. If the second of
    // three runs fails, paths has two entries and the third run points to index 1.
    std::vector<std::size_t> pathOf(runs.size(), 0);
    base::StringArray paths;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        try
        {
            processes[r] = getProperty(runs[r], PROP_Process, wbem::CIMInstance(wbem::CIMNULL));
            const String path = modulePathOf(processes[r]);
            pathOf[r] = paths.size();
            paths.push_back(path);
        }
        catch (const base::Exception&)
        {
            // Held back until the second pass, where the run fails inside the same handler as
            // other errors and is logged there.
            unread[r] = std::current_exception();
        }
    }
    const std::vector<Owners> owners =
        paths.empty() ? std::vector<Owners>() : ownersOf(paths, cacheMode);
    UInt32 count = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const wbem::CIMInstance& run = runs[r];
        try
        {
            // Must come before owners is indexed: an unread run still has the initial index 0,
            // which is not its own entry and does not exist when no run could be read.
            if (unread[r]) std::rethrow_exception(unread[r]);
            const wbem::CIMInstance& process = processes[r];
            const Owners& owned = owners[pathOf[r]];
            BASE_LOG_DEBUG(logger(), text(Format("Querying native package data for file %1",
                                                 paths[pathOf[r]])));
            if (owned.error) std::rethrow_exception(owned.error);
            const PackageInfoArray& packages = owned.packages;
            BASE_LOG_DEBUG(logger(), text(Format("Got back %1 packages", packages.size())));
            PackageInfoRef selected;
            // Rules are consulted only for files that a package owns. With no owner the run goes
            // straight into the map, with selected left null.
            if (!packages.empty())
            {
                for (const wbem::CIMInstance& rule : rules)
                {
                    for (const PackageInfoRef& package : packages)
                    {
                        BASE_LOG_DEBUG(logger(), text(Format("Checking process: %1 against rule %2 "
                                                             "pkg->version = %3",
                                                             process, rule, package->version)));
                        if (process && processPassesRuleFilters(process, package, rule))
                        {
                            BASE_LOG_DEBUG(logger(),
                                           text(Format("Matched rule %1",
                                                       getProperty(rule, PROP_RuleID, String()))));
                            selected = package;
                            // Leaves the package loop only; the remaining rules are still tried.
                            // When several match, the last matching rule decides, with the first
                            // package that passes it.
                            break;
                        }
                    }
                }
                if (!selected)
                {
                    BASE_LOG_DEBUG(logger(),
                                   text("Discarding metered data because no rules matched"));
                    continue;
                }
            }
            BASE_LOG_DEBUG(logger(), text(Format("Inserting instance into product map: %1", run)));
            // A run without a process gets an empty instance, so the property reads in the
            // insertion fall back to their defaults instead of working on a null instance.
            insertIntoProductInfoSet(run,
                                     process ? process : wbem::CIMInstance(String("TOVIK_Process")),
                                     selected, products);
            ++count;
        }
        catch (const base::Exception& e)
        {
            // One failing run costs only itself: it is logged, not counted, and the loop goes on.
            BASE_LOG_ERROR(logger(), text(Format("Error processing CCM_HistoricalMeteredData "
                                                 "instances: %1",
                                                 e)));
        }
    }
    return count;
}

// Entry i of MeteredApp belongs to entry i of MeteredTimes, so both arrays must grow together.
// With no products, the properties are set to empty arrays and 0.
void setOutputData(wbem::CIMInstance& result, const ProductInfoMap& products)
{
    base::StringArray apps;
    base::Array<UInt32> times;
    UInt32 counter = 0;
    for (const auto& [product, files] : products)
    {
        BASE_LOG_DEBUG(logger(),
                       text(Format("Including executables for product \"%1\"", product.Product)));
        base::Map<String, UInt32> counts;
        for (const auto& [file, fileRuns] : files)
        {
            BASE_LOG_DEBUG(logger(),
                           text(Format("Adding metering counts for executable \"%1\"", file.Name)));
            // Joins files of one product that share a name but differ in version, description or
            // size: two runs of one tool and one run of another tool of that name give 3.
            counts[file.Name] += static_cast<UInt32>(fileRuns.size());
        }
        base::StringArray names;
        UInt32 total = 0;
        for (const auto& [name, n] : counts)
        {
            names.push_back(name);
            total += n;
        }
        const String joined = TOVIKNS2::untokenize(names, ", ");
        if (product.Product.empty())
        {
            // Unrelated executables share this one empty product, so each gets its own entry and
            // count rather than a common total.
            for (const auto& [name, n] : counts)
            {
                apps.push_back(name);
                times.push_back(n);
            }
            counter += static_cast<UInt32>(counts.size());
            BASE_LOG_DEBUG(logger(), text(Format("Adding %1 unpackaged executables (%1) with total "
                                                 "counts %2",
                                                 joined, total)));
        }
        else
        {
            // A product Foo with the executables foo and foo-helper becomes "foo, foo-helper
            // (Foo)", counted with the runs of both. The brackets are dropped when the joined
            // names equal the product name exactly. Two versions of a product are separate keys
            // and give separate entries.
            const String entry = joined == product.Product
                                     ? joined
                                     : String(Format("%1 (%2)", joined, product.Product));
            apps.push_back(entry);
            times.push_back(total);
            ++counter;
            BASE_LOG_DEBUG(logger(), text(Format("Adding app \"%1\" with count %2", entry, total)));
        }
    }
    setProperty(result, "MeteredApp", apps);
    setProperty(result, "MeteredTimes", times);
    setProperty(result, "NumMeteredApps", counter);
}

}  // namespace SoftwareMetering
}  // namespace OrvaneKovo

/*
 * Answers questions about packages by running a tool whose command lines and output parsing come
 * from virtual hooks. Record queries all go through runRecordQuery, which takes the output from a
 * run or a kept copy, splits it and hands the values of each record to packageFromValues. Owner
 * look-ups have two stages: one query turns paths into package names, another turns names into
 * records. The bulk look-up does this in slices over distinct paths and names, and falls back to
 * single queries where a slice fails. Until the tool is marked available, the listing and the
 * single look-ups give empty results.
 */
#include "software/ToolPackageLocator.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/Exec.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "base/ThreadImpl.h"
#include "software/KeptToolOutput.h"
#include "software/PackageQueryRecord.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

// Limits one run, not a whole look-up: a file with two owners can need three runs, one for the
// owners and one for each record, so up to 180 seconds.
const int TIMEOUT_SECONDS = 60;

// The ends of the slices of texts, each slice at most maxBytes of texts
// (one text longer than that is a slice of its own).
std::vector<std::size_t> sliceEnds(const base::StringArray& texts, std::size_t maxBytes)
{
    // Each end is the index one past the slice's last text, and the next slice begins there. With
    // texts of 3, 3 and 3 bytes and maxBytes 8, every text counts 4: the first two fill 8 exactly,
    // the third would make 12, so the ends are 2 and 3.
    std::vector<std::size_t> ends;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        // The extra byte stands for the terminator each argument carries, so many short texts are
        // not undercounted.
        const std::size_t size = texts[i].length() + 1;
        // Without the test of i, a first text over the limit would close an empty slice at 0.
        // Later texts need no such guard, because bytes is then at least 1.
        if (i > 0 && bytes + size > maxBytes)
        {
            ends.push_back(i);
            bytes = 0;
        }
        bytes += size;
    }
    if (!texts.empty())
    {
        ends.push_back(texts.size());
    }
    return ends;
}

// The exit status is read only after a normal exit is established; a run ended in another way,
// such as by a signal, must not pass for "no match".
bool exitedWithNoMatch(const base::Process::Status& status)
{
    return status.exitTerminated() && status.exitStatus() == 1;
}
}  // namespace

ToolPackageLocator::ToolPackageLocator(const Names& names) : m_names(names) {}

ToolPackageLocator::~ToolPackageLocator() = default;

void ToolPackageLocator::setTool(const base::String& path)
{
    m_toolPath = path;
    m_available = !path.empty();
}

base::String ToolPackageLocator::message(const base::String& text) const
{
    return m_names.messagePrefix + text;
}

PackageInfoArray ToolPackageLocator::runPackageQuery(const base::String& pattern) const
{
    // With noMatchIsAnswer false, an exit of 1 counts as a failure here. The returned flag can be
    // dropped because records are appended only after a successful run, so a failure leaves the
    // result empty.
    PackageInfoArray result;
    (void)runRecordQuery(queryArguments(queryFormat(), pattern), false, result);
    return result;
}

base::String ToolPackageLocator::queryFormat() const
{
    // The positions are discarded here. runRecordQuery computes them again from the same tags and
    // separator, so both calls must agree or values would be read from the wrong fields.
    base::Map<base::String, int> positions;
    return formatQuery(queryTags(), PACKAGE_QUERY_FIELD_SEPARATOR, positions) +
           PACKAGE_QUERY_RECORD_SEPARATOR;
}

// Works in three steps: get the raw output, split it into records, convert each record. Kept
// output goes through the same parsing as fresh output, so a hit differs from a run only in where
// the text came from. On failure the result is left as it was.
bool ToolPackageLocator::runRecordQuery(const base::StringArray& argv, bool noMatchIsAnswer,
                                        PackageInfoArray& result) const
{
    const base::Logger logger(COMPONENT_NAME);
    const base::StringArray tags = queryTags();
    base::Map<base::String, int> positions;
    (void)formatQuery(tags, PACKAGE_QUERY_FIELD_SEPARATOR, positions);
    std::string stamp;
    // The stamp is taken before the run so that it can be compared with the one taken afterwards.
    // Without a stamp, kept output is neither looked up nor stored.
    const bool stamped = databaseStamp(stamp);
    std::shared_ptr<const base::String> output = stamped ? keptToolOutput(stamp, argv) : nullptr;
    if (!output)
    {
        base::StringArray pieces;
        base::Process::Status status;
        // The output whole, kept as it is when the run is clean.
        const bool clean =
            executeUnprivilegedA(argv, pieces, m_names.runLabel, "", "", &status, TIMEOUT_SECONDS,
                                 base::Secure::minimalEnvironment());
        // When a query names several packages and one is unknown, the tool may exit 1 yet still
        // print the others. Such output is parsed below, but it is not kept, since clean is false.
        if (!clean && !(noMatchIsAnswer && exitedWithNoMatch(status)))
        {
            return false;
        }
        // A run that prints nothing may leave no piece at all, so an empty text takes its place
        // and the split below always has something to work on.
        output = std::make_shared<const base::String>(pieces.empty() ? base::String() : pieces[0]);
        std::string after;
        // A database changed during the run could leave old output filed under a new state or the
        // reverse. Only when both stamps are equal is the output stored, under the stamp and the
        // full argument vector.
        if (clean && stamped && databaseStamp(after) && after == stamp)
        {
            keepToolOutput(stamp, argv, output);
        }
    }
    const base::StringArray records =
        base::Exec::splitOutput(*output, PACKAGE_QUERY_RECORD_SEPARATOR);
    BASE_LOG_DEBUG(
        logger, message(base::Format("%1 Query (%2) returned %3 lines:", m_names.system,
                                     argv.size() > 0 ? argv.back() : base::String(), records.size())
                            .toString()));
    base::StringArray values;
    for (const base::String& record : records)
    {
        BASE_LOG_DEBUG3(logger, message("  Line: " + record));
        if (!processQueryLine(record, PACKAGE_QUERY_FIELD_SEPARATOR, tags, positions, values))
        {
            BASE_LOG_DEBUG(logger, message("    Unable to find any query tokens"));
            continue;
        }
        result.push_back(packageFromValues(values));
    }
    return true;
}

// Returning false switches off the kept output for locators that don't override this.
bool ToolPackageLocator::databaseStamp(std::string&) const { return false; }

PackageInfoArray ToolPackageLocator::doLocatePackages() const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    if (m_available)
    {
        result = runPackageQuery(base::String());
    }
    else
    {
        BASE_LOG_DEBUG(logger, message(m_names.system + base::String(" not installed.")));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("doLocatePackages() located %1 packages.", result.size()).toString()));
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

PackageInfoRef ToolPackageLocator::getInformationForPackage(const base::String& name) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() called"));
    // Stays null for a missing tool, an empty name, a failed query and a name without records;
    // callers can't tell these apart.
    PackageInfoRef result;
    if (!m_available)
    {
        BASE_LOG_DEBUG(logger, message(m_names.system + base::String(" not installed.")));
    }
    else if (!name.empty())
    {
        // The empty name is excluded above because an empty pattern lists every package, and
        // packages[0] would then be an unrelated one. When several records match the name, the
        // first one printed is the answer.
        const PackageInfoArray packages = runPackageQuery(name);
        if (!packages.empty())
        {
            result = packages[0];
        }
    }
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() done"));
    return result;
}

PackageInfoArray ToolPackageLocator::doGetPackageByName(const base::String& name) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doGetPackageByName() called"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("  Attempting to get package information for \"%1\"", name).toString()));
    // Holds at most one package even if the tool knows several under this name, because
    // getInformationForPackage reduces them to the first.
    PackageInfoArray result;
    if (!name.empty())
    {
        const PackageInfoRef package = getInformationForPackage(name);
        if (package)
        {
            result.push_back(package);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("doGetPackageByName() located %1 packages.", result.size()).toString()));
    return result;
}

// One run finds the owners, then getInformationForPackage is asked once for each owner named.
// Owners keep the order of the output, a name printed twice is added twice, and a name without a
// record is dropped.
PackageInfoArray ToolPackageLocator::doReversePackageLookup(const base::String& file) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Attempting to locate packages claiming \"%1\"", file).toString()));
    PackageInfoArray result;
    if (m_available)
    {
        base::StringArray lines;
        base::Process::Status status;
        if (executeUnprivilegedA(ownerArguments(file), lines, m_names.runLabel, "\n", "", &status,
                                 TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
        {
            for (const base::String& line : lines)
            {
                for (const base::String& owner : ownersOfLine(line))
                {
                    BASE_LOG_DEBUG(logger, message(base::Format("Package \"%1\" claims file "
                                                                "\"%2\".  Gathering package "
                                                                "details.",
                                                                owner, file)
                                                       .toString()));
                    const PackageInfoRef package = getInformationForPackage(owner);
                    if (package)
                    {
                        result.push_back(package);
                    }
                }
            }
        }
        else if (status.exitTerminated() && status.exitStatus() == 1)
        {
            // Only the log message sets this case apart: a timeout or another exit status also
            // returns an empty result, without this message.
            BASE_LOG_DEBUG(logger,
                           message(base::Format("%1 \"%2\"", m_names.noOwner, file).toString()));
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages claiming %2", result.size(), file).toString()));
    return result;
}

base::StringArray ToolPackageLocator::ownerArgumentsForFiles(const base::StringArray&) const
{
    // Used only when ownerQueryTakesManyFiles says yes, so a locator that overrides that hook must
    // replace this empty vector too.
    return base::StringArray();
}

base::String ToolPackageLocator::pathOfOwnerLine(const base::String&) const
{
    return base::String();
}

base::StringArray ToolPackageLocator::queryArgumentsForNames(const base::String&,
                                                             const base::StringArray&) const
{
    return base::StringArray();
}

void ToolPackageLocator::ownersWithoutTool(const base::StringArray&,
                                           std::vector<base::StringArray>&,
                                           std::vector<bool>&) const
{
}

// Runs one owner query for the slice and sorts its lines back to the files by path, so the order
// of the output doesn't matter. The names are assigned only at the end; a false return leaves them
// untouched, and the caller must then ask for each file.
bool ToolPackageLocator::ownerNamesOfSlice(const base::StringArray& slice,
                                           base::Array<base::StringArray>& names) const
{
    const base::Logger logger(COMPONENT_NAME);
    std::unordered_map<base::String, std::size_t> where;
    for (std::size_t i = 0; i < slice.size(); ++i)
    {
        where.emplace(slice[i], i);
    }
    base::StringArray lines;
    base::Process::Status status;
    if (!executeUnprivilegedA(ownerArgumentsForFiles(slice), lines, m_names.runLabel, "\n", "",
                              &status, TIMEOUT_SECONDS, base::Secure::minimalEnvironment()) &&
        !exitedWithNoMatch(status))
    {
        BASE_LOG_DEBUG(logger, message(base::Format("The owner query of %1 files failed; asking "
                                                    "file by file.",
                                                    slice.size())
                                           .toString()));
        return false;
    }
    // A file that no line mentions keeps its empty entry, which means "no owner". That is why an
    // exit of 1 is accepted above: the lines printed for the other files still count.
    std::vector<base::StringArray> found(slice.size());
    for (const base::String& line : lines)
    {
        // Lines without an owner are skipped before their path is looked up; otherwise a plain
        // message from the tool would send the whole slice to the slow route.
        const base::StringArray owners = ownersOfLine(line);
        if (owners.empty())
        {
            continue;
        }
        const auto at = where.find(pathOfOwnerLine(line));
        if (at == where.end())
        {
            // Not one of the paths asked about (a path with a line break,
            // a name the package system rewrote): which file it answers is
            // not known, so each file is asked on its own.
            BASE_LOG_DEBUG(logger, message("The owner line \"" + line +
                                           "\" names no file asked about; asking file by file."));
            return false;
        }
        for (const base::String& owner : owners)
        {
            found[at->second].push_back(owner);
        }
    }
    names = base::Array<base::StringArray>(std::move(found));
    return true;
}

base::Array<PackageInfoArray> ToolPackageLocator::doReversePackageLookups(
    const base::StringArray& files) const
{
    const base::Logger logger(COMPONENT_NAME);
    if (!m_available || !ownerQueryTakesManyFiles())
    {
        return PackageLocatorIFC::doReversePackageLookups(files);
    }
    // Each path once, in order.
    std::unordered_map<base::String, std::size_t> slotOf;
    // Maps every requested position to its entry in unique. For files a, b, a, unique is a, b and
    // slots is 0, 1, 0, so the result repeats the answer for a without asking twice.
    std::vector<std::size_t> slots;
    slots.reserve(files.size());
    base::StringArray unique;
    for (const base::String& file : files)
    {
        // If the path is already present, emplace changes nothing and returns the existing entry,
        // so at->second is the right index in both cases.
        const auto [at, added] = slotOf.emplace(file, unique.size());
        if (added)
        {
            unique.push_back(file);
        }
        slots.push_back(at->second);
    }
    // The owners' names: those the locator knows, then one query per slice
    // of the rest; a slice that cannot be read line by line is asked file
    // by file.
    std::vector<base::StringArray> ownerNames(unique.size());
    std::vector<PackageInfoArray> answers(unique.size());
    // True means the file's owners are in ownerNames and still need records; false at the end
    // means answers already holds the finished packages.
    std::vector<bool> byName(unique.size(), false);
    ownersWithoutTool(unique, ownerNames, byName);
    base::StringArray rest;
    std::vector<std::size_t> restSlots;
    for (std::size_t i = 0; i < unique.size(); ++i)
    {
        if (!byName[i])
        {
            rest.push_back(unique[i]);
            restSlots.push_back(i);
        }
    }
    std::size_t begin = 0;
    for (const std::size_t end : sliceEnds(rest, MAX_QUERY_ARGUMENT_BYTES))
    {
        base::ThreadImpl::testCancel();
        const base::StringArray slice(rest.begin() + static_cast<std::ptrdiff_t>(begin),
                                      rest.begin() + static_cast<std::ptrdiff_t>(end));
        base::Array<base::StringArray> names;
        if (ownerNamesOfSlice(slice, names))
        {
            for (std::size_t i = 0; i < slice.size(); ++i)
            {
                // Position i of the slice is begin + i in rest, and restSlots leads from there to
                // unique. If only entry 1 of five was known, restSlots is 0, 2, 3, 4; with begin 2
                // and i 1 the name goes to entry 4.
                ownerNames[restSlots[begin + i]] = names[i];
                byName[restSlots[begin + i]] = true;
            }
        }
        else
        {
            for (std::size_t i = 0; i < slice.size(); ++i)
            {
                base::ThreadImpl::testCancel();
                answers[restSlots[begin + i]] = doReversePackageLookup(slice[i]);
            }
        }
        begin = end;
    }
    // The owners' records: the first record of each name, as
    // getInformationForPackage gives it, one query per slice of names.
    std::set<base::String> wanted;
    for (std::size_t i = 0; i < unique.size(); ++i)
    {
        for (const base::String& name : ownerNames[i])
        {
            wanted.insert(name);
        }
    }
    const base::StringArray names(wanted.begin(), wanted.end());
    std::map<base::String, PackageInfoRef> records;
    const base::String format = queryFormat();
    begin = 0;
    for (const std::size_t end : sliceEnds(names, MAX_QUERY_ARGUMENT_BYTES))
    {
        base::ThreadImpl::testCancel();
        const base::StringArray slice(names.begin() + static_cast<std::ptrdiff_t>(begin),
                                      names.begin() + static_cast<std::ptrdiff_t>(end));
        PackageInfoArray got;
        if (runRecordQuery(queryArgumentsForNames(format, slice), true, got))
        {
            for (const PackageInfoRef& package : got)
            {
                // Records under a name nobody asked for are ignored, as a query may match more
                // than the exact names.
                if (package && wanted.count(package->name) != 0)
                {
                    // emplace doesn't replace an existing entry, so the first record of a name
                    // wins, just as packages[0] does in the single look-up.
                    records.emplace(package->name, package);
                }
            }
        }
        else
        {
            for (const base::String& name : slice)
            {
                base::ThreadImpl::testCancel();
                // This may store null for a name without a record; the test of at->second below
                // skips it.
                records.emplace(name, getInformationForPackage(name));
            }
        }
        begin = end;
    }
    for (std::size_t i = 0; i < unique.size(); ++i)
    {
        if (!byName[i])
        {
            continue;
        }
        for (const base::String& owner : ownerNames[i])
        {
            const auto at = records.find(owner);
            if (at != records.end() && at->second)
            {
                answers[i].push_back(at->second);
            }
        }
    }
    BASE_LOG_DEBUG(logger,
                   message(base::Format("Asked for the owners of %1 files and the records of "
                                        "%2 packages.",
                                        unique.size(), names.size())
                               .toString()));
    base::Array<PackageInfoArray> result;
    result.reserve(files.size());
    for (const std::size_t slot : slots)
    {
        result.push_back(answers[slot]);
    }
    return result;
}

bool ToolPackageLocator::canDoReverseLookup() const { return true; }

bool ToolPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                              base::StringArray& files) const
{
    if (!m_available || !package)
    {
        return false;
    }
    base::StringArray lines;
    // The files are collected in a local array first, so the caller's list stays unchanged when
    // the run fails.
    if (!executeUnprivilegedA(fileListArguments(package->name), lines, m_names.runLabel, "\n", "",
                              nullptr, TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        return false;
    }
    files = lines;
    return true;
}

base::String ToolPackageLocator::doGetName() const { return m_names.system; }
}  // namespace TOVIKNS2

// FileCollectionRules.cpp - the rules of the file collection action, read
// from policy (OrvaneKovo_FileCollectionFilteringRule), and the search they
// run (FileCollectionRules.h).
#include "filecollection/FileCollectionRules.h"

#include <memory>

#include "base/Format.h"
#include "filecollection/FileCollectionLog.h"

namespace OrvaneKovo::filecollection::detail
{
using base::Format;
using base::String;

namespace
{
// A missing property and an empty one both give an empty text, so callers cannot tell them apart
// and treat them alike.
String textOf(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    return v.isNull() ? String() : v.toString();
}

// A rule's number of kilobytes, in bytes; throws FCException naming the
// property when it is missing or not a number.
base::UInt64 kilobytes(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    if (v.isNull())
    {
        BASE_THROW(FCException, Format("%1 is missing", name).toString());
    }
    try
    {
        // The value is widened to 64 bits before it is multiplied. 4194304 kilobytes is 4294967296
        // bytes, which would wrap to 0 in 32 bits; in 64 bits even the largest UInt32 value fits.
        return static_cast<base::UInt64>(v.toString().toUInt32()) * 1024;
    }
    catch (const base::StringConversionException&)
    {
        BASE_THROW(FCException,
                   Format("%1 is not a number: \"%2\"", name, v.toString()).toString());
    }
}

// A missing property is an error here and does not count as false, so a rule has to state both of
// its switches.
bool flag(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    if (v.isNull())
    {
        BASE_THROW(FCException, Format("%1 is missing", name).toString());
    }
    try
    {
        return v.toString().toBool();
    }
    catch (const base::StringConversionException&)
    {
        BASE_THROW(FCException,
                   Format("%1 is not a boolean: \"%2\"", name, v.toString()).toString());
    }
}
}  // namespace

// Turns each policy instance into a search rule and then runs one search over all that were
// accepted. The enumeration sits outside the try, so its exception leaves the function, while a
// base::Exception raised in reading a single rule adds that rule to refused.
void locateFiles(const wbem::CIMOMHandleIFCRef& handle, const String& skipName,
                 const CacheMap& cache, FileMatchRules& rules, FileDetailsArray& matched,
                 FileDetailsArray& rejected, FileDetailsArray& unchanged,
                 base::Array<RefusedRule>& refused)
{
    const base::Logger logger(CATEGORY);
    FileMatchRules search;
    for (const wbem::CIMInstance& inst :
         handle->enumInstancesA("kovo/policy", "OrvaneKovo_FileCollectionFilteringRule"))
    {
        // Declared before the try so that the handler can still name the rule. They hold whatever
        // was read up to the failure; a rule refused for its PathType is listed with an empty
        // root.
        String expression;
        String root;
        String id;
        try
        {
            debug(logger, Format("Rule Found: %1", inst.toString()));
            expression = textOf(inst, "Name");
            id = textOf(inst, "PolicyInstanceID");
            if (expression.empty())
            {
                BASE_THROW(FCException, "the file name pattern (Name) is empty");
            }
            const wbem::CIMValue pathType = inst.getPropertyValue("PathType");
            base::UInt16 type = 0;
            try
            {
                // The 0 given to a null PathType is only a placeholder. The check below has to
                // come before type is used, since a real 0 selects the whole file system.
                type = pathType.isNull() ? 0 : pathType.toString().toUInt16();
            }
            catch (const base::StringConversionException&)
            {
                BASE_THROW(
                    FCException,
                    Format("PathType is not a number: \"%1\"", pathType.toString()).toString());
            }
            if (pathType.isNull())
            {
                BASE_THROW(FCException, "PathType is missing");
            }
            // Type 0 searches from "/" and does not look at PathName. Any other number needs an
            // absolute PathName: "/var/log" is accepted, "var/log" or an empty text is refused.
            root = type == 0 ? String("/") : textOf(inst, "PathName");
            if (root.empty() || !root.startsWith('/'))
            {
                BASE_THROW(FCException,
                           Format("the search root (PathName) \"%1\" is not an absolute path", root)
                               .toString());
            }
            debug(logger, Format("Search expression: %1, search root: %2", expression, root));
            debug(logger, "Trying ModDate.");
            // Without a ModificationDate the default DateTime is passed on to the filter; only a
            // text that is present but does not parse refuses the rule.
            base::DateTime modDate;
            const String modText = textOf(inst, "ModificationDate");
            if (!modText.empty())
            {
                debug(logger, Format("String ModDate: %1", modText));
                try
                {
                    modDate = base::DateTime(modText);
                }
                catch (const base::Exception&)
                {
                    BASE_THROW(
                        FCException,
                        Format("ModificationDate is not a date: \"%1\"", modText).toString());
                }
            }
            debug(logger, Format("Found ModDate: %1", modDate.toString()));
            debug(logger, "Trying Max Individ Size.");
            // Both limits are given in kilobytes in the policy and are in bytes from here on, so a
            // value of 100 becomes 102400.
            const base::UInt64 individual = kilobytes(inst, "MaximumIndividualFileSize");
            debug(logger, Format("Found Max Individ Size: %1", individual));
            debug(logger, "Trying Max Total Size.");
            const base::UInt64 total = kilobytes(inst, "MaximumTotalSizeOfMatchingFilesToUpload");
            debug(logger, Format("Found Max TotalSize: %1", total));
            debug(logger, Format("Using skip filename \"%1\"", skipName));
            // Each rule gets a filter of its own with its own limits. The total comes before the
            // individual size; both are UInt64, so the compiler would not notice if they were
            // swapped.
            auto filter =
                std::make_shared<FileCollectFilter>(total, individual, modDate, skipName, cache);
            debug(logger, "Trying Case-sensitive.");
            const bool caseSensitive = flag(inst, "CaseSensitiveMatch");
            const bool subdirs = flag(inst, "PathSearchSubdirectories");
            debug(logger, Format("Case Sensitive: %1, Search Root: %2, SearchSubs: %3",
                                 caseSensitive, root, subdirs));
            // The rule is added as the last step, after everything that can refuse it has been
            // read. A rule that fails earlier is therefore only in refused and takes no part in
            // the search.
            search.push_back(FileMatchRule(
                id, expression,
                caseSensitive ? TOVIKNS2::RegularExpression::E_EXTENDED
                              : TOVIKNS2::RegularExpression::E_CASE_INSENSITIVE,
                root, subdirs ? FileMatchRule::E_SEARCH_SUBDIRS : FileMatchRule::E_ROOT_ONLY,
                FileMatchRule::E_FILE, filter));
        }
        catch (const base::Exception& e)
        {
            // One bad rule costs only itself.
            error(logger, Format("Error attempting to find files using Rule with Search "
                                 "Expression: %1.  Error=%2 (rule \"%3\")",
                                 expression, e.getMessage(), id));
            // setOutputDetail puts these entries in front of the aborted rules, with this text as
            // their reason.
            refused.push_back(RefusedRule{
                expression, root, Format("the rule was refused: %1", e.getMessage()).toString()});
        }
    }
    // With no usable rule the search is not started, and matched, rejected, unchanged and rules
    // stay as the caller passed them.
    if (!search.empty())
    {
        findMatchingFiles(search, matched, rejected, unchanged, rules);
    }
}
}  // namespace OrvaneKovo::filecollection::detail

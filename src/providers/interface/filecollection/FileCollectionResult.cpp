// FileCollectionResult.cpp - the result instance of the file collection
// action: the files matched, unchanged and rejected, the rules refused or
// aborted, and their counts (FileCollectionResult.h).
#include "filecollection/FileCollectionResult.h"

#include "base/Format.h"
#include "filecollection/FileCollectionLog.h"

namespace OrvaneKovo::filecollection::detail
{
using base::Format;
using base::String;

// Writes each list as parallel arrays: index i of MatchedFile, MatchedExpression and MatchedSize
// describes the same file. Whoever adds a column must push exactly one value per file, or the
// indexes no longer line up.
void setOutputDetail(wbem::CIMInstance& result, const FileDetailsArray& matched,
                     const FileDetailsArray& unchanged, const FileDetailsArray& rejected,
                     const FileMatchRules& rules, const base::Array<RefusedRule>& refused)
{
    // Sizes are written as text because the columns are string arrays.
    auto sizeText = [](const FileDetails& f) { return Format("%1", f.getFileSize()).toString(); };
    // An empty list leaves its array properties unset instead of storing empty arrays. The counts
    // at the end are set in either case, so a reader can tell from a zero that there is nothing to
    // look for.
    if (!matched.empty())
    {
        base::StringArray file, expr, size;
        for (const FileDetails& f : matched)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
        }
        result.setProperty("MatchedFile", wbem::CIMValue(file));
        result.setProperty("MatchedExpression", wbem::CIMValue(expr));
        result.setProperty("MatchedSize", wbem::CIMValue(size));
    }
    if (!unchanged.empty())
    {
        base::StringArray file, expr, size;
        for (const FileDetails& f : unchanged)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
        }
        result.setProperty("UnchangedFile", wbem::CIMValue(file));
        result.setProperty("UnchangedExpression", wbem::CIMValue(expr));
        result.setProperty("UnchangedSize", wbem::CIMValue(size));
    }
    // Rejected files carry two more columns, the modification date and the reason, which follow
    // the same index rule.
    if (!rejected.empty())
    {
        base::StringArray file, expr, size, date, reason;
        for (const FileDetails& f : rejected)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
            date.push_back(f.getModDate().toString());
            reason.push_back(Format("%1", f.m_reason).toString());
        }
        result.setProperty("RejectedFile", wbem::CIMValue(file));
        result.setProperty("RejectedExpression", wbem::CIMValue(expr));
        result.setProperty("RejectedSize", wbem::CIMValue(size));
        result.setProperty("RejectedDate", wbem::CIMValue(date));
        result.setProperty("RejectedReason", wbem::CIMValue(reason));
    }
    // Two sources feed one list: first the rules that locateFiles refused while reading them, then
    // those the search aborted. With two refused and one aborted rule, indexes 0 and 1 are the
    // refused ones, index 2 is the aborted one, and NumRejectedRules is 3.
    base::StringArray ruleExpr, ruleRoot, ruleReason;
    for (const RefusedRule& r : refused)
    {
        ruleExpr.push_back(r.expression);
        ruleRoot.push_back(r.root);
        ruleReason.push_back(r.reason);
    }
    // locateFiles does not hand a refused rule to the search, so a rule is not expected in both
    // sources.
    for (const FileMatchRule& r : rules)
    {
        if (r.IsAborted())
        {
            ruleExpr.push_back(r.getOriginalExpression());
            ruleRoot.push_back(r.getSearchRoot());
            ruleReason.push_back(r.AbortReason());
        }
    }
    if (!ruleExpr.empty())
    {
        result.setProperty("RejectedRulesExpression", wbem::CIMValue(ruleExpr));
        result.setProperty("RejectedRulesSearchRoot", wbem::CIMValue(ruleRoot));
        result.setProperty("RejectedRulesReason", wbem::CIMValue(ruleReason));
    }
    // The counts are taken from the same containers as the arrays, and narrowed from the
    // container's size type to UInt32 so that each property gets that fixed type.
    result.setProperty("NumMatched", wbem::CIMValue(static_cast<base::UInt32>(matched.size())));
    result.setProperty("NumRejected", wbem::CIMValue(static_cast<base::UInt32>(rejected.size())));
    result.setProperty("NumUnchanged", wbem::CIMValue(static_cast<base::UInt32>(unchanged.size())));
    // Counted from the combined list, so it covers refused and aborted rules together, not just
    // the refused ones.
    result.setProperty("NumRejectedRules",
                       wbem::CIMValue(static_cast<base::UInt32>(ruleExpr.size())));
}
}  // namespace OrvaneKovo::filecollection::detail

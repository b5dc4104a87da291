/*
 * Reads policy from the two policy namespaces, keeps the scheduler's record of each action's last
 * run, and rewrites escapes in report text. A query gathers matches from both namespaces, while a
 * fetch by path stops at the first namespace that answers. The history readers build on that fetch
 * and treat a failure as "no record"; the writer goes straight to the history namespace. The
 * report clean-up is independent of the rest and works on text alone.
 */
#include "client-common/PolicyQuery.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoSchedule.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
namespace
{
const char* const QUERY = "PolicyQuery: ";
const char* const HISTORY = "SMSSchedule: ";

const base::Logger& logger()
{
    // Built on first use, so it does not depend on the order in which static objects of different
    // files are constructed.
    static const base::Logger l("wex.common");
    return l;
}
}  // namespace

const base::StringArray& KOVO_POLICY_NAMESPACES()
{
    // The language guarantees that the initializer runs once even when several threads arrive
    // together. The array is not deleted, so the returned reference stays valid during program
    // exit too.
    static const base::StringArray* list = []
    {
        auto* l = new base::StringArray;
        for (const base::String& ns : base::String("kovo/localpolicy kovo/policy").tokenize())
        {
            l->push_back(ns);
        }
        return l;
    }();
    return *list;
}

// Escapes in a single pass over the input, so the backslashes it adds are not escaped again. The
// value a"b\c comes out as "a\"b\\c", outer quotes included.
base::String quoteWQLString(const base::String& value)
{
    base::String out("\"");
    for (const char c : value.toStdString())
    {
        if (c == '\\' || c == '"')
        {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// The result joins the matches of both namespaces without comparing them, so an object present in
// both appears twice, the local one first. An empty result can mean no match or failed queries;
// the log tells them apart.
wbem::CIMInstanceArray queryPolicyInstances(const wbem::CIMOMHandleIFCRef& handle,
                                            const base::String& query, bool reportErrors)
{
    wbem::CIMInstanceArray result;
    for (const base::String& ns : KOVO_POLICY_NAMESPACES())
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Issuing policy query on policy namespace \"%2\": %3", QUERY,
                                     ns, query));
        // The try sits inside the loop so that a failure in one namespace still lets the next one
        // be queried and keeps what was already found.
        try
        {
            const wbem::CIMInstanceArray found = handle->execQueryA(ns, query, "wql");
            for (const wbem::CIMInstance& i : found)
            {
                result.push_back(i);
            }
        }
        catch (const wbem::CIMException& e)
        {
            const base::Format msg("%1Failed to execute query \"%2\" on namespace \"%3\": %4",
                                   QUERY, query, ns, e);
            if (reportErrors)
            {
                BASE_LOG_ERROR(logger(), msg);
            }
            else
            {
                BASE_LOG_DEBUG(logger(), msg);
            }
        }
    }
    return result;
}

wbem::CIMInstance getPolicyInstance(const wbem::CIMOMHandleIFCRef& handle,
                                    const wbem::CIMObjectPath& path)
{
    const base::StringArray& namespaces = KOVO_POLICY_NAMESPACES();
    for (std::size_t i = 0; i < namespaces.size(); ++i)
    {
        // Works on a copy, because the path must name the namespace being asked while the caller's
        // path stays as it was.
        wbem::CIMObjectPath p(path);
        p.setNameSpace(namespaces[i]);
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Trying to fetch instance %2 from policy namespace \"%3\"",
                                     QUERY, p.toString(), namespaces[i]));
        try
        {
            return handle->getInstance(namespaces[i], p);
        }
        catch (const wbem::CIMException& e)
        {
            // Any CIM error, not just a missing instance, moves the search on to the next
            // namespace.
            BASE_LOG_DEBUG(logger(),
                           base::Format("%1Failed to fetch instance \"%2\" on namespace \"%3\": %4",
                                        QUERY, p.toString(), namespaces[i], e));
            // On the last namespace the error goes to the caller. For i = 0 of two, 1 is not 2 and
            // the loop goes on; for i = 1, 2 equals 2 and the exception is rethrown.
            if (i + 1 == namespaces.size())
            {
                throw;
            }
        }
    }
    WBEM_THROWCIMMSG(wbem::CIMException::NOT_FOUND, "no policy namespace");  // never reached
}

bool getLastSchedulerItems(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                           base::DateTime& when, base::Int32& result, base::String& message)
{
    // The outputs get their "no record" values before anything can throw, so a failed lookup
    // leaves them defined. getLastSchedulerTime relies on this, as it ignores the returned bool.
    when = base::DateTime::getNADT();
    result = -1;
    message = base::String();
    try
    {
        wbem::CIMObjectPath path(SCHEDULER_HISTORY_CLASS, SCHEDULER_HISTORY_NS);
        path.setKeyValue("ScheduledMessageID", wbem::CIMValue(actionID));
        // getPolicyInstance replaces the namespace given in the path, so a record in the local
        // policy namespace would be found ahead of the one saveToSchedulerHistory writes.
        const wbem::CIMInstance inst = getPolicyInstance(handle, path);
        when = getTimeProperty(inst, "ActivationMessageSent", base::String());
        BASE_LOG_DEBUG2(logger(), base::Format("%1Time of last action for \"%2\" was %3", HISTORY,
                                               actionID, when));
        // A record without a Result reads as -1, the same value that stands for no record; the
        // returned bool is what distinguishes the two.
        result = TOVIKNS2::getProperty(inst, "Result", base::Int32(-1));
        message = TOVIKNS2::getProperty(inst, "ResultMessage", base::String());
        return true;
    }
    catch (const base::Exception& e)
    {
        // Logged at debug level because an action that has not run yet is an ordinary case.
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Failed to retrieve time for last action.  It has probably "
                                    "never been completed.  ID=%2, Error=%3",
                                    HISTORY, actionID, e));
    }
    return false;
}

base::DateTime getLastSchedulerTime(const wbem::CIMOMHandleIFCRef& handle,
                                    const base::String& actionID)
{
    base::DateTime when;
    base::Int32 result = -1;
    base::String message;
    // The returned bool is not needed: without a record, when holds not-a-date-time, which is the
    // answer callers expect.
    getLastSchedulerItems(handle, actionID, when, result, message);
    return when;
}

base::DateTime getLastSchedulerTime(const wbem::CIMOMHandleIFCRef& handle,
                                    const base::String& actionID, const base::DateTime& now)
{
    const base::DateTime when = getLastSchedulerTime(handle, actionID);
    // A run recorded after now means the clock was set back since (a
    // boot-time correction): from such a time the next run would lie as far
    // ahead as the clock went back, so it counts as a run now.
    if (!when.isSpecial() && !now.isSpecial() && now < when)
    {
        BASE_LOG_INFO(logger(), base::Format("%1Last run of \"%2\" at %3 is later than now (%4): "
                                             "the clock was set back, it counts as now",
                                             HISTORY, actionID, when, now));
        return now;
    }
    return when;
}

void saveToSchedulerHistory(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                            const base::DateTime& when, base::Int32 result,
                            const base::String& message)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Saving scheduler history for id \"%2\" at %3, with "
                                          "error code %4, and error text \"%5\"",
                                          HISTORY, actionID, when, result, message));
    // The class is fetched first because a new instance is made from its definition, whichever of
    // modify or create follows.
    const wbem::CIMClass cls = handle->getClass(
        SCHEDULER_HISTORY_NS, SCHEDULER_HISTORY_CLASS, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    wbem::CIMInstance inst = cls.newInstance();
    TOVIKNS2::setProperty(inst, "ScheduledMessageID", actionID);
    TOVIKNS2::setProperty(inst, "ActivationMessageSent", when);
    TOVIKNS2::setProperty(inst, "Result", result);
    TOVIKNS2::setProperty(inst, "ResultMessage", message);
    try
    {
        // The path is derived from the filled instance, so the properties must be set before this
        // line.
        const wbem::CIMObjectPath path(SCHEDULER_HISTORY_NS, inst);
        // Fetched only to learn whether the record exists; the returned instance is dropped.
        // NOT_FOUND leads to the create below, and other CIM errors go to the caller.
        handle->getInstance(SCHEDULER_HISTORY_NS, path);
        handle->modifyInstance(SCHEDULER_HISTORY_NS, inst, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                               nullptr);
        return;
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() != wbem::CIMException::NOT_FOUND)
        {
            throw;
        }
    }
    // Reached only after NOT_FOUND, since a successful modify has already returned.
    handle->createInstance(SCHEDULER_HISTORY_NS, inst);
}

bool cleanupXMLForMP(std::string_view text, std::string& cleaned)
{
    // One pass over the text: a backslash, 'u' and four hexadecimal digits
    // take an 'x' for the 'u'.
    const auto isHex = [](char c)
    { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    // Index of the first input byte not yet written to cleaned. Zero doubles as "nothing replaced
    // yet", which is unambiguous because a replacement sets it to at least 2.
    std::size_t copied = 0;
    // The next backslash followed by 'u': each byte and the one after it
    // compared sixteen at a time (a report holds a few backslashes an
    // instance, rarely an escape).
    const auto next = [&text](std::size_t from)
    {
        const char* const p = text.data();
        std::size_t at = from;
#if defined(__SSE2__)
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i u = _mm_set1_epi8('u');
        // The second load reads one byte further than the first, up to index at + 16, so 17 bytes
        // must remain. With fewer left, the plain loop below finishes the search.
        for (; at + 17 <= text.size(); at += 16)
        {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
            const int found = _mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(here, backslash), _mm_cmpeq_epi8(after, u)));
            // Bit n of the mask stands for position at + n, so counting trailing zeros gives the
            // earliest match in the block.
            if (found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
        }
#endif
        // Handles the tail of the text, or the whole of it when SSE2 is not available. Stopping
        // one byte early keeps p[at + 1] inside the text.
        for (; at + 1 < text.size(); ++at)
        {
            if (p[at] == '\\' && p[at + 1] == 'u') return at;
        }
        return std::string_view::npos;
    };
    for (std::size_t at = next(0); at != std::string_view::npos; at = next(at + 1))
    {
        if (at + 6 > text.size() || !isHex(text[at + 2]) || !isHex(text[at + 3]) ||
            !isHex(text[at + 4]) || !isHex(text[at + 5]))
        {
            continue;
        }
        // Cleared only at the first replacement, which is what leaves the caller's string alone
        // when there is nothing to rewrite.
        if (copied == 0) cleaned.clear();
        cleaned.append(text, copied, at + 1 - copied);
        cleaned += 'x';
        copied = at + 2;
    }
    if (copied == 0) return false;
    cleaned.append(text, copied, std::string_view::npos);
    return true;
}

void cleanupXMLForMP(base::String& report)
{
    std::string cleaned;
    // The view points into report, so the rewrite goes to a separate string and report is assigned
    // only once that is complete.
    if (!cleanupXMLForMP(report.view(), cleaned)) return;
    BASE_LOG_DEBUG3(
        logger(), base::Format("XMLCleanup: Replacing report \"%1\" with \"%2\"", report, cleaned));
    // The move empties cleaned of its text, so it has to follow the log statement that prints it.
    report = base::String(std::move(cleaned));
}
}  // namespace OrvaneKovo

// PolicyDifferential.cpp - the difference between the stored policy
// instances and the fresh ones, applied to "kovo/policy" and counted
// (PolicyAgent.h).
#include <algorithm>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyLog.h"
#include "policy/PolicyPaths.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo
{
namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
using policyagent::detail::pathOf;

// The instances of one input, sorted by object path, one per path.
wbem::CIMInstanceArray sortedUnique(const wbem::CIMInstanceArray& in)
{
    // Each path is built once and kept beside its instance, so the sort does not have to build it
    // again for every comparison.
    std::vector<std::pair<wbem::CIMObjectPath, wbem::CIMInstance>> keyed;
    keyed.reserve(in.size());
    for (const wbem::CIMInstance& i : in)
    {
        keyed.emplace_back(pathOf(i), i);
    }
    // The sort has to be stable: instances with equal paths stay in input order, which makes the
    // first one given the one that is kept below.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    wbem::CIMInstanceArray out;
    for (std::size_t n = 0; n < keyed.size(); ++n)
    {
        // In ascending order, a predecessor that is not less has the same path, so this entry is a
        // duplicate. Inputs with paths B, A, B give A, B, B, and the last B is dropped.
        if (n == 0 || keyed[n - 1].first < keyed[n].first)
        {
            out.push_back(keyed[n].second);
        }
    }
    return out;
}
}  // namespace

// Walks both sorted lists side by side, always handling the smaller path. With A, B, D stored and
// B, C, D fresh, A is deleted, B compared, C created and D compared. A CIMException on one
// instance is logged and counted in the return value, and the walk goes on. The counters are only
// added to, so the caller has to start them at zero.
std::size_t calculatePolicyDifferential(const wbem::CIMOMHandleIFCRef& handle,
                                        const wbem::CIMInstanceArray& current,
                                        const wbem::CIMInstanceArray& fresh, base::Int32& deleted,
                                        base::Int32& created, base::Int32& updated,
                                        base::Int32& unchanged, typeCountMap& counts,
                                        const PolicyBodyFailed& keep)
{
    // The walk relies on both lists being in ascending order without repeats; a path given twice
    // in fresh would otherwise lead to a second create.
    const wbem::CIMInstanceArray a = sortedUnique(current);
    const wbem::CIMInstanceArray b = sortedUnique(fresh);
    std::size_t failures = 0;
    auto remove = [&](const wbem::CIMInstance& old)
    {
        const base::String id = old.getPropertyValue("PolicyID").toString();
        // The test for an empty id matters because policyIDOfLocation returns "" for a location
        // that names no policy. Such an entry in keep must not hold on to every stored instance
        // without a PolicyID.
        if (!id.empty() && std::find(keep.begin(), keep.end(), id) != keep.end())
        {
            // Its body could not be fetched or compiled this time: keep it.
            ++unchanged;
            addToCategoryCount(counts, old, TypeCounts::E_UNCHANGED);
            return;
        }
        // The delete needs a path that carries the namespace, whereas the sort and the walk
        // compare paths built without one.
        const wbem::CIMObjectPath path = pathOf(old, POLICY_NS);
        BASE_LOG_DEBUG(logger(), msg("Deleting Policy Instance: " + path.toString()));
        try
        {
            handle->deleteInstance(POLICY_NS, path);
            // Counted only once the call has returned, so a refused delete shows up in failures
            // and not in the totals. Create and modify keep to the same order.
            ++deleted;
            addToCategoryCount(counts, old, TypeCounts::E_DELETED);
        }
        catch (const wbem::CIMException& e)
        {
            ++failures;
            BASE_LOG_ERROR(
                logger(),
                msg(base::Format("Failed to delete %1: %2", path.toString(), e).toString()));
        }
    };
    auto create = [&](const wbem::CIMInstance& fresher)
    {
        BASE_LOG_DEBUG(logger(), msg("Creating Policy Instance: " + pathOf(fresher).toString()));
        try
        {
            (void)handle->createInstance(POLICY_NS, fresher);
            ++created;
            addToCategoryCount(counts, fresher, TypeCounts::E_NEW);
        }
        catch (const wbem::CIMException& e)
        {
            ++failures;
            BASE_LOG_ERROR(logger(),
                           msg(base::Format("Failed to create instance from policy data %1: %2",
                                            pathOf(fresher).toString(), e)
                                   .toString()));
            // For these two error codes the instance is also handed to logUnknownInstance, in
            // addition to the error line above.
            if (e.getErrNo() == wbem::CIMException::INVALID_CLASS ||
                e.getErrNo() == wbem::CIMException::NOT_FOUND)
            {
                logUnknownInstance(fresher);
            }
        }
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        const wbem::CIMObjectPath pa = pathOf(a[i]);
        const wbem::CIMObjectPath pb = pathOf(b[j]);
        if (pa < pb)
        {
            remove(a[i++]);
        }
        else if (pb < pa)
        {
            create(b[j++]);
        }
        else
        {
            // Equal properties mean no write at all, so an unchanged policy costs the repository
            // nothing in each cycle.
            if (a[i].propertiesAreEqualTo(b[j]))
            {
                ++unchanged;
                addToCategoryCount(counts, b[j], TypeCounts::E_UNCHANGED);
            }
            else
            {
                BASE_LOG_DEBUG(logger(),
                               msg("Updating Policy Instance: " + pathOf(b[j]).toString()));
                try
                {
                    handle->modifyInstance(POLICY_NS, b[j], wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
                    ++updated;
                    addToCategoryCount(counts, b[j], TypeCounts::E_UPDATED);
                }
                catch (const wbem::CIMException& e)
                {
                    ++failures;
                    BASE_LOG_ERROR(logger(), msg(base::Format("Failed to modify %1: %2",
                                                              pathOf(b[j]).toString(), e)
                                                     .toString()));
                }
            }
            // Both positions move on even after a refused modify; otherwise the same pair would be
            // compared again without end.
            ++i;
            ++j;
        }
    }
    // By now one of the lists is used up, so at most one of these two loops has work: stored
    // leftovers are deleted, fresh ones created.
    while (i < a.size())
    {
        remove(a[i++]);
    }
    while (j < b.size())
    {
        create(b[j++]);
    }
    // updateSMSPolicy reports the cycle as failed when this is not zero, although the changes that
    // succeeded stay in place.
    return failures;
}
}  // namespace OrvaneKovo

// PolicyChangeStatistics.cpp - the change statistics of a policy update
// (PolicyAgent.h): the category of each instance, the counts per category and
// their main groups, and the result's properties that report them.
#include <iterator>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringArray.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyLog.h"
#include "policy/PolicyPaths.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo
{
namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
using policyagent::detail::pathOf;

// Indexed by the numeric value of PolicyType, so the order must follow the enumeration:
// E_HARDWARE_INVENTORY is 1 and finds the second entry. A new type needs its text at the matching
// position, or getPolicyDescription gives a wrong name or "Unknown".
const char* const DESCRIPTIONS[] = {"Scheduling and Other",
                                    "Hardware Inventory",
                                    "File Collection",
                                    "Software Inventory",
                                    "Software Distribution",
                                    "Discovery Related",
                                    "Software Metering",
                                    "Maintenance Window",
                                    "SCCM-Specific",
                                    "Client Configuration",
                                    "Software Metering Client Configuration",
                                    "Software Updates"};

// Ties one WMI class name to its category for the last step of divineCategory.
struct ClassMapping
{
    const char* className;
    PolicyType type;
};
// Searched from the top for an exact class name, so a derived class needs an entry of its own. A
// class not listed ends up in E_SCHEDULING_AND_OTHER, the same category that
// CCM_Scheduler_ScheduledMessage is given explicitly.
const ClassMapping CLASS_MAPPINGS[] = {
    {"OrvaneKovo_FileCollectionFilteringRule", E_FILE_COLLECTION},
    {"OrvaneKovo_InventoryFilteringRule", E_SOFTWARE_INVENTORY},
    {"CCM_SoftwareMeteringRule", E_SOFTWARE_METERING},
    {"CCM_Scheduler_ScheduledMessage", E_SCHEDULING_AND_OTHER},
    {"CCM_ServiceWindow", E_MAINTENANCE_WINDOW},
    {"CCM_ClientAgentConfig", E_SCCM_SPECIFIC},
    {"CCM_ConfigurationManagementClientConfig", E_SCCM_SPECIFIC},
    {"CCM_RootCACertificates", E_SCCM_SPECIFIC},
    {"CCM_SystemHealthClientConfig", E_SCCM_SPECIFIC},
    {"NAPComplianceDefinition", E_SCCM_SPECIFIC},
    {"CCM_SoftwareMeteringClientConfig", E_SOFTWARE_METERING_CLIENT_CONFIGURATION},
    {"CCM_SoftwareDistributionClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_InventoryClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_RemoteTools_Policy", E_CLIENT_CONFIGURATION},
    {"CCM_SourceUpdateClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_SoftwareUpdatesClientConfig", E_SOFTWARE_UPDATES},
    {"CCM_UpdateSource", E_SOFTWARE_UPDATES},
};

// Uses find because the index operator would need a map it can modify, to insert missing keys.
// Null means that no instance of this category was counted, which the callers report as 0. The
// pointer leads into the map and is good only while that entry exists.
const TypeCounts* findCounts(const typeCountMap& counts, PolicyType type)
{
    const auto it = counts.find(type);
    return it == counts.end() ? nullptr : &it->second;
}
}  // namespace

TypeCounts operator+(const TypeCounts& a, const TypeCounts& b)
{
    TypeCounts r;
    r.deleted = a.deleted + b.deleted;
    r.updated = a.updated + b.updated;
    r.created = a.created + b.created;
    r.unchanged = a.unchanged + b.unchanged;
    return r;
}

// The cast to an unsigned type lets one comparison cover both ends: a negative value becomes very
// large and fails it just as 12 does, so both give "Unknown" and the table is not read out of
// bounds.
const char* getPolicyDescription(PolicyType type)
{
    const auto n = static_cast<std::size_t>(type);
    return n < std::size(DESCRIPTIONS) ? DESCRIPTIONS[n] : "Unknown";
}

// Folds the finer categories into those that are reported. The two target groups map to
// themselves, so a single call reaches the final group and a second one changes nothing.
PolicyType getMainPolicyGroup(PolicyType type)
{
    if (type == E_MAINTENANCE_WINDOW || type == E_SCCM_SPECIFIC)
    {
        return E_SCHEDULING_AND_OTHER;
    }
    if (type == E_SOFTWARE_METERING_CLIENT_CONFIGURATION)
    {
        return E_CLIENT_CONFIGURATION;
    }
    return type;
}

// Decides by the first source that is present: InventoryActionID, then TriggerMessage, then the
// class name. A non-null property settles the matter even when its value is not recognised. An
// instance with an unknown action ID stays in E_SCHEDULING_AND_OTHER, and its class is not looked
// up.
PolicyType divineCategory(const wbem::CIMInstance& instance)
{
    PolicyType type = E_SCHEDULING_AND_OTHER;
    BASE_LOG_DEBUG(logger(), msg("Checking for policy category."));
    const wbem::CIMValue action = instance.getPropertyValue("InventoryActionID");
    const wbem::CIMValue trigger = instance.getPropertyValue("TriggerMessage");
    if (!action.isNull())
    {
        BASE_LOG_DEBUG(logger(), msg("Found inventoryActionID attribute."));
        const base::String id = action.toString();
        if (id == "{00000000-0000-0000-0000-000000000001}")
        {
            type = E_HARDWARE_INVENTORY;
        }
        else if (id == "{00000000-0000-0000-0000-000000000003}")
        {
            type = E_DISCOVERY_RELATED;
        }
    }
    else if (!trigger.isNull())
    {
        BASE_LOG_DEBUG(logger(), msg("Found TriggerMessage attribute."));
        // A search within the text, because the property holds a whole message and the type name
        // may stand anywhere in it.
        if (trigger.toString().indexOf("SoftwareDeploymentMessage") != base::String::npos)
        {
            type = E_SOFTWARE_DISTRIBUTION;
        }
    }
    else
    {
        const base::String cls = instance.getClassName();
        BASE_LOG_DEBUG(logger(), msg(base::Format("Checking className (%1).", cls).toString()));
        for (const ClassMapping& m : CLASS_MAPPINGS)
        {
            if (cls == m.className)
            {
                type = m.type;
                break;
            }
        }
    }
    BASE_LOG_DEBUG(logger(), msg(base::Format("Going with \"%1\" category (%2)",
                                              getPolicyDescription(type), static_cast<int>(type))
                                     .toString()));
    return type;
}

void addToCategoryCount(typeCountMap& counts, const wbem::CIMInstance& instance,
                        TypeCounts::UpdateType type)
{
    // The index operator creates the entry on first use, with all four counts at 0 from the member
    // defaults. The map therefore holds only categories that were met, and this is what
    // NumCategories later reflects.
    TypeCounts& c = counts[divineCategory(instance)];
    switch (type)
    {
        case TypeCounts::E_DELETED:
            ++c.deleted;
            break;
        case TypeCounts::E_UPDATED:
            ++c.updated;
            break;
        case TypeCounts::E_NEW:
            ++c.created;
            break;
        case TypeCounts::E_UNCHANGED:
            ++c.unchanged;
            break;
    }
}

// Counts what exists after the update, so deletions are left out. With 2 deleted, 1 updated, 3
// created and 4 unchanged, this gives 8, countNewOrChanged gives 4 and countTotalChanges gives 6.
// All three look up the exact type; to get totals for a main group, pass a map from
// mergeCountsByMainGroup.
std::size_t countTotal(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->updated + c->created + c->unchanged) : 0;
}

std::size_t countNewOrChanged(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->updated + c->created) : 0;
}

// The only one of the three totals that includes deletions; unchanged instances are left out.
std::size_t countTotalChanges(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->deleted + c->updated + c->created) : 0;
}

// Builds a new map and leaves the given one alone. One updated E_MAINTENANCE_WINDOW and two
// updated E_SCHEDULING_AND_OTHER instances become a single E_SCHEDULING_AND_OTHER entry with
// updated at 3.
typeCountMap mergeCountsByMainGroup(const typeCountMap& counts)
{
    typeCountMap merged;
    for (const auto& [type, c] : counts)
    {
        const PolicyType group = getMainPolicyGroup(type);
        if (group != type)
        {
            BASE_LOG_DEBUG2(
                logger(), msg(base::Format("Merging policy counts for \"%1\" into \"%2\"",
                                           getPolicyDescription(type), getPolicyDescription(group))
                                  .toString()));
        }
        // A group's entry starts at zero when first reached, so the sum comes out the same whether
        // the main category or one of its parts is visited first, and also when the main category
        // itself has no entry.
        TypeCounts& g = merged[group];
        g = g + c;
        BASE_LOG_DEBUG3(logger(), msg(base::Format("Counts for \"%1\" are now (%2, %3, %4, %5)",
                                                   getPolicyDescription(group), g.deleted,
                                                   g.updated, g.created, g.unchanged)
                                          .toString()));
    }
    return merged;
}

// Reports the counts as parallel arrays: position n in CategoryName, NumNew, NumDeleted,
// NumUpdated and NumUnchanged describes the same main group, and NumCategories is their common
// length.
void setOutputInfo(const typeCountMap& counts, wbem::CIMInstance& result)
{
    const typeCountMap merged = mergeCountsByMainGroup(counts);
    result.setProperty("NumCategories", wbem::CIMValue(static_cast<base::UInt32>(merged.size())));
    base::StringArray names;
    wbem::UInt32Array created;
    wbem::UInt32Array deleted;
    wbem::UInt32Array updated;
    wbem::UInt32Array unchanged;
    // All five arrays grow together in this one loop, which keeps their positions aligned.
    // Skipping a group for just one of them would shift every later count to the wrong name.
    // Groups with no entry are absent, not listed with zeros.
    for (const auto& [group, c] : merged)
    {
        names.push_back(getPolicyDescription(group));
        created.push_back(static_cast<base::UInt32>(c.created));
        deleted.push_back(static_cast<base::UInt32>(c.deleted));
        updated.push_back(static_cast<base::UInt32>(c.updated));
        unchanged.push_back(static_cast<base::UInt32>(c.unchanged));
    }
    result.setProperty("CategoryName", wbem::CIMValue(names));
    result.setProperty("NumNew", wbem::CIMValue(created));
    result.setProperty("NumDeleted", wbem::CIMValue(deleted));
    result.setProperty("NumUpdated", wbem::CIMValue(updated));
    result.setProperty("NumUnchanged", wbem::CIMValue(unchanged));
}

// Only writes to the debug log; the instance is neither changed nor counted here. The object path
// is logged because it gives the class along with the keys that single out the instance.
void logUnknownInstance(const wbem::CIMInstance& instance)
{
    BASE_LOG_DEBUG(logger(), msg("Gathering details for unknown instance."));
    BASE_LOG_DEBUG(logger(), msg(base::Format("Found instance of unexpected type: %1",
                                              pathOf(instance).toString())
                                     .toString()));
}
}  // namespace OrvaneKovo

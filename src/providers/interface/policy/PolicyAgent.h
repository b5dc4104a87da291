// PolicyAgent.h - the pieces of the machine-policy cycle that
// KovoSMSInterface::updateSMSPolicy (PolicyUpdate.cpp) runs in order:
//
//   XMLNode reply = submitPolicyRequest(handle, "pc042", "pc042.example", mp);
//   CIMInstanceArray fresh = processPolicyAssignmentXML(reply, handle, mp);
//   calculatePolicyDifferential(handle, stored, fresh, deleted, created, updated, same, counts);
//
// Bodies: processPolicyLocationXML fetches the body an assignment names,
// refuses it through HashValidator unless its MD5 (PolicyHash) and its
// extended digest (PolicyHashEx, "<algorithm>:<hex>") match, turns it into
// MOF (createPolicyMOF) and compiles it against "kovo/policy" without
// storing anything. The hashes are checked in every communication mode.
// A body that fails its download or its compilation yields false; the
// caller then keeps that policy's stored instances (PolicyBodyFailed).
//
// Counts: every object path of either set is counted once, in four totals
// and per PolicyType; a create, modify or delete that the object manager
// refuses is logged and not counted (countsFailed says how many).
//
// Errors: HashValidatorException for a refused body; KovoSMSInterfaceException
// for a body that is not XML; the messaging layer's exceptions.
// Logging: "wex.policy", prefix "PolicyUpdate: ".
// Thread-safety: no shared state but the digests, registered once
// (std::call_once); a HashValidator belongs to one caller.
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "policy/HashValidator.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
inline constexpr const char* POLICY_NS = "kovo/policy";
inline constexpr const char* POLICY_UPDATE_SCHEDULE_ID = "{00000000-0000-0000-0000-000000000021}";

// The policy kinds of the change statistics.
enum PolicyType
{
    E_SCHEDULING_AND_OTHER = 0,
    E_HARDWARE_INVENTORY = 1,
    E_FILE_COLLECTION = 2,
    E_SOFTWARE_INVENTORY = 3,
    E_SOFTWARE_DISTRIBUTION = 4,
    E_DISCOVERY_RELATED = 5,
    E_SOFTWARE_METERING = 6,
    E_MAINTENANCE_WINDOW = 7,
    E_SCCM_SPECIFIC = 8,
    E_CLIENT_CONFIGURATION = 9,
    E_SOFTWARE_METERING_CLIENT_CONFIGURATION = 10,
    E_SOFTWARE_UPDATES = 11
};

struct TypeCounts
{
    enum UpdateType
    {
        E_DELETED = 0,
        E_UPDATED = 1,
        E_NEW = 2,
        E_UNCHANGED = 3
    };
    base::Int32 deleted = 0;
    base::Int32 updated = 0;
    base::Int32 created = 0;
    base::Int32 unchanged = 0;
};
TypeCounts operator+(const TypeCounts& a, const TypeCounts& b);

using typeCountMap = base::Map<PolicyType, TypeCounts>;

const char* getPolicyDescription(PolicyType type);
PolicyType getMainPolicyGroup(PolicyType type);
PolicyType divineCategory(const wbem::CIMInstance& instance);
void addToCategoryCount(typeCountMap& counts, const wbem::CIMInstance& instance,
                        TypeCounts::UpdateType type);
std::size_t countTotal(const typeCountMap& counts, PolicyType type);
std::size_t countNewOrChanged(const typeCountMap& counts, PolicyType type);
std::size_t countTotalChanges(const typeCountMap& counts, PolicyType type);
typeCountMap mergeCountsByMainGroup(const typeCountMap& counts);
void setOutputInfo(const typeCountMap& counts, wbem::CIMInstance& result);
void logUnknownInstance(const wbem::CIMInstance& instance);

// The request document for the machine's assignments (values XML-escaped).
base::String buildPolicyRequest(const base::String& siteCode, const base::String& clientID,
                                const base::String& shortName, const base::String& longName);
// submitPolicyRequest: the signed reply is required directly and over plain
// HTTP through the proxy (there the setting below, off by default, accepts
// an unsigned one, logged at error level); through the TLS proxy a present
// signature is verified.
inline constexpr const char* ALLOW_UNSIGNED_HTTP_POLICY_KEY =
    "wexcm.policy.allow_unsigned_over_http";
wbem::XMLNode submitPolicyRequest(const wbem::CIMOMHandleIFCRef& handle,
                                  const base::String& shortName, const base::String& longName,
                                  const MPParametersRef& mp);

// The policy bodies whose download or compilation failed in one walk, by
// PolicyID (from the location's URL or the body): their stored instances
// are kept by the differential.
using PolicyBodyFailed = base::Array<base::String>;

wbem::CIMInstanceArray processPolicyAssignmentXML(const wbem::XMLNode& reply,
                                                  const wbem::CIMOMHandleIFCRef& handle,
                                                  const MPParametersRef& mp,
                                                  PolicyBodyFailed* failed = nullptr);
bool processPolicyLocationXML(const wbem::XMLNode& location, const wbem::CIMOMHandleIFCRef& handle,
                              const MPParametersRef& mp, wbem::CIMInstanceArray& instances);
base::String createPolicyMOF(const base::String& body, const wbem::CIMOMHandleIFCRef& handle);

// Applies the difference; `keep` lists PolicyIDs whose stored instances
// stay as they are (their body failed). Returns the number of object
// manager calls that failed (not counted).
std::size_t calculatePolicyDifferential(const wbem::CIMOMHandleIFCRef& handle,
                                        const wbem::CIMInstanceArray& current,
                                        const wbem::CIMInstanceArray& fresh, base::Int32& deleted,
                                        base::Int32& created, base::Int32& updated,
                                        base::Int32& unchanged, typeCountMap& counts,
                                        const PolicyBodyFailed& keep = {});

void injectPolicyUpdate(const wbem::CIMOMHandleIFCRef& handle);
void injectMaintenanceWindow(const wbem::CIMOMHandleIFCRef& handle, typeCountMap& counts,
                             base::Int32& deleted);
}  // namespace OrvaneKovo

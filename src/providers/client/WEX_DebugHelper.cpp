// WEX_DebugHelper.cpp - libwex_debug_helper: the methods GatherDebugForClass,
// GatherInfoForClass and GatherErrorsForClass of WEX_DebugHelper, which give
// the instances of one class as MOF text for support.
//
// Only root may call them, only for the classes of the list below, and every
// property holding key material (PrivateKey, passwords, secrets) is removed
// from what is returned: the output is for support staff and may be copied
// anywhere. Output: 75 hyphens, "MOF for class <c>:", one MOF text per
// instance, "Output (<category>) for class <c>:", the action-required line
// and, when the enumeration failed, the error between two lines of 79
// asterisks (the call still succeeds).
#include <algorithm>
#include <string>

#include "base/Format.h"
#include "base/Logger.h"
#include "wbem/AccessRefusal.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/ProviderRegistration.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{

namespace
{

using base::Format;
using base::String;
using base::StringArray;

// Kept as a plain pointer, so each use wraps it in String first: adding two C string pointers does
// not compile, as in LABEL + "Done.".
const char* const LABEL = "invokeMethod: ";

// The classes support may gather: the client's description, its policy and
// schedules, its state and its trust records (keys stripped).
const char* const ALLOWED_CLASSES[] = {"Orvane_System",
                                       "Orvane_CCM_AD_Site_Info",
                                       "Orvane_SMS_Authority",
                                       "Orvane_CCM_Computer_System",
                                       "Orvane_CCM_Client",
                                       "Orvane_CCM_Discovery_Data",
                                       "CCM_ClientSecurityInformation",
                                       "Orvane_CCM_Client_Identification",
                                       "Orvane_CCM_Network_Adapter_Config",
                                       "CCM_Policy",
                                       "CCM_SoftwareDistribution",
                                       "CCM_Scheduler_ScheduledMessage",
                                       "CCM_ServiceWindow",
                                       "CCM_Scheduler_ScheduledMessageState",
                                       "Orvane_KovoData",
                                       "SMS_MPInformation",
                                       "ClientSelfSignedCert",
                                       "TrustedRootKey"};

// Decides by the whole name, ignoring case as CIM does for class names: "ccm_policy" passes, while
// "CCM_PolicyX" does not. invokeMethod asks this before it enumerates, so a class that support
// should be able to gather has to be in the list above.
bool allowed(const String& cls)
{
    return std::any_of(std::begin(ALLOWED_CLASSES), std::end(ALLOWED_CLASSES),
                       [&](const char* c) { return cls.equalsIgnoreCase(c); });
}

// Key material never leaves through this provider.
bool isKeyMaterial(const String& property)
{
    // Works on a lower-case copy so that the substring tests ignore case; words added to the tests
    // must therefore be lower case too. A match anywhere in the name counts: "UserPasswordHash"
    // becomes "userpasswordhash" and is withheld, while "PublicKey" contains none of the three
    // words and stays.
    String p = property;
    p.toLowerCase();
    return p.indexOf("privatekey") != String::npos || p.indexOf("password") != String::npos ||
           p.indexOf("secret") != String::npos;
}

// Receives the instances of the enumeration one at a time and keeps just their text, already
// stripped, so invokeMethod never holds an unfiltered instance.
class NULLInstanceHandler : public wbem::CIMInstanceResultHandlerIFC
{
public:
    // One text per instance in the order of delivery. invokeMethod reads it after the enumeration,
    // including one that failed midway.
    StringArray mofs;

protected:
    void doHandle(const wbem::CIMInstance& inst) override
    {
        // The instance arrives const, so properties are removed from a copy; the loop walks the
        // original's properties and is not disturbed by the removals.
        wbem::CIMInstance copy = inst;
        for (const auto& p : inst.getProperties())
        {
            if (isKeyMaterial(p.getName().toString()))
            {
                copy.removeProperty(p.getName());
            }
        }
        // Has to follow the loop: text made earlier would still contain the withheld properties.
        mofs.push_back(copy.toMOF());
    }
};

}  // namespace

// getCategoriesForLevel: the category names enabled at level, fatal first.
StringArray getCategoriesForLevel(base::ELogLevel level)
{
    // The thresholds add up, so a level's own category comes last: 4 gives fatal, error, warning,
    // info. invokeMethod relies on that order when it takes back(), which also needs a level of at
    // least 1, as lower ones give an empty list.
    StringArray names;
    const int l = static_cast<int>(level);
    if (l >= 1) names.push_back(base::Logger::STR_FATAL_CATEGORY);
    if (l >= 2) names.push_back(base::Logger::STR_ERROR_CATEGORY);
    if (l >= 3) names.push_back(base::Logger::STR_WARNING_CATEGORY);
    if (l >= 4) names.push_back(base::Logger::STR_INFO_CATEGORY);
    if (l >= 5) names.push_back(base::Logger::STR_DEBUG_CATEGORY);
    // Levels 6 and 7 give the same five names as 5; the all category joins from 8 on.
    if (l >= 8) names.push_back(base::Logger::STR_ALL_CATEGORY);
    return names;
}

// A call passes through fixed stages: method name, caller, class name, enumeration through
// NULLInstanceHandler, then assembly of the text array for the Output parameter. The refusals come
// before the enumeration, so a refused call reads no instances. The class has no fields;
// everything a call gathers lives in its own locals.
class WEX_DebugHelper : public wbem::CppMethodProviderIFC
{
public:
    void getMethodProviderInfo(wbem::MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("WEX_DebugHelper");
    }

    ELockType getLockTypeForMethod(const wbem::ProviderEnvironmentIFCRef& /*env*/,
                                   const wbem::String& /*ns*/, const wbem::CIMObjectPath& /*path*/,
                                   const wbem::String& /*methodName*/,
                                   const wbem::CIMParamValueArray& /*in*/) override
    {
        // No lock is requested, which suits a method that keeps its working data in locals and
        // shares only constants with other calls.
        return E_NO_LOCK;
    }

    wbem::CIMValue invokeMethod(const wbem::ProviderEnvironmentIFCRef& env,
                                const wbem::String& /*ns*/, const wbem::CIMObjectPath& /*path*/,
                                const wbem::String& methodName, const wbem::CIMParamValueArray& in,
                                wbem::CIMParamValueArray& out) override
    {
        const base::Logger log("wexsms.provider.DebugHelper");
        const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
        // The level does not filter the instances: the three methods run the same enumeration and
        // differ in the category named in the "Output (...)" line.
        base::ELogLevel level = base::E_DEBUG_LEVEL;
        if (methodName.equalsIgnoreCase("GatherDebugForClass"))
            level = base::E_DEBUG_LEVEL;
        else if (methodName.equalsIgnoreCase("GatherInfoForClass"))
            level = base::E_INFO_LEVEL;
        else if (methodName.equalsIgnoreCase("GatherErrorsForClass"))
            level = base::E_ERROR_LEVEL;
        else
            WBEM_THROWCIMMSG(wbem::CIMException::METHOD_NOT_FOUND,
                             String("Cannot find method: ") + methodName);
        // Checked after the method name, so an unknown method gives METHOD_NOT_FOUND to whoever
        // calls.
        const wbem::CallerIdentity caller = env->getCaller();
        if (!caller.isRoot())
        {
            wbem::refuseCaller(
                caller, "access denied: " + caller.toString() + " may not call the debug helper",
                String("the debug helper serves root only, not ") + caller.toString());
        }
        const wbem::CIMValue cv = wbem::getParamValue(in, "classname");
        const wbem::CIMValue nv = wbem::getParamValue(in, "ns");
        // A null classname becomes an empty string, which equals no entry of the list and so ends
        // in the refusal below.
        const String cls = cv.isNull() ? String() : cv.toString();
        const String ns = nv.isNull() ? String() : nv.toString();
        BASE_LOG_DEBUG(log, String(LABEL) + Format("%1 called for class \"%2\" namespace \"%3\"",
                                                   methodName, cls, ns));
        // No return follows the refusal, so the enumeration below depends on refuseCaller leaving
        // by exception.
        if (!allowed(cls))
        {
            wbem::refuseCaller(
                caller,
                "access denied: " + caller.toString() +
                    " may not have the debug helper gather the class \"" + cls + "\"",
                String("the debug helper does not gather the class \"") + cls + "\"");
        }
        NULLInstanceHandler handler;
        StringArray errors;
        BASE_LOG_DEBUG(log, String(LABEL) + "Calling enumInstances");
        try
        {
            // Asks for subclass and inherited properties as well, with no property list to narrow
            // them, so the filter in doHandle sees the full set of each instance.
            handle->enumInstances(ns, cls, handler, wbem::WBEMFlags::E_DEEP,
                                  wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
                                  wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
                                  wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, nullptr);
        }
        catch (const base::Exception& e)
        {
            // The failure becomes part of the output instead of ending the call, and instances
            // delivered before it stay in handler.mofs. Exceptions not derived from
            // base::Exception still leave the method.
            const String what = Format("%1", e);
            BASE_LOG_DEBUG(
                log, String(LABEL) + "Caught an exception while gathering instances: " + what);
            const String stars(std::string(79, '*'));
            errors.push_back(stars);
            errors.push_back("PROVIDER ERROR: Exception caught while gathering instances: " + what);
            errors.push_back(stars);
        }
        BASE_LOG_DEBUG(log, String(LABEL) + "Generating mof");
        StringArray output = handler.mofs;
        // Both inserts go to the front, so the one made last, the hyphens, ends up first. With two
        // instances the finished array has 6 entries: hyphens, heading, two MOF texts, the
        // category line and the action line; a failed enumeration adds 3 more.
        output.insert(output.begin(), Format("MOF for class %1:", cls));
        output.insert(output.begin(), String(std::string(75, '-')));
        output.push_back(
            Format("Output (%1) for class %2:", getCategoriesForLevel(level).back(), cls));
        BASE_LOG_DEBUG(log, String(LABEL) + "Extracting output");
        StringArray closing{
            "---> ACTION REQUIRED <---  Please obtain the debug output from the log file."};
        if (!errors.empty())
        {
            BASE_LOG_DEBUG(log, String(LABEL) + "Appending exceptions to output");
            for (const String& e : errors) closing.push_back(e);
        }
        BASE_LOG_DEBUG(log, String(LABEL) + "Appending output (with any exceptions) to mof");
        for (const String& c : closing) output.push_back(c);
        BASE_LOG_DEBUG(log, String(LABEL) + "Returning output");
        // The result tells whether the caller's out array had a parameter named Output to fill.
        // None is added when it is absent; the method then returns false and the gathered text is
        // dropped.
        bool set = false;
        for (auto& p : out)
        {
            if (p.getName().equalsIgnoreCase("Output"))
            {
                p.setValue(wbem::CIMValue(output));
                set = true;
            }
        }
        BASE_LOG_DEBUG(log, String(LABEL) + "Done.");
        return wbem::CIMValue(set);
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::WEX_DebugHelper, wex_debug_helper)

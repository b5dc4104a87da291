// ClientInfoProvider.h - the frame of the client information providers: one
// CIM class each, describing this client to the site, answered with one
// instance worked out afresh at every call.
//
//   class Orvane_SMS_Authority : public OrvaneKovo::ClientInfoProvider
//   {
//   public:
//       Orvane_SMS_Authority()
//           : ClientInfoProvider("Orvane_SMS_Authority", "SMS_Authority: ", "wex.discovery") {}
//   protected:
//       void fill(const wbem::ProviderEnvironmentIFCRef&, wbem::CIMInstance& inst,
//                 const base::Logger&) override { ... setProperty(inst, "Name", ...); }
//   };
//   WBEM_PROVIDER_FACTORY(Orvane_SMS_Authority, wexsms_sms_authority)
//
// getInstanceProviderInfo registers the one class (in every namespace it is
// installed in). doSimpleEnumInstances logs "<label>doSimpleEnumInstances
// called." at debug level, makes the instance from the class definition the
// object manager passes, lets fill set the member's values, hands the
// instance over once and logs "<label>doSimpleEnumInstances done.". The
// properties flag is not read: every property is set. Names and single reads
// come from the simple-provider base; writes are refused by the read-only
// base.
//
// Errors: the frame catches nothing; an exception of fill leaves the call
// before anything was handed over, and the object manager reports it.
// State: none; several calls may run at once.
// Thread-safety: no state, so the object manager's calls may overlap.
#pragma once

#include "base/Logger.h"
#include "base/String.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/CppSimpleInstanceProviderIFC.h"
#include "wbem/ProviderEnvironmentIFC.h"
#include "wbem/ProviderInfo.h"

namespace OrvaneKovo
{

class ClientInfoProvider : public wbem::CppReadOnlyInstanceProviderIFC,
                           public wbem::CppSimpleInstanceProviderIFC
{
public:
    // className: the CIM class registered; label: the text in front of every
    // log line (ends in a blank); category: the log category.
    ClientInfoProvider(const char* className, const char* label, const char* category);

    void getInstanceProviderInfo(wbem::InstanceProviderInfo& info) override;
    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const wbem::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

protected:
    // Sets the member's properties on inst (made from the class definition).
    virtual void fill(const wbem::ProviderEnvironmentIFCRef& env, wbem::CIMInstance& inst,
                      const base::Logger& log) = 0;
    const char* label() const { return m_label; }
    const char* category() const { return m_category; }

private:
    const char* m_className;
    const char* m_label;
    const char* m_category;
};

}  // namespace OrvaneKovo

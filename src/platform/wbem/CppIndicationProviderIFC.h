// CppIndicationProviderIFC.h - a provider that takes part in indication
// subscriptions on its classes.
//
// When a subscription's filter names an indication class the provider
// registered (getIndicationProviderInfo), the object manager calls:
//   authorizeFilter   may refuse the filter by throwing CIMException;
//   activateFilter    the filter now applies (firstActivation: the first one
//                     for this provider);
//   deActivateFilter  the filter no longer applies (lastActivation: none is
//                     left);
//   mustPoll          a positive number of seconds asks the object manager to
//                     enumerate the classes at that interval and derive
//                     lifecycle indications (creation, deletion,
//                     modification) from the differences; 0 means no polling.
// filter is the subscription's WQL filter, eventType the indication class
// ("CIM_InstCreation"), nameSpace the source namespace, classNames the
// classes the filter is about. The defaults accept every filter, do
// nothing, and ask for no polling.
//
// Errors: CIMException refuses a filter. Thread-safety: as
// CppProviderBaseIFC.
#pragma once

#include "wbem/CppProviderBaseIFC.h"
#include "wbem/Export.h"
#include "wbem/ProviderInfo.h"
#include "wbem/WQLSelectStatement.h"

namespace wbem
{
class WBEM_API CppIndicationProviderIFC : public virtual CppProviderBaseIFC
{
public:
    ~CppIndicationProviderIFC() override;

    // Default: calls getIndicationProviderInfo.
    virtual void getIndicationProviderInfoWithEnv(const ProviderEnvironmentIFCRef& env,
                                                  IndicationProviderInfo& info);
    // Default: serves nothing.
    virtual void getIndicationProviderInfo(IndicationProviderInfo& info);

    virtual void activateFilter(const ProviderEnvironmentIFCRef& env,
                                const WQLSelectStatement& filter, const String& eventType,
                                const String& nameSpace, const StringArray& classNames,
                                bool firstActivation);
    virtual void authorizeFilter(const ProviderEnvironmentIFCRef& env,
                                 const WQLSelectStatement& filter, const String& eventType,
                                 const String& nameSpace, const StringArray& classNames,
                                 const String& owner);
    virtual void deActivateFilter(const ProviderEnvironmentIFCRef& env,
                                  const WQLSelectStatement& filter, const String& eventType,
                                  const String& nameSpace, const StringArray& classNames,
                                  bool lastActivation);
    // Polling interval in seconds; 0 = no polling. Default: 0.
    virtual Int32 mustPoll(const ProviderEnvironmentIFCRef& env, const WQLSelectStatement& filter,
                           const String& eventType, const String& nameSpace,
                           const StringArray& classNames);

    CppIndicationProviderIFC* getIndicationProvider() override;
};

using CppIndicationProviderIFCRef = base::IntrusiveReference<CppIndicationProviderIFC>;

}  // namespace wbem

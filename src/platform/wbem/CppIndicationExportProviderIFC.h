// CppIndicationExportProviderIFC.h - a provider that delivers indications
// for a handler class, in-process.
//
// getHandlerClassNames names the indication handler classes it serves
// ("Orvane_IndicationHandlerSMS"). The object manager hands it every
// indication whose subscription's handler instance is of one of those
// classes: exportIndication(env, ns, handler instance, indication), possibly
// on several threads at once, in order per handler. doShutdown,
// doCooperativeCancel and doDefinitiveCancel tell running exports to stop;
// the defaults do nothing.
//
// Errors: an exception leaving exportIndication is logged by the object
// manager, which retries the delivery a bounded number of times, then drops
// it with a log line. Thread-safety: as CppProviderBaseIFC.
#pragma once

#include "wbem/CIMInstance.h"
#include "wbem/CppProviderBaseIFC.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API CppIndicationExportProviderIFC : public virtual CppProviderBaseIFC
{
public:
    ~CppIndicationExportProviderIFC() override;

    virtual StringArray getHandlerClassNames() = 0;

    virtual void exportIndication(const ProviderEnvironmentIFCRef& env, const String& ns,
                                  const CIMInstance& indHandlerInst,
                                  const CIMInstance& indicationInst) = 0;

    virtual void doShutdown();
    virtual void doCooperativeCancel();
    virtual void doDefinitiveCancel();

    CppIndicationExportProviderIFC* getIndicationExportProvider() override;
};

using CppIndicationExportProviderIFCRef = base::IntrusiveReference<CppIndicationExportProviderIFC>;

}  // namespace wbem

// ClientCIMOMHandle.h - a CIMOMHandleIFC that talks CIM-XML over HTTP to a
// running object manager, and the protocol handler that carries its time-out.
//
//   wbem::ClientCIMOMHandleRef h(new wbem::ClientCIMOMHandle("localhost:owipc"));
//   h->getWBEMProtocolHandler()->setTimeouts(base::Timeout::infinite);
//   wbem::CIMInstanceArray a = h->execQueryA("kovo/ccm", "select * from X", "wql");
//
// URLs:
//   "localhost:owipc"                the local object manager's unix socket:
//                                    $WEXCM_CIMOM_SOCKET when set, else
//                                    /var/opt/brindle/wexcm/cimomd/cimomd.socket
//                                    under $WEXCM_ROOT (see LocalPaths.h)
//   "unix:<socket path>"             another unix socket
//   "http://[user:password@]host[:port][/path]"   TCP with Basic credentials
//                                    (the password is never logged)
// The connection opens at the first call, is kept alive between calls and
// reopened when the server has closed it.
//
// Semantics: those of CIMOMHandleIFC; the object manager's CIM errors arrive
// as CIMException with their code and text. A transport failure (no server,
// connection lost, time-out, a malformed answer, an HTTP error such as 401)
// is CIMException(FAILED) whose message names the peer and the fault. A
// result handler's exception passes through unchanged.
// exportIndication is not a client operation: CIMException(NOT_SUPPORTED).
//
// Time-out: each wait for the server (connect, send, every read) is bounded
// by the protocol handler's time-out, by default DEFAULT_TIMEOUT_SECONDS;
// base::Timeout::infinite never expires, for calls that may take minutes.
// An absolute time-out is taken as the time left when it is set.
//
// Thread-safety: one handle is one connection; calls from several threads
// are serialised. Different handles are independent.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/Timeout.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/Export.h"

namespace wbem
{

class HTTPClientConnection;

// The protocol handler of a client handle: the connection and its time-out.
class WBEM_API CIMProtocolIFC : public base::IntrusiveCountableBase
{
public:
    static constexpr Real64 DEFAULT_TIMEOUT_SECONDS = 300;

    explicit CIMProtocolIFC(const String& url);
    ~CIMProtocolIFC() override;

    // setTimeouts: the longest wait for each step of a call, from the next
    // call on.
    void setTimeouts(const base::Timeout& timeout);
    base::Timeout getTimeouts() const;
    // The peer without credentials, for messages.
    String getPeerDisplay() const;

    // roundTrip: one CIM-XML request to its response body (used by the
    // handle). Throws CIMException(FAILED) on a transport or HTTP fault.
    std::string roundTrip(const std::string& body, bool exportRequest, const std::string& method,
                          const std::string& object);
    void close();

private:
    mutable std::mutex m_mutex;  // guards m_connection
    std::unique_ptr<HTTPClientConnection> m_connection;
    base::Timeout m_timeout;
};
using CIMProtocolIFCRef = base::IntrusiveReference<CIMProtocolIFC>;

class WBEM_API ClientCIMOMHandle : public CIMOMHandleIFC
{
public:
    static constexpr const char* LOCAL_URL = "localhost:owipc";

    // Throws CIMException(FAILED) for a URL of another form.
    explicit ClientCIMOMHandle(const String& url);
    ~ClientCIMOMHandle() override;

    CIMProtocolIFCRef getWBEMProtocolHandler() const { return m_protocol; }

    CIMClass getClass(
        const String& ns, const String& className,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_INCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    void enumClass(
        const String& ns, const String& className, CIMClassResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_SHALLOW,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin =
            WBEMFlags::E_INCLUDE_CLASS_ORIGIN) override;
    void enumClassNames(const String& ns, const String& className, StringResultHandlerIFC& result,
                        WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP) override;
    void createClass(const String& ns, const CIMClass& cls) override;
    void modifyClass(const String& ns, const CIMClass& cls) override;
    void deleteClass(const String& ns, const String& className) override;
    void enumInstances(
        const String& ns, const String& className, CIMInstanceResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    void enumInstanceNames(const String& ns, const String& className,
                           CIMObjectPathResultHandlerIFC& result) override;
    CIMInstance getInstance(
        const String& ns, const CIMObjectPath& path,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    CIMObjectPath createInstance(const String& ns, const CIMInstance& instance) override;
    void modifyInstance(
        const String& ns, const CIMInstance& modifiedInstance,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        const StringArray* propertyList = nullptr) override;
    void deleteInstance(const String& ns, const CIMObjectPath& path) override;
    void execQuery(const String& ns, CIMInstanceResultHandlerIFC& result, const String& query,
                   const String& queryLanguage) override;
    CIMValue invokeMethod(const String& ns, const CIMObjectPath& path, const String& methodName,
                          const CIMParamValueArray& inParams,
                          CIMParamValueArray& outParams) override;
    void exportIndication(const CIMInstance& indication, const String& ns) override;
    CIMQualifierType getQualifierType(const String& ns, const String& name) override;
    void setQualifierType(const String& ns, const CIMQualifierType& qualifierType) override;
    void deleteQualifierType(const String& ns, const String& name) override;
    void enumQualifierTypes(const String& ns, CIMQualifierTypeResultHandlerIFC& result) override;
    void close() override;

private:
    CIMProtocolIFCRef m_protocol;
};
using ClientCIMOMHandleRef = base::IntrusiveReference<ClientCIMOMHandle>;

}  // namespace wbem

// AccessPolicy.h - who may do what in the object manager: the rights of the
// callers that are not root, per namespace and operation, the property values
// no such caller reads, and where their indication handlers may deliver.
//
//   wbem::AccessPolicy p = wbem::AccessPolicy::defaults();
//   p.tcpUser = wbem::AccessPolicy::parseGrants("read:*
//   invoke:kovo:Orvane_KovoSMSInterface.getClientID"); wbem::CIMOMEngine::Options o; o.access =
//   std::make_shared<const wbem::AccessPolicy>(p);
//
// Roles (from the caller the request carries, wbem/CallerIdentity.h):
//   full        root on the unix socket, a call made inside the object
//               manager's process (tests, mofcomp, the engine's own threads)
//               and every call a provider makes back through its handle:
//               every right, every value.
//   clientUser  any other uid on the unix socket (cimomd.client_users): the
//               grants of `clientUsers`.
//   tcpUser     the Basic user of the loopback TCP port: the grants of
//               `tcpUser`.
// Rights: read (classes, class names, instances, instance names, "select"
// and schema queries, qualifier types), write (create, modify and delete
// instances and classes, set and delete qualifier types, "delete from"
// queries, exporting an indication) and invoke (an extrinsic method).
// requiredRight is that table, the one the engine enforces and the server
// refuses on before it reads a body.
//
// Grants: "right:namespace[:class[.method]]", separated by blanks or commas;
// right is read, write or invoke; namespace, class and method may be "*";
// names compare without case; a namespace names itself only, not the ones
// below it; a missing class means every class, a missing method every
// method. A read or write grant names the class the request names (a deep
// enumeration of a base class needs the base class); an invoke grant the
// class of the object path and the method.
//
// Secrets: every instance a caller outside the full role reads (enumerated,
// fetched, matched by a query, whose condition never sees them either) comes
// without the secret properties: those `secrets` names
// ("namespace:class.property", "*" allowed for namespace and class), those
// its class declares with the qualifier Secret, and any string whose value
// is a site-encrypted policy secret ("<PolicySecret", also inside a CDATA
// section).
//
// Indication handlers: a handler created or changed by a caller outside the
// full role records that caller in its Owner property ("unix uid 1000", "tcp
// user admin"), and its Destination must pass `destinationAllowed` at
// creation and again before each delivery: one of `handlerDestinations`
// (prefixes), and always either http to a loopback host (127.0.0.0/8,
// localhost, [::1]) or, for a unix-socket owner, "unix:<path>:<listener
// path>" where path is a socket (not a link) that the owner's uid owns.
// A TCP owner has no uid and gets no unix socket.
//
// Refusals: the engine and the server log them through logAccessRefusal
// (wbem/AccessRefusal.h).
//
// Errors: parseGrants and parseSecrets throw AccessPolicyException naming the
// entry they cannot read. Nothing else throws.
// Thread-safety: a plain value; const members may be called from any thread.
#pragma once

#include <optional>
#include <vector>

#include "base/Exception.h"
#include "cimom/Export.h"
#include "wbem/AccessRefusal.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMXML.h"
#include "wbem/CallerIdentity.h"

namespace wbem
{

BASE_DECLARE_EXCEPTION(AccessPolicy);

enum class AccessRight
{
    read,
    write,
    invoke
};

struct CIMOM_API AccessGrant
{
    AccessRight right = AccessRight::read;
    String nameSpace;  // "*": every namespace
    String className;  // "*": every class
    String method;     // "*": every method (invoke only)
};

struct CIMOM_API SecretProperty
{
    String nameSpace;  // "*" allowed
    String className;  // "*" allowed
    String property;
};

class CIMOM_API AccessPolicy
{
public:
    enum class Role
    {
        full,
        clientUser,
        tcpUser
    };

    // What the client daemon calls, and no more: the methods of the central
    // provider it runs as actions (and getClientID, which makes the first
    // client ID), and the reads of its scheduler: policy, schedules and their
    // history and maintenance windows in both policy namespaces, the client's
    // state values (its ID), the status classes its status messages are
    // compiled against, and the proxy's root CA for reaching the site.
    static constexpr const char* DEFAULT_CLIENT_USER_GRANTS =
        "read:kovo/policy read:kovo/localpolicy read:kovo:Orvane_KovoData read:kovo/status "
        "read:kovo/ccm/LocationServices:TrustedProxyCertSigner "
        "invoke:kovo:Orvane_KovoSMSInterface.updateSMSPolicy "
        "invoke:kovo:Orvane_KovoSMSInterface.doComputerCreation "
        "invoke:kovo:Orvane_KovoSMSInterface.doHardwareInventory "
        "invoke:kovo:Orvane_KovoSMSInterface.doSoftwareInventory "
        "invoke:kovo:Orvane_KovoSMSInterface.doFileCollection "
        "invoke:kovo:Orvane_KovoSMSInterface.doSoftwareDistribution "
        "invoke:kovo:Orvane_KovoSMSInterface.doGenerateMeteringReport "
        "invoke:kovo:Orvane_KovoSMSInterface.sendScheduledMessage "
        "invoke:kovo:Orvane_KovoSMSInterface.runCertificateMaintenance "
        "invoke:kovo:Orvane_KovoSMSInterface.processStateMessages "
        "invoke:kovo:Orvane_KovoSMSInterface.getClientID";
    // Tools on the loopback port read; nothing else.
    static constexpr const char* DEFAULT_TCP_USER_GRANTS = "read:*";
    // The client's private key, and the site's policy secrets wherever
    // they are stored.
    static constexpr const char* DEFAULT_SECRETS =
        "kovo/ccm/LocationServices:ClientSelfSignedCert.PrivateKey "
        "*:CCM_NetworkAccessAccount.NetworkAccessUsername "
        "*:CCM_NetworkAccessAccount.NetworkAccessPassword";
    static constexpr const char* DEFAULT_HANDLER_DESTINATIONS = "http:// unix:";

    std::vector<AccessGrant> clientUsers;
    std::vector<AccessGrant> tcpUser;
    std::vector<SecretProperty> secrets;
    StringArray handlerDestinations;

    // The defaults above.
    static AccessPolicy defaults();
    // Grants and secrets from their text (see above). Throws
    // AccessPolicyException naming the first entry it cannot read.
    static std::vector<AccessGrant> parseGrants(const String& text);
    static std::vector<SecretProperty> parseSecrets(const String& text);

    static Role roleOf(const CallerIdentity& caller);

    // True when the caller may use RIGHT on ns (and className, method).
    [[nodiscard]] bool allows(const CallerIdentity& caller, AccessRight right, const String& ns,
                              const String& className, const String& method = String()) const;

    // True when some grant gives the caller RIGHT in ns, for some class: false
    // settles a refusal from the namespace alone (before a request's body or
    // query is read).
    [[nodiscard]] bool allowsSomeClass(const CallerIdentity& caller, AccessRight right,
                                       const String& ns) const;

    // Which properties of the instances of one class in one namespace are
    // secret for callers outside the full role: what depends on the two alone
    // (the names the class declares secret, the configured secrets of the
    // namespace and class) is found once by secretRules, and covers then asks
    // about each property (its own Secret qualifier, a policy secret as its
    // value, the class's first declaration of its name, a configured
    // secret). Holds pointers into the policy's secrets: lives no longer than
    // the policy, which must not change meanwhile.
    class SecretRules
    {
    public:
        [[nodiscard]] bool covers(const CIMProperty& property) const;

    private:
        friend class AccessPolicy;
        std::vector<CIMName> m_declaredSecret;  // first declarations with a true Secret
        std::vector<const String*> m_configured;
    };
    // The rules of class CLASSNAME (CLS: its declaration, may be null) in ns.
    [[nodiscard]] SecretRules secretRules(const String& ns, const String& className,
                                          const CIMClass& cls) const;
    // True when PROPERTY of class CLS (its declaration, may be null) in ns is
    // secret for callers outside the full role, or VALUE is a policy secret.
    [[nodiscard]] bool isSecret(const String& ns, const String& className, const CIMClass& cls,
                                const CIMProperty& property) const;
    // INST without the properties RULES cover (shared with INST when none).
    [[nodiscard]] static CIMInstance withoutSecrets(const SecretRules& rules,
                                                    const CIMInstance& inst);

    // The Owner text a handler made by CALLER records ("" for the full role).
    static String ownerOf(const CallerIdentity& caller);
    // Who receives what a handler delivers: the caller its OWNER names
    // ("unix uid N": a client user on the socket, "tcp user X": the TCP
    // user); for a handler without an owner (installed by root) and a unix
    // DESTINATION the account that owns the socket there (a socket, not a
    // link; uid 0 or the process's own: the full role), and the full role for any other
    // destination. Empty with the reason in WHY when no socket is there or
    // the owner is unreadable. Indications are matched and shaped by the
    // receiver's rights, and a unix socket is connected to as its uid.
    static std::optional<CallerIdentity> receiverOf(const String& owner, const String& destination,
                                                    String& why);

    // True when a handler whose Owner is OWNER may deliver to DESTINATION;
    // else false with the reason in WHY. Owners that name no restricted
    // caller (handlers installed by root) may deliver anywhere.
    [[nodiscard]] bool destinationAllowed(const String& owner, const String& destination,
                                          String& why) const;
};

// "read", "write", "invoke".
CIMOM_API const char* accessRightName(AccessRight right);

// The right OPERATION needs (see Rights above): a query needs read, unless its
// statement is a "delete from", which needs write (settled once the statement
// is read); nullopt for an intrinsic method not served here.
CIMOM_API std::optional<AccessRight> requiredRight(CIMXMLRequest::EOperation operation);

}  // namespace wbem

// AccessPolicy.cpp - the rights of callers that are not root; see AccessPolicy.h.
#include "cimom/AccessPolicy.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/AsciiText.h"
#include "cimom/NameSpaceName.h"
#include "wbem/HTTPClient.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(AccessPolicy);

namespace
{

// The star is a wildcard only as the whole pattern: "Foo*" is compared letter by letter and does
// not match "FooBar".
bool matches(const String& pattern, const String& name)
{
    return pattern == "*" || pattern.equalsIgnoreCase(name);
}

StringArray entriesOf(const String& text) { return text.tokenize(" ,\t\r\n"); }

// "a:b:c" -> at most three fields; the namespace may hold no ':'.
StringArray fieldsOf(const String& entry) { return entry.tokenize(":", false, true); }

// ownerOf writes these prefixes and receiverOf and destinationAllowed read them back, so the three
// must agree. An owner text with neither prefix stands for a caller of the full role, on whom
// destinationAllowed puts no limits.
const char* const OWNER_UNIX = "unix uid ";
const char* const OWNER_TCP = "tcp user ";

bool isLoopbackHost(const std::string& host)
{
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1") return true;
    in_addr a{};
    return ::inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A policy value the site encrypted: "<PolicySecret ...>", bare or in CDATA.
bool isPolicySecretText(const String& value)
{
    std::string_view v = value.view();
    const auto skipBlanks = [&]
    {
        while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\r' || v[0] == '\n'))
            v.remove_prefix(1);
    };
    skipBlanks();
    constexpr std::string_view cdata("<![CDATA[");
    if (v.substr(0, cdata.size()) == cdata)
    {
        v.remove_prefix(cdata.size());
        skipBlanks();
    }
    constexpr std::string_view secret("<PolicySecret");
    // Only the start of the text is compared, and without regard to case, so " <![CDATA[
    // <policysecret" counts too. For a value shorter than the marker substr gives what there is,
    // which then compares unequal.
    return base::equalsIgnoreCase(v.substr(0, secret.size()), secret);
}

// For an array of strings one encrypted element is enough to make the whole value secret. Null
// values and other types hold none.
bool holdsPolicySecret(const CIMValue& v)
{
    if (v.isNull() || v.getType() != CIMDataType::STRING) return false;
    if (const String* s = v.stringIf()) return isPolicySecretText(*s);
    StringArray all;
    v.get(all);
    return std::any_of(all.begin(), all.end(), isPolicySecretText);
}

}  // namespace

const char* accessRightName(AccessRight right)
{
    switch (right)
    {
        case AccessRight::read:
            return "read";
        case AccessRight::write:
            return "write";
        case AccessRight::invoke:
            return "invoke";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that
    // compilers can warn when a new right is not handled.
    return "?";
}

// Changes to classes and qualifiers ask for the same write right as changes to instances, so a
// grant cannot separate them by its right alone. An empty result means that no right fits the
// operation, which is different from needing none.
std::optional<AccessRight> requiredRight(CIMXMLRequest::EOperation operation)
{
    using Req = CIMXMLRequest;
    switch (operation)
    {
        case Req::GET_CLASS:
        case Req::ENUMERATE_CLASSES:
        case Req::ENUMERATE_CLASS_NAMES:
        case Req::GET_INSTANCE:
        case Req::ENUMERATE_INSTANCES:
        case Req::ENUMERATE_INSTANCE_NAMES:
        case Req::GET_QUALIFIER:
        case Req::ENUMERATE_QUALIFIERS:
        case Req::EXEC_QUERY:
            return AccessRight::read;
        case Req::CREATE_INSTANCE:
        case Req::MODIFY_INSTANCE:
        case Req::DELETE_INSTANCE:
        case Req::CREATE_CLASS:
        case Req::MODIFY_CLASS:
        case Req::DELETE_CLASS:
        case Req::SET_QUALIFIER:
        case Req::DELETE_QUALIFIER:
        case Req::EXPORT_INDICATION:
            return AccessRight::write;
        case Req::INVOKE_METHOD:
            return AccessRight::invoke;
        case Req::UNSUPPORTED_INTRINSIC:
            return std::nullopt;
    }
    return std::nullopt;
}

// Turns "invoke:ns:Foo.Bar" into the right invoke, the namespace ns, the class Foo and the method
// Bar. One bad entry throws for the whole text, so a caller never gets part of the grants.
std::vector<AccessGrant> AccessPolicy::parseGrants(const String& text)
{
    std::vector<AccessGrant> grants;
    for (const String& entry : entriesOf(text))
    {
        const StringArray f = fieldsOf(entry);
        // Throws whenever it is called; the lines after each check rely on that, such as the reads
        // of f[0] and f[1] after the count of fields is checked.
        auto bad = [&](const char* why) {
            BASE_THROW(AccessPolicyException,
                       std::string("grant \"") + entry.c_str() + "\": " + why);
        };
        if (f.size() < 2 || f.size() > 3) bad("not right:namespace[:class[.method]]");
        AccessGrant g;
        if (f[0].equalsIgnoreCase("read"))
            g.right = AccessRight::read;
        else if (f[0].equalsIgnoreCase("write"))
            g.right = AccessRight::write;
        else if (f[0].equalsIgnoreCase("invoke"))
            g.right = AccessRight::invoke;
        else
            bad("the right is read, write or invoke");
        // allows() and allowsSomeClass() put the namespace asked for through the same function, so
        // that both sides are compared in one form.
        g.nameSpace = normalizeNameSpace(f[1]);
        if (g.nameSpace.empty()) bad("no namespace");
        // What is left out becomes a star: "read:ns" covers each class in ns, and "invoke:ns:Foo"
        // each method of Foo.
        String cls = f.size() == 3 ? f[2] : String("*");
        String method("*");
        // The first dot splits, so "*.Bar" grants the method Bar on any class. A dot in a read or
        // write grant is an error and not ignored, as allows() looks at the method for invoke
        // only.
        const std::size_t dot = cls.indexOf('.');
        if (dot != String::npos)
        {
            method = cls.substring(dot + 1);
            cls = cls.substring(0, dot);
            if (g.right != AccessRight::invoke) bad("only an invoke grant names a method");
            if (method.empty()) bad("no method after the dot");
        }
        if (cls.empty()) bad("no class");
        g.className = cls;
        g.method = method;
        grants.push_back(g);
    }
    return grants;
}

std::vector<SecretProperty> AccessPolicy::parseSecrets(const String& text)
{
    std::vector<SecretProperty> secrets;
    for (const String& entry : entriesOf(text))
    {
        const StringArray f = fieldsOf(entry);
        // The field count is tested first because f[1] may not exist. In "ns:Foo.Bar" the dot is
        // at 3, which gives Foo and Bar; ".Bar" has its dot at 0 and "Foo." has it last, and both
        // are refused. The class may be a star, but a star as property is no wildcard, since
        // covers() compares that name literally.
        const std::size_t dot = f.size() == 2 ? f[1].indexOf('.') : String::npos;
        if (f.size() != 2 || f[0].empty() || dot == String::npos || dot == 0 ||
            dot + 1 == f[1].length())
            BASE_THROW(AccessPolicyException, std::string("secret \"") + entry.c_str() +
                                                  "\": not namespace:class.property");
        const String ns = normalizeNameSpace(f[0]);
        if (ns.empty())
            BASE_THROW(AccessPolicyException,
                       std::string("secret \"") + entry.c_str() + "\": no namespace");
        secrets.push_back({ns, f[1].substring(0, dot), f[1].substring(dot + 1)});
    }
    return secrets;
}

// The built-in texts go through the same parsers as any other, so a malformed one throws
// AccessPolicyException here.
AccessPolicy AccessPolicy::defaults()
{
    AccessPolicy p;
    p.clientUsers = parseGrants(DEFAULT_CLIENT_USER_GRANTS);
    p.tcpUser = parseGrants(DEFAULT_TCP_USER_GRANTS);
    p.secrets = parseSecrets(DEFAULT_SECRETS);
    p.handlerDestinations = entriesOf(DEFAULT_HANDLER_DESTINATIONS);
    return p;
}

AccessPolicy::Role AccessPolicy::roleOf(const CallerIdentity& caller)
{
    // This test comes before the channel is looked at: a caller with providers has the full role
    // even over TCP. After it, a channel other than tcp gives clientUser.
    if (!caller.providers.empty() || caller.channel == CallerIdentity::Channel::inProcess ||
        caller.isRoot())
        return Role::full;
    return caller.channel == CallerIdentity::Channel::tcp ? Role::tcpUser : Role::clientUser;
}

namespace
{

// Whether a grant of the caller's role passes test; the full role needs none.
template <class Test>
bool anyGrant(const AccessPolicy& policy, const CallerIdentity& caller, Test test)
{
    // Grants only add up: no entry takes a right away, their order does not matter, and an empty
    // list refuses everyone but the full role.
    const AccessPolicy::Role role = AccessPolicy::roleOf(caller);
    if (role == AccessPolicy::Role::full) return true;
    const auto& grants = role == AccessPolicy::Role::tcpUser ? policy.tcpUser : policy.clientUsers;
    return std::any_of(grants.begin(), grants.end(), test);
}

}  // namespace

// One single grant has to match in right, namespace, class and, for invoke, method; parts of two
// grants do not combine. Classes are compared by name alone, so a grant on a class says nothing
// about its subclasses.
bool AccessPolicy::allows(const CallerIdentity& caller, AccessRight right, const String& ns,
                          const String& className, const String& method) const
{
    const String nsName = normalizeNameSpace(ns);
    return anyGrant(*this, caller,
                    [&](const AccessGrant& g)
                    {
                        return g.right == right && matches(g.nameSpace, nsName) &&
                               matches(g.className, className) &&
                               (right != AccessRight::invoke || matches(g.method, method));
                    });
}

// Tells whether a request on the namespace can succeed for at least one class name. With the sole
// grant "read:ns:Foo" this is true for ns, yet allows() still refuses the class Bar, so a true
// result does not replace the check of each class.
bool AccessPolicy::allowsSomeClass(const CallerIdentity& caller, AccessRight right,
                                   const String& ns) const
{
    const String nsName = normalizeNameSpace(ns);
    return anyGrant(*this, caller,
                    [&](const AccessGrant& g)
                    { return g.right == right && matches(g.nameSpace, nsName); });
}

namespace
{
const CIMName& secretQualifier()
{
    static const CIMName name("Secret");
    return name;
}
}  // namespace

// Gathers once what covers() needs for many properties of one class. The rules keep pointers into
// this policy's secrets, so they must not outlive the policy or a change to that list. A null cls
// just adds no declared names.
AccessPolicy::SecretRules AccessPolicy::secretRules(const String& ns, const String& className,
                                                    const CIMClass& cls) const
{
    SecretRules rules;
    // Read through const: the class keeps sharing its declarations.
    const CIMPropertyArray declared = cls ? cls.getAllProperties() : CIMPropertyArray();
    std::vector<const CIMName*> seen;
    for (const CIMProperty& d : declared)
    {
        const CIMName& name = d.getName();
        // The class's first declaration of a name counts.
        if (std::any_of(seen.begin(), seen.end(), [&](const CIMName* n) { return *n == name; }))
            continue;
        // Noted even when the declaration is not secret, so that a later one of the same name with
        // the Secret qualifier is passed over too.
        seen.push_back(&name);
        if (d.hasTrueQualifier(secretQualifier())) rules.m_declaredSecret.push_back(name);
    }
    if (secrets.empty()) return rules;
    const String nsName = normalizeNameSpace(ns);
    for (const SecretProperty& s : secrets)
    {
        if (matches(s.nameSpace, nsName) && matches(s.className, className))
            rules.m_configured.push_back(&s.property);
    }
    return rules;
}

// Any one of four signs is enough: the property's own Secret qualifier, an encrypted value, the
// class's declaration or a configured entry. The first two need nothing from the rules, so they
// work even when the class was not at hand.
bool AccessPolicy::SecretRules::covers(const CIMProperty& property) const
{
    const CIMName& name = property.getName();
    if (property.hasTrueQualifier(secretQualifier()) || holdsPolicySecret(property.getValue()))
        return true;
    if (std::find(m_declaredSecret.begin(), m_declaredSecret.end(), name) != m_declaredSecret.end())
        return true;
    return std::any_of(m_configured.begin(), m_configured.end(),
                       [&](const String* s) { return s->equalsIgnoreCase(name.toString()); });
}

// Builds the rules for a single answer; for several properties of one class, call secretRules once
// and ask covers() for each.
bool AccessPolicy::isSecret(const String& ns, const String& className, const CIMClass& cls,
                            const CIMProperty& property) const
{
    return secretRules(ns, className, cls).covers(property);
}

CIMInstance AccessPolicy::withoutSecrets(const SecretRules& rules, const CIMInstance& inst)
{
    CIMInstance out = inst;
    // Read through a const array: the instance keeps sharing its properties
    // with the one given until one of them is removed.
    const CIMPropertyArray props = inst.getProperties();
    // The loop runs over the properties of inst while they are removed from out, so a removal does
    // not disturb it. A secret property is left out entirely, not set to null.
    for (const CIMProperty& p : props)
    {
        if (rules.covers(p)) out.removeProperty(p.getName());
    }
    return out;
}

// Gives the text that receiverOf and destinationAllowed read back, for example "unix uid 1000".
// The full role gets a text without either prefix.
String AccessPolicy::ownerOf(const CallerIdentity& caller)
{
    switch (roleOf(caller))
    {
        case Role::full:
            return String();
        case Role::clientUser:
            return String(OWNER_UNIX) + String(caller.uid);
        case Role::tcpUser:
            return String(OWNER_TCP) + caller.userName;
    }
    return String();
}

// Finds out as whom a delivery is to be judged. An owner with a prefix settles it without a look
// at the destination; otherwise the owner of the destination's socket file does. An empty result
// comes with the reason in why, which is left alone on success.
std::optional<CallerIdentity> AccessPolicy::receiverOf(const String& owner,
                                                       const String& destination, String& why)
{
    CallerIdentity receiver;
    if (owner.startsWith(OWNER_TCP))
    {
        receiver.channel = CallerIdentity::Channel::tcp;
        receiver.userName = owner.substring(String(OWNER_TCP).length());
        return receiver;
    }
    if (owner.startsWith(OWNER_UNIX))
    {
        base::Int128 uid = -1;
        // The largest uid accepted is 4294967294, one below the top of a 32-bit uid_t. Other text
        // gives an empty result, not a receiver with a made-up uid.
        if (!base::parseInteger(owner.substring(String(OWNER_UNIX).length()).c_str(), 0,
                                0xfffffffeL, uid))
        {
            why = "an unreadable owner";
            return std::nullopt;
        }
        receiver.channel = CallerIdentity::Channel::unixSocket;
        receiver.uid = static_cast<Int64>(uid);
        return receiver;
    }
    HTTPTarget target;
    try
    {
        target = parseHTTPTarget(destination.toStdString());
    }
    catch (const std::exception&)
    {
        return receiver;  // delivered nowhere; the delivery says why
    }
    if (!target.isUnix)
    {
        return receiver;
    }
    struct stat st
    {
    };
    // lstat does not follow a link, so the account found below owns the file at the path itself.
    if (::lstat(target.socketPath.c_str(), &st) != 0)
    {
        why = "no socket at that path";  // its listener is not running
        return std::nullopt;
    }
    if (!S_ISSOCK(st.st_mode))
    {
        why = S_ISLNK(st.st_mode) ? "no socket at that path (a link is not followed)"
                                  : "no socket at that path (not a socket)";
        return std::nullopt;
    }
    if (st.st_uid == ::geteuid())
    {
        return receiver;  // the process's own account: the process itself
    }
    // The socket belongs to another account, so the receiver carries that account's uid, and
    // roleOf gives it the client user's role unless it is root.
    receiver.channel = CallerIdentity::Channel::unixSocket;
    receiver.uid = static_cast<Int64>(st.st_uid);
    return receiver;
}

// Checks in order the configured prefixes, the form of the destination and then its target: a
// loopback host, or for a unix owner a socket of its own. Each refusal sets why.
bool AccessPolicy::destinationAllowed(const String& owner, const String& destination,
                                      String& why) const
{
    const bool unixOwner = owner.startsWith(OWNER_UNIX);
    if (!unixOwner && !owner.startsWith(OWNER_TCP)) return true;
    // An empty list refuses every destination of these owners. A prefix that ends in a host name
    // also fits longer host names, and the parsed host is checked on its own below.
    if (std::none_of(handlerDestinations.begin(), handlerDestinations.end(),
                     [&](const String& prefix) { return destination.startsWith(prefix); }))
    {
        why = "the configuration allows no such destination";
        return false;
    }
    HTTPTarget target;
    try
    {
        target = parseHTTPTarget(destination.toStdString());
    }
    catch (const std::exception& e)
    {
        why = String("not a destination: ") + e.what();
        return false;
    }
    if (!target.isUnix)
    {
        if (isLoopbackHost(target.host)) return true;
        why = "a handler of this caller delivers to loopback hosts only";
        return false;
    }
    // A TCP owner is known by user name only, so there is no uid to compare with the socket file's
    // owner.
    if (!unixOwner)
    {
        why = "a handler of a TCP caller delivers to no unix socket";
        return false;
    }
    base::Int128 uid = -1;
    const String uidText = owner.substring(String(OWNER_UNIX).length());
    if (!base::parseInteger(uidText.c_str(), 0, 0xffffffffL, uid))
    {
        why = "an unreadable owner";
        return false;
    }
    struct stat st
    {
    };
    // The socket must exist when this is asked. A link is refused even if the caller owns it, so
    // it cannot lend its owner to a socket elsewhere.
    if (::lstat(target.socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
    {
        why = "no socket at that path";
        return false;
    }
    // Both sides are compared as 128-bit numbers, so no uid changes its value or sign. For "unix
    // uid 1000" even a socket owned by root is refused.
    if (static_cast<base::Int128>(st.st_uid) != uid)
    {
        why = "the socket is not its owner's";
        return false;
    }
    return true;
}

}  // namespace wbem

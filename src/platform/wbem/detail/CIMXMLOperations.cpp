// detail/CIMXMLOperations.cpp - see CIMXMLOperations.h.
#include "wbem/detail/CIMXMLOperations.h"

#include "wbem/detail/CIMXMLDecoder.h"
#include "wbem/detail/Text.h"

namespace wbem::detail
{

namespace
{

using Req = CIMXMLRequest;
using K = ParamKind;
using R = ResultShape;

// The positional initializers reach only the first four members, so a flag is never marked
// required: a request that leaves it out gets defaultValue. The pointer to member lets a constant
// table say which bool of the request to read or fill without a request at hand.
constexpr ParamSpec flag(const char* name, bool Req::*field, bool defaultValue)
{
    return ParamSpec{name, K::Bool, field, defaultValue};
}
// required and optional are kept opposite: either an empty class name makes the request invalid,
// or it is allowed and then not written at all.
constexpr ParamSpec className(bool required)
{
    return ParamSpec{
        .name = "ClassName", .kind = K::ClassName, .required = required, .optional = !required};
}
// Leaves optional false even when required is false, unlike className, whose optional flag is what
// permits an empty value to go unwritten.
constexpr ParamSpec text(const char* name, String Req::*field, bool required)
{
    return ParamSpec{.name = name, .kind = K::Text, .text = field, .required = required};
}
// Sets no pointer to member: for these kinds the kind alone determines the request fields, so a
// new kind needs its own handling wherever the table is walked.
constexpr ParamSpec object(const char* name, ParamKind kind)
{
    return ParamSpec{.name = name, .kind = kind, .required = true};
}
// Shared by GetInstance and DeleteInstance; a change here alters both operations.
constexpr ParamSpec kInstanceName{
    .name = "InstanceName", .kind = K::InstanceName, .required = true};
// Not required and without a default, so leaving it out stays distinct from sending an empty list;
// hasPropertyList carries that difference.
constexpr ParamSpec kPropertyList{.name = "PropertyList", .kind = K::PropertyList};

// DSP0200's parameters of each operation, in the order they are written;
// the defaults are DSP0200's.
constexpr ParamSpec kGetClass[] = {
    className(true),
    flag("LocalOnly", &Req::localOnly, true),
    flag("IncludeQualifiers", &Req::includeQualifiers, true),
    flag("IncludeClassOrigin", &Req::includeClassOrigin, false),
    kPropertyList,
};
// The class name may be left out here and in EnumerateClassNames, while the operations on one
// class or on its instances demand it.
constexpr ParamSpec kEnumerateClasses[] = {
    className(false),
    flag("DeepInheritance", &Req::deepInheritance, false),
    flag("LocalOnly", &Req::localOnly, true),
    flag("IncludeQualifiers", &Req::includeQualifiers, true),
    flag("IncludeClassOrigin", &Req::includeClassOrigin, false),
};
constexpr ParamSpec kEnumerateClassNames[] = {
    className(false),
    flag("DeepInheritance", &Req::deepInheritance, false),
};
// IncludeQualifiers defaults to false for the two operations that read instances but to true for
// GetClass, EnumerateClasses and ModifyInstance, so a default cannot be copied from one list to
// another.
constexpr ParamSpec kGetInstance[] = {
    kInstanceName,
    flag("LocalOnly", &Req::localOnly, true),
    flag("IncludeQualifiers", &Req::includeQualifiers, false),
    flag("IncludeClassOrigin", &Req::includeClassOrigin, false),
    kPropertyList,
};
// DeepInheritance defaults to true here but to false in the two class enumerations.
constexpr ParamSpec kEnumerateInstances[] = {
    className(true),
    flag("LocalOnly", &Req::localOnly, true),
    flag("DeepInheritance", &Req::deepInheritance, true),
    flag("IncludeQualifiers", &Req::includeQualifiers, false),
    flag("IncludeClassOrigin", &Req::includeClassOrigin, false),
    kPropertyList,
};
// Shared by EnumerateInstanceNames and DeleteClass.
constexpr ParamSpec kClassNameOnly[] = {className(true)};
constexpr ParamSpec kCreateInstance[] = {object("NewInstance", K::Instance)};
// The one NamedInstance parameter fills both instanceName and instance, which is why no separate
// InstanceName row stands beside it.
constexpr ParamSpec kModifyInstance[] = {
    object("ModifiedInstance", K::NamedInstance),
    flag("IncludeQualifiers", &Req::includeQualifiers, true),
    kPropertyList,
};
constexpr ParamSpec kInstanceNameOnly[] = {kInstanceName};
// Only the language is required: a request with an empty Query still passes the table's check.
constexpr ParamSpec kExecQuery[] = {
    text("QueryLanguage", &Req::queryLanguage, true),
    text("Query", &Req::query, false),
};
constexpr ParamSpec kCreateClass[] = {object("NewClass", K::Class)};
constexpr ParamSpec kModifyClass[] = {object("ModifiedClass", K::Class)};
// Shared by GetQualifier and DeleteQualifier.
constexpr ParamSpec kQualifierName[] = {text("QualifierName", &Req::qualifierName, true)};
constexpr ParamSpec kSetQualifier[] = {object("QualifierDeclaration", K::QualifierType)};
// An empty span, for operations without parameters and for those whose arguments this table does
// not describe, such as InvokeMethod.
constexpr std::span<const ParamSpec> kNone;

// Indexed by EOperation.
const OperationSpec kOperations[] = {
    {Req::GET_CLASS, "GetClass", kGetClass, R::Class},
    {Req::ENUMERATE_CLASSES, "EnumerateClasses", kEnumerateClasses, R::Classes},
    {Req::ENUMERATE_CLASS_NAMES, "EnumerateClassNames", kEnumerateClassNames, R::ClassNames},
    {Req::GET_INSTANCE, "GetInstance", kGetInstance, R::Instance},
    {Req::ENUMERATE_INSTANCES, "EnumerateInstances", kEnumerateInstances, R::NamedInstances},
    {Req::ENUMERATE_INSTANCE_NAMES, "EnumerateInstanceNames", kClassNameOnly, R::InstanceNames},
    {Req::CREATE_INSTANCE, "CreateInstance", kCreateInstance, R::InstanceName},
    {Req::MODIFY_INSTANCE, "ModifyInstance", kModifyInstance, R::None},
    {Req::DELETE_INSTANCE, "DeleteInstance", kInstanceNameOnly, R::None},
    {Req::EXEC_QUERY, "ExecQuery", kExecQuery, R::ObjectsWithPath},
    {Req::CREATE_CLASS, "CreateClass", kCreateClass, R::None},
    {Req::MODIFY_CLASS, "ModifyClass", kModifyClass, R::None},
    {Req::DELETE_CLASS, "DeleteClass", kClassNameOnly, R::None},
    {Req::GET_QUALIFIER, "GetQualifier", kQualifierName, R::QualifierType},
    {Req::SET_QUALIFIER, "SetQualifier", kSetQualifier, R::None},
    {Req::DELETE_QUALIFIER, "DeleteQualifier", kQualifierName, R::None},
    {Req::ENUMERATE_QUALIFIERS, "EnumerateQualifiers", kNone, R::QualifierTypes},
    {Req::INVOKE_METHOD, "", kNone, R::Method},
    {Req::EXPORT_INDICATION, "ExportIndication", kNone, R::Export},
    {Req::UNSUPPORTED_INTRINSIC, "", kNone, R::None},
};
// This catches a missing or surplus row, since UNSUPPORTED_INTRINSIC has to be the last
// enumerator. It compares counts only: two swapped rows still compile, and operationSpec would
// then hand out the wrong one, so keep the order by hand.
static_assert(std::size(kOperations) == Req::UNSUPPORTED_INTRINSIC + 1,
              "one row per operation, in the order of EOperation");

// The intrinsic methods of DSP0200 that are not served here.
constexpr std::string_view kUnserved[] = {
    "Associators",
    "AssociatorNames",
    "References",
    "ReferenceNames",
    "GetProperty",
    "SetProperty",
    "OpenEnumerateInstances",
    "OpenEnumerateInstancePaths",
    "OpenAssociatorInstances",
    "OpenAssociatorInstancePaths",
    "OpenReferenceInstances",
    "OpenReferenceInstancePaths",
    "OpenQueryInstances",
    "PullInstancesWithPath",
    "PullInstancePaths",
    "PullInstances",
    "CloseEnumeration",
    "EnumerationCount",
};

}  // namespace

const OperationSpec& operationSpec(CIMXMLRequest::EOperation op)
{
    // A negative value turns into a very large index here, so the single upper bound test below
    // covers both ends and such a value gets the UNSUPPORTED_INTRINSIC row.
    const auto i = static_cast<std::size_t>(op);
    return i < std::size(kOperations) ? kOperations[i] : kOperations[Req::UNSUPPORTED_INTRINSIC];
}

// The pointer leads into the static table, so it stays valid for the whole run and the caller does
// not free it.
const OperationSpec* intrinsicNamed(std::string_view name)
{
    // The Export row is passed over because its name belongs to an EXPMETHODCALL, not to an
    // intrinsic method. Rows named "" are passed over so that an empty name cannot select
    // InvokeMethod or the unsupported row.
    for (const OperationSpec& o : kOperations)
        if (o.result != R::Export && o.name[0] != '\0' && iequals(name, o.name)) return &o;
    return nullptr;
}

// No name is both here and in kOperations, so with intrinsicNamed a caller can tell three cases
// apart: served, defined but not served, and unknown. When an operation gets a row, take its name
// out of kUnserved.
bool isUnservedIntrinsic(std::string_view name)
{
    for (std::string_view n : kUnserved)
        if (iequals(name, n)) return true;
    return false;
}

// Ends inside the MESSAGE start tag, without the closing bracket, so that the writer can add the
// attributes; it must then close the tag itself.
const char* const kMessageHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
    "DTDVERSION=\"2.0\"><MESSAGE";
const char* const kMessageTail = "</MESSAGE></CIM>\n";

// Needs at least one digit after the dot and nothing else: for major '2', "2.0" and "2.10" pass,
// while "2.", "2.0.1" and "12.0" do not.
bool isVersion(std::string_view v, char major)
{
    if (v.size() < 3 || v[0] != major || v[1] != '.') return false;
    for (std::size_t i = 2; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

Envelope readEnvelope(XMLReader& r)
{
    if (r.name() != "CIM")
        xmlInvalid(String("<CIM> expected, found <" + std::string(r.name()) + ">"));
    // The attributes of CIM have to be read before nextChild moves the reader on. An empty
    // CIMVERSION is treated like an absent one.
    const std::string_view cimVersion = r.attr("CIMVERSION");
    if (!cimVersion.empty() && !isVersion(cimVersion, '2'))
        throw CIMXMLException(__FILE__, __LINE__, CIMXMLException::UNSUPPORTED_CIM_VERSION,
                              String("Unsupported CIMVERSION \"" + std::string(cimVersion) + "\""));
    Envelope e;
    // The DTD and protocol versions are only recorded here; checking them is left to the caller.
    e.dtdVersion = String(std::string(r.attr("DTDVERSION")));
    const int d = r.depth();
    // MESSAGE has to be the first child element, since nextChild is asked just once.
    if (!r.nextChild(d) || r.name() != "MESSAGE") xmlInvalid("<MESSAGE> expected in <CIM>");
    e.messageId = String(std::string(r.attr("ID")));
    e.protocolVersion = String(std::string(r.attr("PROTOCOLVERSION")));
    // Kept so that a caller can step through the children of MESSAGE with nextChild, as d is used
    // above for CIM.
    e.messageDepth = r.depth();
    return e;
}

}  // namespace wbem::detail

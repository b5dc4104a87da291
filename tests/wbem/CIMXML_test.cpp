/*
 * Drives the CIM-XML codec in both directions. Most tests encode an object, request or response,
 * parse the text and compare the result with what went in; a few compare the exact text, so that a
 * mistake made alike by encoder and parser does not cancel out. Requests recorded from wbemcli
 * serve as known good input, and the refusal tests edit one spot of such a text and check the
 * error kind, HTTP status or header that comes back. The export tests go through
 * decodeExportIndication, which reports a refusal in a fault object instead of throwing.
 */
#include "wbem/CIMXML.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/TestPaths.h"
#include "support/ThreadCpu.h"
#include "wbem/CIMXMLExport.h"
#include "wbem/XMLParserDOM.h"

using namespace wbem;

namespace
{

// A file that cannot be opened gives an empty string here, and the failure shows up later as a
// refused request or as text not found by an edit.
String fixture(const char* name)
{
    // Binary mode keeps the line ends as they were recorded.
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/wbemcli/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return String(ss.str());
}

// An instance with a property of every CIM type, arrays, a null, an embedded
// instance, a reference, a key and qualifiers.
CIMInstance everyType()
{
    // The name holds markup characters that are escaped twice in the outer text: once inside the
    // inner instance, and again when that instance is written as the text of a value.
    CIMInstance inner("TOVIK_Process");
    inner.setProperty("Name", CIMValue("sh <&>"));
    CIMObjectPath ref("CIM_IndicationFilter", "root/cimv2");
    ref.setKeyValue("Name", CIMValue("f\"1"));
    CIMInstance inst("Orvane_Everything");
    // The one key property. Paths built from this instance take their key binding from it, and the
    // response tests replace its value to tell two instances apart.
    CIMProperty key("ID", CIMValue("{00000000-0000-0000-0000-000000000021}"));
    key.setKey(true);
    inst.setProperty(key);
    // An XML parser turns a literal CR LF into a single LF, so this string comes back equal only
    // if the encoder writes the CR as a character reference. The numbers below are the limits of
    // their types; the lowest signed ones are written as a subtraction because 2147483648 does not
    // fit an int, nor 9223372036854775808 a long long.
    inst.setProperty("S", CIMValue("line1\r\nline2 \"q\" 'a' &"))
        .setProperty("B", CIMValue(false))
        .setProperty("U8", CIMValue(UInt8(255)))
        .setProperty("S8", CIMValue(Int8(-128)))
        .setProperty("U16", CIMValue(UInt16(65535)))
        .setProperty("S16", CIMValue(Int16(-32768)))
        .setProperty("U32", CIMValue(UInt32(4294967295u)))
        .setProperty("S32", CIMValue(Int32(-2147483647 - 1)))
        .setProperty("U64", CIMValue(UInt64(18446744073709551615ull)))
        .setProperty("S64", CIMValue(Int64(-9223372036854775807ll - 1)))
        .setProperty("R32", CIMValue(Real32(3.14159f)))
        .setProperty("R64", CIMValue(Real64(-2.718281828459045)))
        .setProperty("C16", CIMValue(Char16(UInt16(0x263A))))
        .setProperty("DT", CIMValue(CIMDateTime("20261215032544.123456-300")))
        .setProperty("IV", CIMValue(CIMDateTime::interval(3, 4, 5, 6, 7)))
        .setProperty("Ref", CIMValue(ref))
        .setProperty("SourceInstance", CIMValue(inner))
        .setProperty("SA", CIMValue(StringArray{"a", "", "c,d"}))
        .setProperty("BA", CIMValue(BoolArray{true, false}))
        .setProperty("U32A", CIMValue(UInt32Array{1, 2}))
        .setProperty("S64A", CIMValue(Int64Array{-1}))
        .setProperty("R64A", CIMValue(Real64Array{0.5}))
        .setProperty("DTA", CIMValue(CIMDateTimeArray{CIMDateTime("20260101000000.000000+000")}))
        .setProperty("RefA", CIMValue(CIMObjectPathArray{ref}))
        .setProperty("InstA", CIMValue(CIMInstanceArray{inner, inner}))
        .setProperty("Empty", CIMValue(StringArray{}))
        .setProperty("Null", CIMValue(CIMNULL));
    // A null that still has a declared type, uint16 array, in contrast to the property before it,
    // which has neither value nor type.
    CIMProperty typedNull("Missing", CIMDataType(CIMDataType::UINT16, CIMDataType::SIZE_UNLIMITED));
    inst.setProperty(typedNull);
    return inst;
}

// Compares property by property in order, so a codec that reordered them would fail here. The
// ASSERT leaves this helper alone and not the calling test, which goes on with its next check.
void expectSameInstance(const CIMInstance& a, const CIMInstance& b)
{
    EXPECT_EQ(a.getClassName(), b.getClassName());
    // Equal counts must be certain before the loop, which indexes both arrays with the same i.
    ASSERT_EQ(a.getPropertyCount(), b.getPropertyCount());
    const CIMPropertyArray pa = a.getProperties(), pb = b.getProperties();
    for (std::size_t i = 0; i < pa.size(); ++i)
    {
        SCOPED_TRACE(pa[i].getName().toString().toStdString());
        EXPECT_EQ(pa[i].getName().toString(), pb[i].getName().toString());
        EXPECT_EQ(pa[i].getValue(), pb[i].getValue());
        EXPECT_EQ(pa[i].isKey(), pb[i].isKey());
        // A property made from CIMNULL has no type to compare. When either side lacks one, the
        // check of the values above has to do.
        if (!pa[i].getDataType().isNull() && !pb[i].getDataType().isNull())
        {
            EXPECT_EQ(pa[i].getDataType(), pb[i].getDataType());
        }
    }
}

}  // namespace

TEST(CIMXML, InstanceOfEveryTypeRoundTrips)
{
    const CIMInstance inst = everyType();
    const CIMInstance back = CIMXML::parseInstance(CIMXML::encodeInstance(inst));
    expectSameInstance(inst, back);
    EXPECT_TRUE(inst.propertiesAreEqualTo(back));
    // Both paths are built from the key properties, so this fails if the Key qualifier or its
    // value is lost on the way.
    EXPECT_EQ(CIMObjectPath("kovo", back), CIMObjectPath("kovo", inst));
}

// Fixes the exact text, attribute order included. The round trips would still pass if encoder and
// parser agreed on a wrong form; this test would not.
TEST(CIMXML, StandardElementForms)
{
    CIMInstance inst("CIM_Foo");
    CIMProperty name("Name", CIMValue("x"));
    name.setKey(true);
    inst.setProperty(name);
    inst.setProperty("Codes", CIMValue(UInt16Array{1, 2}));
    CIMObjectPath ref("CIM_Bar", "root/cimv2");
    ref.setKeyValue("Id", CIMValue(UInt32(7)));
    inst.setProperty("Peer", CIMValue(ref));
    // One property of each element form: scalar, array and reference. The Key mark becomes a
    // QUALIFIER child placed before the value. The namespace root/cimv2 is split at the slash into
    // one NAMESPACE element per part, and the key 7 keeps its type through TYPE="uint32" next to
    // the coarser VALUETYPE.
    EXPECT_EQ(
        CIMXML::encodeInstance(inst),
        "<INSTANCE CLASSNAME=\"CIM_Foo\">"
        "<PROPERTY NAME=\"Name\" TYPE=\"string\"><QUALIFIER NAME=\"Key\" "
        "TYPE=\"boolean\"><VALUE>TRUE</VALUE>"
        "</QUALIFIER><VALUE>x</VALUE></PROPERTY>"
        "<PROPERTY.ARRAY NAME=\"Codes\" "
        "TYPE=\"uint16\"><VALUE.ARRAY><VALUE>1</VALUE><VALUE>2</VALUE>"
        "</VALUE.ARRAY></PROPERTY.ARRAY>"
        "<PROPERTY.REFERENCE NAME=\"Peer\" "
        "REFERENCECLASS=\"CIM_Bar\"><VALUE.REFERENCE><LOCALINSTANCEPATH>"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE "
        "NAME=\"cimv2\"/></LOCALNAMESPACEPATH>"
        "<INSTANCENAME CLASSNAME=\"CIM_Bar\">"
        "<KEYBINDING NAME=\"Id\"><KEYVALUE VALUETYPE=\"numeric\" "
        "TYPE=\"uint32\">7</KEYVALUE></KEYBINDING>"
        "</INSTANCENAME></LOCALINSTANCEPATH></VALUE.REFERENCE></PROPERTY.REFERENCE></INSTANCE>");
    CIMInstance ind("CIM_InstCreation");
    ind.setProperty("SourceInstance", CIMValue(CIMInstance("X")));
    // The embedded instance travels as escaped text in a property of type string; the
    // EmbeddedObject attribute is what tells a reader to parse that text again.
    EXPECT_EQ(CIMXML::encodeInstance(ind),
              "<INSTANCE CLASSNAME=\"CIM_InstCreation\"><PROPERTY NAME=\"SourceInstance\" "
              "TYPE=\"string\" "
              "EmbeddedObject=\"instance\"><VALUE>&lt;INSTANCE "
              "CLASSNAME=&quot;X&quot;&gt;&lt;/INSTANCE&gt;"
              "</VALUE></PROPERTY></INSTANCE>");
}

TEST(CIMXML, ParsesRequestsCapturedFromWbemcli)
{
    CIMXMLRequest gi = CIMXMLRequest::parse(fixture("GetInstance.xml"));
    EXPECT_EQ(gi.operation, CIMXMLRequest::GET_INSTANCE);
    EXPECT_EQ(gi.messageId, "4711");
    EXPECT_EQ(gi.nameSpace, "root/cimv2");
    // One flag is false and the next one true, so a parser that gave both the same default would
    // be caught.
    EXPECT_FALSE(gi.localOnly);
    EXPECT_TRUE(gi.includeClassOrigin);
    // The expected path comes from the textual form, so the XML key bindings and the path parser
    // must agree on the types of keys, here a string and a number.
    EXPECT_EQ(gi.instanceName, CIMObjectPath::parse("root/cimv2:CIM_Foo.Name=\"x\",Num=5"));

    CIMXMLRequest ei = CIMXMLRequest::parse(fixture("EnumerateInstances.xml"));
    EXPECT_EQ(ei.operation, CIMXMLRequest::ENUMERATE_INSTANCES);
    EXPECT_EQ(ei.className, "CIM_Foo");
    EXPECT_TRUE(ei.deepInheritance);
    // A request without a property list has to remain distinct from one with an empty list, hence
    // a flag of its own.
    EXPECT_FALSE(ei.hasPropertyList);

    CIMXMLRequest ecn = CIMXMLRequest::parse(fixture("EnumerateClassNames.xml"));
    EXPECT_EQ(ecn.operation, CIMXMLRequest::ENUMERATE_CLASS_NAMES);
    // No class name was sent, which reads as an empty name and not as an error.
    EXPECT_TRUE(ecn.className.empty());
    EXPECT_TRUE(ecn.deepInheritance);

    CIMXMLRequest gc = CIMXMLRequest::parse(fixture("GetClass.xml"));
    EXPECT_EQ(gc.operation, CIMXMLRequest::GET_CLASS);
    EXPECT_TRUE(gc.includeQualifiers);

    CIMXMLRequest ci = CIMXMLRequest::parse(fixture("CreateInstance.xml"));
    EXPECT_EQ(ci.operation, CIMXMLRequest::CREATE_INSTANCE);
    EXPECT_EQ(ci.instance.getPropertyValue("Count"), CIMValue(UInt32(3)));
    EXPECT_EQ(ci.instance.getPropertyValue("Flag"), CIMValue(true));  // "true" in lower case

    CIMXMLRequest di = CIMXMLRequest::parse(fixture("DeleteInstance.xml"));
    EXPECT_EQ(di.operation, CIMXMLRequest::DELETE_INSTANCE);
    EXPECT_EQ(di.instanceName.getKeyValue("Name"), CIMValue("x"));

    CIMXMLRequest cm = CIMXMLRequest::parse(fixture("InvokeMethod.xml"));
    EXPECT_EQ(cm.operation, CIMXMLRequest::INVOKE_METHOD);
    // For a method call the operation name is the name of the method being called, not that of an
    // enumerator.
    EXPECT_EQ(cm.operationName(), "goOutToLunch");
    EXPECT_EQ(cm.nameSpace, "kovo");
    // The call is addressed to the class itself, so the path has no keys.
    EXPECT_TRUE(cm.objectPath.isClassPath());
    EXPECT_EQ(cm.objectPath.getClassName(), "Orvane_KovoSMSInterface");
    EXPECT_EQ(getParamValue(cm.params, "minutes"),
              CIMValue("5"));  // untyped PARAMVALUE reads as string
}

TEST(CIMXML, EveryRequestRoundTrips)
{
    CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
    path.setKeyValue("ScheduledMessageID", CIMValue("{1}"));
    CIMInstance inst = everyType();
    CIMClass cls("Orvane_KovoData");
    cls.addProperty(CIMProperty("Name", CIMDataType(CIMDataType::STRING)));
    CIMQualifierType qt("Key");
    qt.setDataType(CIMDataType(CIMDataType::BOOLEAN));
    qt.setDefaultValue(CIMValue(false));
    qt.addScope(CIMScope::PROPERTY);
    qt.addFlavor(CIMFlavor::DISABLEOVERRIDE);

    // Walks the enumeration by number, so it counts on the operations lying without gaps between
    // these two ends. A new one placed between them is run automatically, but lands in the default
    // branch, which looks at the namespace alone, until it gets a case.
    for (int op = CIMXMLRequest::GET_CLASS; op <= CIMXMLRequest::EXPORT_INDICATION; ++op)
    {
        CIMXMLRequest r;
        r.operation = static_cast<CIMXMLRequest::EOperation>(op);
        SCOPED_TRACE(op);
        r.messageId = "77";
        r.nameSpace = "kovo/policy";
        r.className = "CCM_Policy";
        r.instanceName = path;
        // The same fields are filled for whichever operation is at hand. What is written depends
        // on the operation, so the switch below checks the fields that belong to it and says
        // nothing about the rest.
        r.instance = inst;
        r.cimClass = cls;
        r.qualifierType = qt;
        r.qualifierName = "Key";
        r.localOnly = true;
        r.deepInheritance = false;
        r.includeQualifiers = true;
        r.includeClassOrigin = true;
        r.hasPropertyList = true;
        r.propertyList = StringArray{"MeteredDataID", "EndTime", "Status"};
        r.queryLanguage = "WQL";
        // The query contains < and quotes, so it also tests escaping in a parameter's text.
        r.query =
            "select * from CCM_SoftwareDistribution where PRG_PRF_Disabled<>TRUE and "
            "PolicyID=\"a<b\";";
        r.objectPath = CIMObjectPath("Orvane_SoftwareDistribution", "kovo");
        r.methodName = "RunSoftwareDistCommand";
        r.params.push_back(CIMParamValue("PolicyID", CIMValue("P1")));
        r.params.push_back(CIMParamValue("LocalFilePaths", CIMValue(StringArray{"/a", "/b"})));
        r.params.push_back(CIMParamValue("Count", CIMValue(UInt32(2))));
        const CIMXMLRequest b = CIMXMLRequest::parse(r.encode());
        EXPECT_EQ(b.operation, r.operation);
        EXPECT_EQ(b.messageId, "77");
        switch (r.operation)
        {
            case CIMXMLRequest::GET_CLASS:
                EXPECT_EQ(b.className, "CCM_Policy");
                // deepInheritance was set to false and these three to true, so together with the
                // ENUMERATE_INSTANCES case both values of a flag are seen to survive.
                EXPECT_TRUE(b.localOnly && b.includeQualifiers && b.includeClassOrigin);
                EXPECT_EQ(b.propertyList, r.propertyList);
                break;
            case CIMXMLRequest::ENUMERATE_INSTANCES:
                EXPECT_FALSE(b.deepInheritance);
                EXPECT_TRUE(b.hasPropertyList);
                break;
            case CIMXMLRequest::GET_INSTANCE:
            case CIMXMLRequest::DELETE_INSTANCE:
                EXPECT_EQ(b.instanceName, path);
                break;
            case CIMXMLRequest::CREATE_INSTANCE:
                expectSameInstance(b.instance, inst);
                break;
            case CIMXMLRequest::MODIFY_INSTANCE:
                expectSameInstance(b.instance, inst);
                EXPECT_EQ(b.instanceName, path);
                // The list belongs to the modify request itself: it has three names although the
                // instance has many more properties.
                EXPECT_EQ(b.propertyList.size(), 3u);
                break;
            case CIMXMLRequest::EXEC_QUERY:
                EXPECT_EQ(b.query, r.query);
                EXPECT_EQ(b.queryLanguage, "WQL");
                break;
            case CIMXMLRequest::CREATE_CLASS:
            case CIMXMLRequest::MODIFY_CLASS:
                EXPECT_EQ(b.cimClass, cls);
                break;
            case CIMXMLRequest::SET_QUALIFIER:
                EXPECT_EQ(b.qualifierType, qt);
                EXPECT_TRUE(b.qualifierType.hasFlavor(CIMFlavor::DISABLEOVERRIDE));
                break;
            case CIMXMLRequest::GET_QUALIFIER:
                EXPECT_EQ(b.qualifierName, "Key");
                break;
            case CIMXMLRequest::INVOKE_METHOD:
                EXPECT_EQ(b.methodName, "RunSoftwareDistCommand");
                EXPECT_EQ(b.objectPath, r.objectPath);
                // Stops before the indexing below; the parameters must also keep their order,
                // since they are read by position.
                ASSERT_EQ(b.params.size(), 3u);
                EXPECT_EQ(b.params[1].getValue(), CIMValue(StringArray{"/a", "/b"}));
                EXPECT_EQ(b.params[2].getValue(), CIMValue(UInt32(2)));
                break;
            case CIMXMLRequest::EXPORT_INDICATION:
                EXPECT_TRUE(b.isExport());
                expectSameInstance(b.instance, inst);
                break;
            default:
                EXPECT_EQ(b.nameSpace, "kovo/policy");
        }
    }
}

TEST(CIMXML, ResponsesRoundTrip)
{
    CIMXMLRequest req;
    req.operation = CIMXMLRequest::EXEC_QUERY;
    req.nameSpace = "kovo/policy";
    // forRequest takes over from the request what the answer needs: the operation, and here the
    // namespace that shows up in the instance names further down.
    CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
    rsp.instances.push_back(everyType());
    // setProperty returns the instance, so the changed copy can be pushed at once. It replaces the
    // value of ID and leaves the Key mark, without which the name checked below would have no key.
    rsp.instances.push_back(everyType().setProperty("ID", CIMValue("{2}")));
    CIMXMLResponse back = CIMXMLResponse::parse(rsp.encode());
    ASSERT_EQ(back.instances.size(), 2u);
    expectSameInstance(back.instances[1], rsp.instances[1]);
    ASSERT_EQ(back.instanceNames.size(), 2u);
    // No names were put into the response; this one is made of the request's namespace, the class
    // name and the key property.
    EXPECT_EQ(back.instanceNames[1].toString(), "kovo/policy:Orvane_Everything.ID=\"{2}\"");

    req.operation = CIMXMLRequest::INVOKE_METHOD;
    req.methodName = "goOutToLunch";
    rsp = CIMXMLResponse::forRequest(req);
    rsp.returnValue = CIMValue(Int32(-1));
    rsp.outParams.push_back(CIMParamValue("ErrorMessage", CIMValue("failed")));
    // A null out parameter must keep its place in the list instead of being left out, as the size
    // check below confirms.
    rsp.outParams.push_back(CIMParamValue("MOFResults", CIMValue(CIMNULL)));
    back = CIMXMLResponse::parse(rsp.encode());
    EXPECT_EQ(back.methodName, "goOutToLunch");
    EXPECT_EQ(back.returnValue, CIMValue(Int32(-1)));
    ASSERT_EQ(back.outParams.size(), 2u);
    // The lookup ignores letter case: the parameter was stored as ErrorMessage.
    EXPECT_EQ(getParamValue(back.outParams, "errormessage"), CIMValue("failed"));
    EXPECT_TRUE(back.outParams[1].getValue().isNull());

    req.operation = CIMXMLRequest::ENUMERATE_CLASS_NAMES;
    rsp = CIMXMLResponse::forRequest(req);
    rsp.classNames = StringArray{"CCM_Policy", "CCM_ServiceWindow"};
    EXPECT_EQ(CIMXMLResponse::parse(rsp.encode()).classNames, rsp.classNames);

    req.operation = CIMXMLRequest::CREATE_INSTANCE;
    rsp = CIMXMLResponse::forRequest(req);
    // A created instance is answered with its path alone, so its key has to come back from the
    // path and not from an instance.
    rsp.objectPath = CIMObjectPath("kovo", everyType());
    EXPECT_EQ(CIMXMLResponse::parse(rsp.encode()).objectPath.getKeyValue("ID"),
              everyType().getPropertyValue("ID"));

    req.operation = CIMXMLRequest::GET_INSTANCE;
    rsp = CIMXMLResponse::forRequest(req);
    // The message contains the five characters &#38; as plain text. They must not come back as a
    // single &, which would happen if the encoder left that ampersand unescaped.
    rsp.setError(CIMException::NOT_FOUND, "No such instance: <x> & 'y' &#38;");
    back = CIMXMLResponse::parse(rsp.encode());
    EXPECT_TRUE(back.isError);
    // Written as try and catch because the error number and message are both checked, which
    // EXPECT_THROW cannot do.
    try
    {
        back.throwIfError();
        FAIL() << "no exception";
    }
    catch (const CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), CIMException::NOT_FOUND);
        EXPECT_STREQ(e.getMessage(), "No such instance: <x> & 'y' &#38;");
    }

    req.operation = CIMXMLRequest::EXPORT_INDICATION;
    // An export response with neither error nor content is a plain acknowledgement and must parse
    // as such.
    back = CIMXMLResponse::parse(CIMXMLResponse::forRequest(req).encode());
    EXPECT_EQ(back.operation, CIMXMLRequest::EXPORT_INDICATION);
    EXPECT_FALSE(back.isError);
}

TEST(CIMXML, BadRequestsGiveTheirCIMErrorKind)
{
    const String ok = fixture("GetInstance.xml");
    struct Case
    {
        std::string text;
        CIMXMLException::EKind kind;
        const char* why;
    };
    // Replaces the first occurrence. If the text is missing, find gives npos and
    // std::string::replace throws std::out_of_range, so a changed fixture stops the test instead
    // of passing unedited.
    auto replace = [&](const char* from, const char* to)
    {
        std::string s = ok.toStdString();
        s.replace(s.find(from), std::strlen(from), to);
        return s;
    };
    // Text that breaks the rules of XML is NOT_WELL_FORMED; well-formed text with the wrong
    // content is NOT_VALID. The empty body belongs to the second kind, and an operation name
    // nobody knows has a kind of its own.
    const Case cases[] = {
        {ok.toStdString().substr(0, 200), CIMXMLException::NOT_WELL_FORMED, "truncated body"},
        {"", CIMXMLException::NOT_VALID, "empty body"},
        {"<NOTCIM/>", CIMXMLException::NOT_VALID, "wrong document element"},
        {replace("GetInstance", "FormatDisk"), CIMXMLException::UNSUPPORTED_OPERATION,
         "unknown operation"},
        {replace("<IPARAMVALUE NAME=\"InstanceName\">", "<IPARAMVALUE NAME=\"Other\">"),
         CIMXMLException::NOT_VALID, "unknown parameter"},
        {replace("<VALUE>FALSE</VALUE>", "<VALUE>maybe</VALUE>"), CIMXMLException::NOT_VALID,
         "bad boolean"},
        {replace("VALUETYPE=\"numeric\">5", "VALUETYPE=\"numeric\">five"),
         CIMXMLException::NOT_VALID, "bad numeric key"},
        {replace("CLASSNAME=\"CIM_Foo\"", ""), CIMXMLException::NOT_VALID,
         "instance name without class"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            CIMXMLRequest::parse(String(c.text));
            // Does not end the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const CIMXMLException& e)
        {
            EXPECT_EQ(e.getKind(), c.kind) << e.getMessage();
        }
    }
    // Starts from the re-encoded request, whose layout the encoder determines, so the tags
    // searched for below do not depend on how wbemcli wrote them.
    CIMXMLRequest gi = CIMXMLRequest::parse(ok);
    std::string noName = gi.encode().toStdString();
    // Cuts one whole parameter: 14 is the length of </IPARAMVALUE>. The closing tag is searched
    // from the start of the text, so this counts on InstanceName being the first parameter the
    // encoder writes.
    noName.erase(
        noName.find("<IPARAMVALUE NAME=\"InstanceName\">"),
        noName.find("</IPARAMVALUE>") + 14 - noName.find("<IPARAMVALUE NAME=\"InstanceName\">"));
    EXPECT_THROW(CIMXMLRequest::parse(String(noName)), CIMXMLException);
    // 300 is beyond the 255 of a uint8. The caller sees a CIMXMLException, the same type as for
    // bad markup, and not the ValueCastException of the value classes.
    EXPECT_THROW(CIMXML::parseInstance(
                     "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"P\" TYPE=\"uint8\"><VALUE>300"
                     "</VALUE></PROPERTY></INSTANCE>"),
                 CIMXMLException);
    // Well-formed, but a class where an instance is expected.
    EXPECT_THROW(CIMXML::parseInstance("<CLASS NAME=\"X\"/>"), CIMXMLException);
}

namespace
{

// The GetInstance request wbemcli sent, with from replaced by to.
std::string edited(const String& request, const char* from, const char* to)
{
    std::string s = request.toStdString();
    const std::size_t at = s.find(from);
    // Records a failure and goes on with the unedited text, so a fixture that no longer contains
    // the piece cannot make a test pass unnoticed.
    if (at == std::string::npos) ADD_FAILURE() << from << " not in the request";
    return at == std::string::npos ? s : s.replace(at, std::strlen(from), to);
}

// Gives the kind with which a text is refused. If it is accepted, the failure is already recorded
// and the value returned merely ends the function, so a caller that happens to expect NOT_VALID
// fails all the same.
CIMXMLException::EKind kindOf(const std::string& text)
{
    try
    {
        CIMXMLRequest::parse(String(text));
    }
    catch (const CIMXMLException& e)
    {
        return e.getKind();
    }
    ADD_FAILURE() << "accepted";
    return CIMXMLException::NOT_VALID;
}

}  // namespace

// Regression: the Boolean parameters of a request were compared through a
// view of a temporary copy of their text. 1. the request is read; 2. the text
// of <VALUE> is copied into a temporary and a view of it kept; 3. the
// temporary dies; 4. "TRUE" is compared against freed stack. A sanitizer
// build aborts here; a plain build answered right only by luck, and a value
// with white space around it, as pretty-printing clients send it, was
// refused ("Boolean expected").
TEST(CIMXML, BooleanParametersAreReadFromTheirOwnText)
{
    const String gi = fixture("GetInstance.xml");
    struct Case
    {
        const char* value;
        bool expected;
        const char* why;
    };
    const Case cases[] = {
        {"<VALUE>TRUE</VALUE>", true, "as wbemcli sends it"},
        {"<VALUE>false</VALUE>", false, "letter case ignored"},
        {"<VALUE>\n TRUE\n</VALUE>", true, "pretty-printed"},
        {"<VALUE>\t False \r\n</VALUE>", false, "tabs and CR LF around it"},
        {"<VALUE>   true   </VALUE>", true, "longer than a short string"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The piece replaced includes the parameter's name, so no other Boolean of the request is
        // touched. The pointer from c_str() stays valid during the call, because the temporary
        // string lives until the end of the whole expression.
        const CIMXMLRequest r = CIMXMLRequest::parse(String(
            edited(gi, "<IPARAMVALUE NAME=\"IncludeClassOrigin\"><VALUE>TRUE</VALUE>",
                   (std::string("<IPARAMVALUE NAME=\"IncludeClassOrigin\">") + c.value).c_str())));
        EXPECT_EQ(r.includeClassOrigin, c.expected);
        EXPECT_FALSE(r.localOnly);  // the other flags as sent
    }
    // White space is dropped around the word but not within it.
    EXPECT_EQ(kindOf(edited(gi, "<VALUE>FALSE</VALUE>", "<VALUE>T RUE</VALUE>")),
              CIMXMLException::NOT_VALID);
}

// White space around a value is no part of it for the types whose text is a
// token (booleans, numbers, datetimes); a string keeps it.
TEST(CIMXML, WhiteSpaceAroundTokenValuesIsIgnored)
{
    struct Case
    {
        const char* type;
        const char* text;
        CIMValue expected;
    };
    const Case cases[] = {
        {"boolean", "\n TRUE\n", CIMValue(true)},
        {"uint32", " 42\n", CIMValue(UInt32(42))},
        {"sint8", "\t-5 ", CIMValue(Int8(-5))},
        {"uint64", "\n18446744073709551615\n", CIMValue(UInt64(18446744073709551615ull))},
        {"real64", " 0.5 ", CIMValue(Real64(0.5))},
        {"datetime", "\n 20261215032544.000000+060 \n",
         CIMValue(CIMDateTime("20261215032544.000000+060"))},
        {"string", "\n x \n", CIMValue("\n x \n")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // The same text is read twice, first as a single value and then as an array element, since
        // the two take different elements and both must drop the white space.
        const CIMInstance i = CIMXML::parseInstance(
            String(std::string("<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"P\" TYPE=\"") + c.type +
                   "\"><VALUE>" + c.text + "</VALUE></PROPERTY></INSTANCE>"));
        EXPECT_EQ(i.getPropertyValue("P"), c.expected);
        const CIMInstance a = CIMXML::parseInstance(
            String(std::string("<INSTANCE CLASSNAME=\"X\"><PROPERTY.ARRAY NAME=\"P\" TYPE=\"") +
                   c.type + "\"><VALUE.ARRAY><VALUE>" + c.text +
                   "</VALUE></VALUE.ARRAY></PROPERTY.ARRAY></INSTANCE>"));
        // Checks that the element was accepted and counted; its value is covered by the scalar
        // form above.
        EXPECT_EQ(a.getPropertyValue("P").getArraySize(), 1u);
    }
    const CIMXMLRequest gi = CIMXMLRequest::parse(String(edited(
        fixture("GetInstance.xml"), "VALUETYPE=\"numeric\">5<", "VALUETYPE=\"numeric\">\n 5 \n<")));
    // The key has no TYPE, so an unsigned number becomes a uint64, also with white space around
    // it.
    EXPECT_EQ(gi.instanceName.getKeyValue("Num"), CIMValue(UInt64(5)));
}

// DSP0200's intrinsic methods that are not served decode to a request the
// object manager answers with CIM_ERR_NOT_SUPPORTED; a name that is no
// intrinsic method stays an unsupported operation (HTTP 501).
TEST(CIMXML, UnservedIntrinsicMethodsAreRequestsAnsweredNotSupported)
{
    const String ei = fixture("EnumerateInstances.xml");
    // The second name is in lower case on purpose: matching ignores letter case, while the
    // spelling that was sent is kept and returned.
    for (const char* name : {"Associators", "referencenames", "GetProperty",
                             "OpenEnumerateInstances", "PullInstancesWithPath", "CloseEnumeration"})
    {
        SCOPED_TRACE(name);
        const CIMXMLRequest r = CIMXMLRequest::parse(String(edited(
            ei, "NAME=\"EnumerateInstances\"", (std::string("NAME=\"") + name + "\"").c_str())));
        // One operation value stands for the whole group, so the name in the request is the one
        // thing that tells its members apart.
        EXPECT_EQ(r.operation, CIMXMLRequest::UNSUPPORTED_INTRINSIC);
        EXPECT_EQ(r.operationName(), name);
        EXPECT_EQ(r.nameSpace, "root/cimv2");

        CIMXMLResponse rsp = CIMXMLResponse::forRequest(r);
        rsp.setError(CIMException::NOT_SUPPORTED, "not here");
        const String text = rsp.encode();
        // The answer must repeat the method name exactly as the client wrote it.
        EXPECT_NE(text.indexOf((std::string("<IMETHODRESPONSE NAME=\"") + name + "\">").c_str()),
                  String::npos);
        const CIMXMLResponse back = CIMXMLResponse::parse(text);
        EXPECT_EQ(back.errorCode, CIMException::NOT_SUPPORTED);
        // Reading the answer has to recognise the name as well, and not refuse it as an unknown
        // operation.
        EXPECT_EQ(back.operation, CIMXMLRequest::UNSUPPORTED_INTRINSIC);
    }
    try
    {
        // A name outside the known group fails during parsing already, so there is no request from
        // which an ordinary CIM response could be built.
        CIMXMLRequest::parse(
            String(edited(ei, "NAME=\"EnumerateInstances\"", "NAME=\"FormatDisk\"")));
        FAIL() << "accepted";
    }
    catch (const CIMXMLException& e)
    {
        EXPECT_EQ(e.getKind(), CIMXMLException::UNSUPPORTED_OPERATION);
        EXPECT_EQ(e.getHTTPStatus(), 501);
        EXPECT_STREQ(e.getCIMErrorHeader(), "unsupported-operation");
    }
}

// What an export request must name, and the CIMError header and status each
// refusal carries to the listener's answer.
TEST(CIMXML, ExportRequestsNameVersionsAndAClassTheListenerSpeaks)
{
    CIMXMLRequest good;
    good.operation = CIMXMLRequest::EXPORT_INDICATION;
    good.instance = CIMInstance("CIM_AlertIndication");
    const String ok = good.encode();
    // Begins as a null instance, which the decoder fills on success.
    CIMInstance got(CIMNULL);
    CIMXMLFault fault;
    // The unedited text has to pass first; otherwise the rows below could be refused for a reason
    // they do not name.
    ASSERT_TRUE(decodeExportIndication(ok.toStdString(), "ExportIndication", got, fault))
        << fault.text;
    EXPECT_EQ(got.getClassName(), "CIM_AlertIndication");

    struct Case
    {
        std::string body;
        int status;
        const char* cimError;
        const char* why;
    };
    // Each row makes a single change to the accepted text, so the refusal can be put down to it.
    // Versions and operations the listener does not serve give 501; missing or malformed content
    // gives 400. The MULTIEXPREQ row takes two edits because the opening and closing tags must
    // still match, or it would be refused as not well-formed.
    const Case cases[] = {
        {edited(ok, "DTDVERSION=\"2.0\"", "DTDVERSION=\"3.0\""), 501, "unsupported-dtd-version",
         "the listener does not support the DTD version: 501, as a server answers"},
        {edited(ok, "DTDVERSION=\"2.0\"", "DTDVERSION=\"2.x\""), 501, "unsupported-dtd-version",
         "a DTD version that is no version is none the listener supports"},
        {edited(ok, " DTDVERSION=\"2.0\"", ""), 400, "request-not-valid",
         "no DTD version: the attribute is required"},
        {edited(ok, "PROTOCOLVERSION=\"1.0\"", "PROTOCOLVERSION=\"2.0\""), 501,
         "unsupported-protocol-version",
         "the listener does not support the protocol version: 501 Not Implemented"},
        {edited(ok, "PROTOCOLVERSION=\"1.0\"", "PROTOCOLVERSION=\"\""), 400, "request-not-valid",
         "an empty protocol version"},
        {edited(ok, "CLASSNAME=\"CIM_AlertIndication\"", "CLASSNAME=\"1Alert\""), 400,
         "request-not-valid", "a class name starting with a digit"},
        {edited(ok, "CLASSNAME=\"CIM_AlertIndication\"", "CLASSNAME=\"CIM Alert\""), 400,
         "request-not-valid", "a class name with a space"},
        {edited(ok, "CLASSNAME=\"CIM_AlertIndication\"", "CLASSNAME=\"\""), 400,
         "request-not-valid", "an empty class name"},
        {edited(ok, "CIMVERSION=\"2.0\"", "CIMVERSION=\"3.0\""), 501, "unsupported-cim-version",
         "a CIM version not 2.x"},
        {edited(String(edited(ok, "<SIMPLEEXPREQ>", "<MULTIEXPREQ>")), "</SIMPLEEXPREQ>",
                "</MULTIEXPREQ>"),
         501, "multiple-requests-unsupported", "several requests in one"},
        {edited(ok, "EXPMETHODCALL NAME=\"ExportIndication\"", "EXPMETHODCALL NAME=\"Other\""), 501,
         "unsupported-operation", "another export method"},
        {ok.toStdString().substr(0, 120), 400, "request-not-well-formed", "truncated"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMXMLFault f;
        CIMInstance ind(CIMNULL);
        // A refusal comes back as false with the fault filled in; no exception is expected here.
        EXPECT_FALSE(decodeExportIndication(c.body, "ExportIndication", ind, f));
        EXPECT_EQ(f.status, c.status) << f.text;
        EXPECT_EQ(f.cimError, c.cimError) << f.text;
    }
}

// The decoder reads under the DOM parser's rules: a byte order mark and a
// UTF-16 declaration on a UTF-8 text are taken as UTF-8; a text declaring
// entities, or referring to one it does not declare, is refused.
TEST(CIMXML, RequestsAreReadUnderTheParsersSafetyRules)
{
    const String gi = fixture("GetInstance.xml");
    struct Case
    {
        std::string text;
        bool accepted;
        const char* why;
    };
    // Starts at the root element and so drops the XML declaration, which lets a row put its own
    // declaration and DOCTYPE in front. The space in "<CIM " makes the search find the root tag
    // with its attributes.
    const std::string body = gi.toStdString().substr(gi.indexOf("<CIM "));
    // The NUL is appended as a one-character std::string, because a literal "\0" would count as
    // empty and add nothing.
    const Case cases[] = {
        {"\xEF\xBB\xBF" + gi.toStdString(), true, "UTF-8 byte order mark"},
        {edited(gi, "encoding=\"utf-8\"", "encoding=\"UTF-16\""), true,
         "UTF-16 declared, UTF-8 sent"},
        {"<?xml version=\"1.0\"?><!DOCTYPE CIM [<!ENTITY e \"x\">]>" + body, false,
         "entity declared"},
        {edited(gi, "<KEYVALUE VALUETYPE=\"string\">x<", "<KEYVALUE VALUETYPE=\"string\">&e;<"),
         false, "undeclared entity"},
        {"<?xml version=\"1.0\"?><!DOCTYPE CIM SYSTEM \"http://example.invalid/cim.dtd\">" + body,
         true, "an external DTD is not fetched"},
        {gi.toStdString() + "<CIM/>", false, "a second document element"},
        {gi.toStdString() + std::string(1, '\0'), true,
         "a NUL byte after the document ends the text (C clients send one)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            const CIMXMLRequest r = CIMXMLRequest::parse(String(c.text));
            EXPECT_TRUE(c.accepted);
            // Being accepted is not enough: the request must still carry the key it had before the
            // edit.
            EXPECT_EQ(r.instanceName.getKeyValue("Name"), CIMValue("x"));
        }
        catch (const CIMXMLException& e)
        {
            EXPECT_FALSE(c.accepted) << e.getMessage();
            // The refused rows are faults of the XML itself, so NOT_VALID would be the wrong
            // answer even though the request is turned down.
            EXPECT_EQ(e.getKind(), CIMXMLException::NOT_WELL_FORMED) << e.getMessage();
        }
    }
}

// Each flavor attribute of a qualifier and of a qualifier declaration in
// every value it can take: absent, true and false in any letter case and
// with blanks. OVERRIDABLE and TOSUBCLASS default to true, TRANSLATABLE to
// false.
TEST(CIMXML, QualifierFlavorsAreReadFromEachValueOfTheirAttributes)
{
    using F = CIMFlavor;
    const struct
    {
        const char* attributes;
        // The flavors that must be set; those not listed must be absent, so a flavor set by
        // mistake fails too.
        std::vector<F::Flavor> flavors;
        const char* why;
    } cases[] = {
        {"", {}, "all three absent: the defaults"},
        {" OVERRIDABLE=\"true\"", {}, "overridable, as by default"},
        {" OVERRIDABLE=\"false\"", {F::DISABLEOVERRIDE}, "not overridable"},
        {" OVERRIDABLE=\" FALSE \"", {F::DISABLEOVERRIDE}, "not overridable, case and blanks"},
        {" TOSUBCLASS=\"true\"", {}, "to subclasses, as by default"},
        {" TOSUBCLASS=\"TRUE\"", {}, "to subclasses, capitals"},
        {" TOSUBCLASS=\"false\"", {F::RESTRICTED}, "restricted"},
        {" TOSUBCLASS=\"False\"", {F::RESTRICTED}, "restricted, mixed case"},
        {" TRANSLATABLE=\"true\"", {F::TRANSLATE}, "translatable"},
        {" TRANSLATABLE=\"false\"", {}, "not translatable, as by default"},
        {" OVERRIDABLE=\"false\" TOSUBCLASS=\"false\" TRANSLATABLE=\"true\"",
         {F::DISABLEOVERRIDE, F::RESTRICTED, F::TRANSLATE},
         "all three set"},
    };
    // ENABLEOVERRIDE and TOSUBCLASS appear in no row, so they must read as not set even where the
    // attribute spells out "true": the default is expressed by the absence of its opposite.
    const F::Flavor all[] = {F::ENABLEOVERRIDE, F::DISABLEOVERRIDE, F::RESTRICTED, F::TOSUBCLASS,
                             F::TRANSLATE};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Generic in q because it is used for a qualifier on a class and for a qualifier
        // declaration, two unrelated types that both have hasFlavor.
        const auto expectFlavors = [&](const auto& q)
        {
            for (const F::Flavor f : all)
            {
                SCOPED_TRACE(F(f).toString().toStdString());
                const bool wanted =
                    std::find(c.flavors.begin(), c.flavors.end(), f) != c.flavors.end();
                EXPECT_EQ(q.hasFlavor(f), wanted);
            }
        };
        const CIMClass cls = CIMXML::parseClass(
            String(std::string("<CLASS NAME=\"X\"><QUALIFIER NAME=\"Q\" TYPE=\"boolean\"") +
                   c.attributes + "><VALUE>TRUE</VALUE></QUALIFIER></CLASS>"));
        expectFlavors(cls.getQualifier("Q"));
        // The declaration has its own element name and its own reader, so the attributes are run
        // through it separately.
        const CIMQualifierType qt = CIMXML::parseQualifierType(
            String(std::string("<QUALIFIER.DECLARATION NAME=\"Q\" TYPE=\"boolean\"") +
                   c.attributes + "><SCOPE CLASS=\"true\"/></QUALIFIER.DECLARATION>"));
        expectFlavors(qt);
    }
}

// A numeric key value without a TYPE in each spelling of its type: a point
// or an exponent in either case makes a real, a sign a signed integer, a
// hexadecimal integer stays an integer whatever letters its digits use.
TEST(CIMXML, NumericKeyValuesAreReadInEverySpellingOfTheirType)
{
    const String gi = fixture("GetInstance.xml");
    // 0x1E is the row to watch: its E is a digit, not an exponent, so it must give the integer 16
    // + 14 = 30 and not a real. 1000.0 and 1000 have the same size but differ in type because of
    // the point.
    const struct
    {
        const char* text;
        CIMValue expected;
    } cases[] = {
        {"1e3", CIMValue(Real64(1000))},    {"1E3", CIMValue(Real64(1000))},
        {"1.0E+3", CIMValue(Real64(1000))}, {"1000.0", CIMValue(Real64(1000))},
        {"-1e3", CIMValue(Real64(-1000))},  {"-0.25", CIMValue(Real64(-0.25))},
        {"1000", CIMValue(UInt64(1000))},   {"-5", CIMValue(Int64(-5))},
        {"0x1E", CIMValue(UInt64(30))},     {"0X1E", CIMValue(UInt64(30))},
        {"-0x1e", CIMValue(Int64(-30))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const CIMXMLRequest r = CIMXMLRequest::parse(
            String(edited(gi, "VALUETYPE=\"numeric\">5<",
                          (std::string("VALUETYPE=\"numeric\">") + c.text + "<").c_str())));
        EXPECT_EQ(r.instanceName.getKeyValue("Num"), c.expected);
        // Equality distinguishes types already; this extra check makes a failure show which type
        // was read.
        EXPECT_EQ(r.instanceName.getKeyValue("Num").getType(), c.expected.getType());
    }
}

// Each level of embedding escapes the levels inside it again: an embedded
// object whose text would pass its bound makes the encoding an error instead
// of a text many times the instance's size; below it, the text reads back.
TEST(CIMXMLEncoding, EmbeddedTextsAreBoundedAcrossTheirLevels)
{
    // Builds from the inside out: levels counts the instances, so 1 gives the plain inner one and
    // 4 gives three embeddings around it.
    auto nested = [](int levels, const std::string& text)
    {
        CIMInstance inst("Orvane_Level");
        inst.setProperty("Text", CIMValue(String(text)));
        for (int i = 1; i < levels; ++i)
        {
            CIMInstance outer("Orvane_Level");
            outer.setProperty("Inner", CIMValue(inst));
            inst = outer;
        }
        return inst;
    };
    // About one million < characters. The first escape makes 4 bytes of each (&lt;) and every
    // later one adds 4 more (&amp;lt; is 8), so n levels need about 4n MiB. The bound of 33554432
    // bytes, 32 MiB, is reached at the eighth of the 16 levels.
    const std::string angles(1 << 20, '<');  // each level multiplies its escapes
    const auto started = testsupport::threadCpu();
    try
    {
        (void)CIMXML::encodeInstance(nested(16, angles));
        ADD_FAILURE() << "encoded";
    }
    catch (const CIMException& e)
    {
        // Passing the bound is reported as an ordinary CIM error that callers can answer with, not
        // as a failed allocation.
        EXPECT_EQ(e.getErrNo(), CIMException::FAILED);
        EXPECT_NE(std::string(e.getMessage()).find("more than 33554432 bytes"), std::string::npos)
            << e.getMessage();
    }
    // The limit is generous; it is there to catch an encoder that does the work of the deeper
    // levels over and over before it notices the bound.
    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(20));
    const String small = CIMXML::encodeInstance(nested(4, "a <b> & c"));
    // Four instances mean four escapes of the innermost text: the first turns < into &lt; and the
    // other three each add one amp; to it.
    EXPECT_NE(small.indexOf("&amp;amp;amp;lt;b&amp;amp;amp;gt;"), String::npos) << small;
}

// Every array type goes through the instance codec and comes back with the
// same elements in the same order, and an empty array of each type keeps its
// type, so that no type is sent empty or read as another (the scalars are in
// InstanceOfEveryTypeRoundTrips).
TEST(CIMXML, EveryArrayTypeRoundTrips)
{
    CIMInstance inner("TOVIK_Process");
    inner.setProperty("Name", CIMValue("p <1>"));
    CIMObjectPath ref("CIM_IndicationFilter", "root/cimv2");
    ref.setKeyValue("Name", CIMValue("f&1"));
    CIMClass cls("Orvane_Embedded");
    cls.addProperty(CIMProperty("P", CIMDataType(CIMDataType::UINT8)));
    const struct
    {
        const char* name;
        CIMValue array;  // two elements at least, extremes where the type has them
        // Kept apart from the filled array because an empty one has no elements from which a
        // reader could tell the type.
        CIMValue empty;
    } cases[] = {
        {"BA", CIMValue(BoolArray{true, false, true}), CIMValue(BoolArray{})},
        {"U8A", CIMValue(UInt8Array{0, 255}), CIMValue(UInt8Array{})},
        {"S8A", CIMValue(Int8Array{-128, 127}), CIMValue(Int8Array{})},
        {"U16A", CIMValue(UInt16Array{0, 65535}), CIMValue(UInt16Array{})},
        {"S16A", CIMValue(Int16Array{-32768, 32767}), CIMValue(Int16Array{})},
        {"U32A", CIMValue(UInt32Array{0, 4294967295u}), CIMValue(UInt32Array{})},
        {"S32A", CIMValue(Int32Array{-2147483647 - 1, 2147483647}), CIMValue(Int32Array{})},
        {"U64A", CIMValue(UInt64Array{0, 18446744073709551615ull}), CIMValue(UInt64Array{})},
        {"S64A", CIMValue(Int64Array{-9223372036854775807ll - 1, 9223372036854775807ll}),
         CIMValue(Int64Array{})},
        {"R32A", CIMValue(Real32Array{-1.5f, 3.40282e38f}), CIMValue(Real32Array{})},
        {"R64A", CIMValue(Real64Array{-2.718281828459045, 1e-300}), CIMValue(Real64Array{})},
        {"C16A", CIMValue(Char16Array{Char16('a'), Char16(UInt16(0x263A)), Char16('<')}),
         CIMValue(Char16Array{})},
        {"SA", CIMValue(StringArray{"x", "", "<&>\"'"}), CIMValue(StringArray{})},
        {"DTA",
         CIMValue(CIMDateTimeArray{CIMDateTime("20261215032544.123456-300"),
                                   CIMDateTime::interval(1, 2, 3, 4, 5)}),
         CIMValue(CIMDateTimeArray{})},
        {"RefA", CIMValue(CIMObjectPathArray{ref, CIMObjectPath("CIM_Other", "root/cimv2")}),
         CIMValue(CIMObjectPathArray{})},
        {"InstA", CIMValue(CIMInstanceArray{inner, CIMInstance("TOVIK_Empty")}),
         CIMValue(CIMInstanceArray{})},
        {"ClsA", CIMValue(CIMClassArray{cls, CIMClass("Orvane_Bare")}), CIMValue(CIMClassArray{})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CIMInstance inst("Orvane_Arrays");
        inst.setProperty("A", c.array).setProperty("E", c.empty);
        const CIMInstance back = CIMXML::parseInstance(CIMXML::encodeInstance(inst));
        // Both properties must be present before they are fetched by name below.
        ASSERT_EQ(back.getPropertyCount(), 2u);
        const CIMValue a = back.getProperty("A").getValue();
        EXPECT_EQ(a, c.array) << CIMXML::encodeInstance(inst);
        EXPECT_EQ(a.getType(), c.array.getType());
        // Guards against a reader that returns the elements as a scalar.
        EXPECT_TRUE(a.isArray());
        EXPECT_EQ(a.getArraySize(), c.array.getArraySize());
        const CIMValue e = back.getProperty("E").getValue();
        // An empty array may come back as a null value. When it does not, it must have the right
        // type and no elements.
        if (!e.isNull())
        {
            EXPECT_EQ(e.getType(), c.empty.getType());
            EXPECT_EQ(e.getArraySize(), 0u);
        }
        // Holds in both cases: even if the value came back as null, the property must still
        // declare the array type it was sent with.
        EXPECT_EQ(back.getProperty("E").getDataType(), inst.getProperty("E").getDataType());
    }
}

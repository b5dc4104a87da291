// The object manager's answer to CIM-XML requests it cannot serve, through
// the dispatcher on the real engine: a CIM error inside a CIM-XML response
// where DSP0200 asks for one (clients fall back on CIM_ERR_NOT_SUPPORTED),
// an HTTP fault with its CIMError header where the request itself is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cimom/CIMOMEngine.h"
#include "cimom/server/CIMOperationDispatcher.h"
#include "support/TestPaths.h"
#include "wbem/CIMXML.h"
#include "wbem/MOF.h"

using namespace wbem;

namespace
{

// Reads the whole recorded request as it stands on disk. A file that cannot be opened gives an
// empty string and no error here; the failure then shows in replaced(), whose search finds
// nothing.
std::string wbemcliRequest(const char* name)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/wbemcli/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Changes the first occurrence only: in "a=1 a=1", replacing "a=1" by "b" gives "b a=1". Text that
// is not found fails the test and s comes back unchanged, so a fixture that has drifted is
// reported instead of being sent as if it had been altered.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const std::size_t at = s.find(from);
    // EXPECT and not ASSERT, because a fatal gtest assertion returns void and cannot stand in a
    // function with a result. The next line must therefore handle npos itself, as replace() would
    // throw out_of_range on it.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// What the dispatcher answered: a fault or the written response.
struct Collected : CIMXMLServer::Answer
{
    // write() carries no status, so an answer that only writes keeps this 200; fault() and abort()
    // overwrite it.
    int status = 200;
    std::string cimError;
    std::string body;
    void fault(int s, const std::string& e, const std::string& text) override
    {
        status = s;
        cimError = e;
        body = text;
    }
    // Appends, so an answer written in several pieces ends up whole in body.
    void write(std::string_view xml) override { body.append(xml); }
    // Nothing has left this object yet, so the text so far can be dropped and true returned;
    // without the clear, a second answer would stand behind the half-written first one.
    bool restart() override
    {
        body.clear();
        return true;
    }
    // -1 matches no status the tests expect, so an aborted answer fails the status check.
    void abort(CIMException::ErrNoType, const std::string&) override { status = -1; }
};

}  // namespace

// Each case is what the standard's text asks of a server, quoted in "why":
// a CIM error inside a CIM-XML response (status 200 and its code), or an
// HTTP fault with its CIMError header.
TEST(CIMXMLDispatch, RequestsNotServedGetTheAnswerDSP0200Names)
{
    CIMOMEngineRef engine(new CIMOMEngine(CIMOMEngine::Options()));
    // These are the only namespaces the test makes: root/cimv2 for the requests built on recorded
    // bodies, kovo for the method calls. The names root/typo, root/nosuch and root/other used
    // below must stay uncreated, and the count at the end of the test relies on there being two.
    engine->createNameSpace("root/cimv2");
    engine->createNameSpace("kovo");
    CIMClass calculator{CIMName("Test_Calculator")};
    CIMProperty id("Id", CIMDataType(CIMDataType::STRING));
    // Id must be a key, since the method call cases tell instances apart by it. The class declares
    // no method, which is why a call whose header and body agree ends in METHOD_NOT_FOUND.
    id.setKey(true);
    calculator.addProperty(id);
    engine->createClass("kovo", calculator);
    const CIMXMLServer::Dispatcher dispatch = makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine));
    const std::string ei = wbemcliRequest("EnumerateInstances.xml");
    const std::string ecn = wbemcliRequest("EnumerateClassNames.xml");
    const std::string ci = wbemcliRequest("CreateInstance.xml");
    const std::string im = wbemcliRequest("InvokeMethod.xml");
    auto encoded = [](CIMXMLRequest r) { return r.encode().toStdString(); };
    // The class and the namespace header are both well-formed, so the missing namespace is the one
    // thing left to object to. The same holds for setQualifier below.
    CIMXMLRequest createClass;
    createClass.operation = CIMXMLRequest::CREATE_CLASS;
    createClass.nameSpace = "root/typo";
    createClass.cimClass = CIMClass(CIMName("Test_New"));
    CIMXMLRequest setQualifier;
    setQualifier.operation = CIMXMLRequest::SET_QUALIFIER;
    setQualifier.nameSpace = "root/typo";
    setQualifier.qualifierType = CIMQualifierType("Abstract");
    setQualifier.qualifierType.setDataType(CIMDataType(CIMDataType::BOOLEAN));
    // One body serves three cases that differ only in the CIMObject header: key "b" against the
    // body's "a", no key at all, and the right key with the names in lower case. Only the last may
    // get past the header comparison.
    CIMXMLRequest instanceCall;
    instanceCall.operation = CIMXMLRequest::INVOKE_METHOD;
    instanceCall.nameSpace = "kovo";
    instanceCall.methodName = "Add";
    instanceCall.objectPath = CIMObjectPath("Test_Calculator", "kovo");
    instanceCall.objectPath.setKeyValue("Id", CIMValue(String("a")));
    struct Case
    {
        // Sent as the CIMMethod header and, for some answers, also the name expected back in the
        // response.
        std::string method;
        std::string object;  // the CIMObject header
        std::string body;
        int status;
        const char* cimError;  // "" for a CIM-XML answer
        // Compared only when a 200 is expected and received; the rows that expect a fault put
        // SUCCESS here as a filler.
        CIMException::ErrNoType code;
        const char* why;
    };
    // Each row departs from a good request in one respect. Where the method in the body is
    // changed, the CIMMethod header is changed with it, and the nosuch row renames the namespace
    // in both places; otherwise the answer would be header-mismatch and not the one under test.
    // The rows about header-mismatch do the opposite and leave the body alone.
    const Case cases[] = {
        {"Associators", "root/cimv2",
         replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"Associators\""), 200, "",
         CIMException::NOT_SUPPORTED, "an intrinsic method not served"},
        {"OpenEnumerateInstances", "root/cimv2",
         replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"OpenEnumerateInstances\""), 200, "",
         CIMException::NOT_SUPPORTED, "a pull operation"},
        {"Associators", "root/nosuch",
         replaced(replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"Associators\""),
                  "NAME=\"cimv2\"", "NAME=\"nosuch\""),
         200, "", CIMException::INVALID_NAMESPACE,
         "the target namespace does not exist: CIM_ERR_INVALID_NAMESPACE before the method is "
         "looked at"},
        {"FormatDisk", "root/cimv2",
         replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"FormatDisk\""), 501,
         "unsupported-operation", CIMException::SUCCESS, "no intrinsic method at all"},
        {"EnumerateInstances", "root/cimv2",
         replaced(ei, "CIMVERSION=\"2.0\"", "CIMVERSION=\"3.0\""), 501, "unsupported-cim-version",
         CIMException::SUCCESS, "a CIM version not spoken"},
        {"EnumerateInstances", "root/cimv2",
         replaced(ei, "DTDVERSION=\"2.0\"", "DTDVERSION=\"3.0\""), 501, "unsupported-dtd-version",
         CIMException::SUCCESS,
         "the server does not support the DTD version of the request: 501 Not Implemented, "
         "CIMError unsupported-dtd-version"},
        {"EnumerateInstances", "root/cimv2",
         replaced(ei, "PROTOCOLVERSION=\"1.0\"", "PROTOCOLVERSION=\"2.0\""), 501,
         "unsupported-protocol-version", CIMException::SUCCESS,
         "the server does not support the protocol version of the message: 501 Not "
         "Implemented, CIMError unsupported-protocol-version"},
        {"EnumerateInstances", "root/cimv2", ei.substr(0, ei.size() / 2), 400,
         "request-not-well-formed", CIMException::SUCCESS, "a truncated body"},
        {"EnumerateInstances", "", ei, 400, "header-mismatch", CIMException::SUCCESS,
         "the CIMObject header is not present: 400 Bad Request, CIMError header-mismatch"},
        {"EnumerateInstances", "root/other", ei, 400, "header-mismatch", CIMException::SUCCESS,
         "the CIMObject header does not name the target namespace"},
        {"EnumerateClassNames", "root/cimv2",
         replaced(ecn, "<IPARAMVALUE NAME=\"DeepInheritance\">",
                  "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"\"/></IPARAMVALUE>"
                  "<IPARAMVALUE NAME=\"DeepInheritance\">"),
         400, "request-not-valid", CIMException::SUCCESS,
         "a class name is a CIM name, never empty: the request is not valid"},
        {"EnumerateClassNames", "root/cimv2",
         replaced(ecn, "<IPARAMVALUE NAME=\"DeepInheritance\">",
                  "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME/></IPARAMVALUE>"
                  "<IPARAMVALUE NAME=\"DeepInheritance\">"),
         400, "request-not-valid", CIMException::SUCCESS,
         "CLASSNAME without its required NAME attribute"},
        {"EnumerateClassNames", "root/cimv2",
         replaced(ecn, "<IPARAMVALUE NAME=\"DeepInheritance\">",
                  "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\" \"/></IPARAMVALUE>"
                  "<IPARAMVALUE NAME=\"DeepInheritance\">"),
         400, "request-not-valid", CIMException::SUCCESS, "a blank class name"},
        {"CreateInstance", "root/cimv2", replaced(ci, "CLASSNAME=\"CIM_Foo\"", "CLASSNAME=\"\""),
         400, "request-not-valid", CIMException::SUCCESS, "an instance of no class"},
        {"CreateClass", "root/typo", encoded(createClass), 200, "", CIMException::INVALID_NAMESPACE,
         "CreateClass: CIM_ERR_INVALID_NAMESPACE when the target namespace does not exist"},
        {"SetQualifier", "root/typo", encoded(setQualifier), 200, "",
         CIMException::INVALID_NAMESPACE,
         "SetQualifier: CIM_ERR_INVALID_NAMESPACE when the target namespace does not exist"},
        {"goOutToLunch", "kovo:Orvane_KovoSMSInterface", im, 200, "", CIMException::INVALID_CLASS,
         "a class path that matches (the class does not exist)"},
        {"Add", "kovo:Test_Calculator.Id=\"b\"", encoded(instanceCall), 400, "header-mismatch",
         CIMException::SUCCESS, "the keys of the instance in CIMObject differ from the body's"},
        {"Add", "kovo:Test_Calculator", encoded(instanceCall), 400, "header-mismatch",
         CIMException::SUCCESS, "CIMObject names the class where the body names an instance"},
        {"Add", "kovo:test_calculator.id=\"a\"", encoded(instanceCall), 200, "",
         CIMException::METHOD_NOT_FOUND, "the same instance, names in another case"},
    };
    // The engine and the dispatcher are shared by all cases, while the call and the collected
    // answer are new each time, so no status or text carries over.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMXMLServer::Call call;
        call.body = c.body;
        call.cimMethod = c.method;
        call.cimObject = c.object;
        Collected a;
        dispatch(call, a);
        // The body is printed on failure because it holds the fault text or the response,
        // whichever came.
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.cimError, c.cimError) << a.body;
        // A fault has no CIM-XML response to parse. The second half of the condition covers a case
        // that expected 200 and got a fault: the status check has already reported it, and parsing
        // the fault text would only add noise or throw.
        if (c.status != 200 || a.status != 200) continue;
        const CIMXMLResponse rsp = CIMXMLResponse::parse(String(a.body));
        // Even the rows with status 200 are refusals, so a successful response is wrong in this
        // table whatever its code.
        EXPECT_TRUE(rsp.isError);
        EXPECT_EQ(rsp.errorCode, c.code) << rsp.errorDescription;
        // Only for these two operations is the method name compared, which shows that the response
        // names the method the client asked for, served or not.
        if (rsp.operation == CIMXMLRequest::INVOKE_METHOD ||
            rsp.operation == CIMXMLRequest::UNSUPPORTED_INTRINSIC)
        {
            EXPECT_EQ(rsp.methodName, c.method);
        }
    }
    // Guards against a refused request leaving something behind: CreateClass and SetQualifier on
    // root/typo must not bring that namespace into being on the way to their error.
    EXPECT_EQ(engine->enumNameSpaces().size(), 2U) << "no request made a namespace";
    engine->shutdown();
}

// A property declared EmbeddedObject holds an object (a class or an
// instance) and is written EmbeddedObject="object" whatever it holds; one
// declared EmbeddedInstance is written EmbeddedObject="instance". What a
// client stored is echoed with the attribute its class declares.
TEST(CIMXMLDispatch, EmbeddedPropertiesAreEchoedAsTheirClassDeclaresThem)
{
    CIMOMEngineRef engine(new CIMOMEngine(CIMOMEngine::Options()));
    engine->createNameSpace("root/cimv2");
    // The qualifier types stand before the classes that use them, and Test_Inner before the class
    // that names it. Test_Holder has one property for each form to be checked: a single object, an
    // array of objects and a single instance.
    MOF::storeMOF(
        "Qualifier Key : boolean = false, Scope(property);\n"
        "Qualifier EmbeddedObject : boolean = false, Scope(property);\n"
        "Qualifier EmbeddedInstance : string = null, Scope(property);\n"
        "class Test_Inner { string Name; };\n"
        "class Test_Holder { [Key] string Id; [EmbeddedObject] string Obj;\n"
        "  [EmbeddedObject] string Objs[]; [EmbeddedInstance(\"Test_Inner\")] string Inst; };\n",
        CIMOMHandleIFCRef(engine), "root/cimv2");
    const CIMXMLServer::Dispatcher dispatch = makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine));
    // Takes the method header from the same request as the body, so the two cannot disagree.
    // Status 200 alone does not mean success, because a CIM error also travels in a 200 response;
    // callers have to look into the returned text.
    auto run = [&](const CIMXMLRequest& r)
    {
        CIMXMLServer::Call call;
        call.body = r.encode().toStdString();
        call.cimMethod = r.operationName().toStdString();
        call.cimObject = "root/cimv2";
        Collected a;
        dispatch(call, a);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body;
    };
    CIMInstance inner{CIMName("Test_Inner")};
    inner.setProperty("Name", CIMValue(String("in")));
    CIMXMLRequest create;
    create.operation = CIMXMLRequest::CREATE_INSTANCE;
    create.nameSpace = "root/cimv2";
    create.instance = CIMInstance(CIMName("Test_Holder"));
    create.instance.setProperty("Id", CIMValue(String("h1")));
    // Obj and Inst are given the very same value, so the value cannot tell which attribute to
    // write. The different attributes expected below can only come from the qualifiers on the
    // class.
    create.instance.setProperty("Obj", CIMValue(inner));
    create.instance.setProperty("Objs", CIMValue(CIMInstanceArray{inner, inner}));
    create.instance.setProperty("Inst", CIMValue(inner));
    const std::string created = run(create);
    // A CIM error would have passed the status check in run(), so it is looked for in the text.
    EXPECT_EQ(created.find("<ERROR"), std::string::npos) << created;

    CIMXMLRequest get;
    get.operation = CIMXMLRequest::GET_INSTANCE;
    get.nameSpace = "root/cimv2";
    get.instanceName = CIMObjectPath("Test_Holder", "root/cimv2");
    // Must be the Id stored above, as it is the key of Test_Holder.
    get.instanceName.setKeyValue("Id", CIMValue(String("h1")));
    const std::string got = run(get);
    // The searched text stops before the end of the tag, so further attributes may follow, but the
    // order of NAME, TYPE and EmbeddedObject is fixed by it.
    EXPECT_NE(got.find("<PROPERTY NAME=\"Obj\" TYPE=\"string\" EmbeddedObject=\"object\""),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("<PROPERTY.ARRAY NAME=\"Objs\" TYPE=\"string\" EmbeddedObject=\"object\""),
              std::string::npos)
        << got;
    // Holds the same kind of instance as Obj, yet must say "instance" here.
    EXPECT_NE(got.find("<PROPERTY NAME=\"Inst\" TYPE=\"string\" EmbeddedObject=\"instance\""),
              std::string::npos)
        << got;
    // A client reads the object back as the instance it stored.
    const CIMXMLResponse rsp = CIMXMLResponse::parse(String(got));
    CIMInstance back;
    // Reading into a CIMInstance checks that the embedded text was parsed back into an object and
    // did not stay a string.
    rsp.instance.getPropertyValue("Obj").get(back);
    EXPECT_EQ(back.getPropertyValue("Name"), CIMValue(String("in")));
    CIMInstanceArray backs;
    rsp.instance.getPropertyValue("Objs").get(backs);
    EXPECT_EQ(backs.size(), 2U);

    // The class declaration carries no value for Obj, so here the attribute has to be derived from
    // the qualifier alone.
    CIMXMLRequest getClass;
    getClass.operation = CIMXMLRequest::GET_CLASS;
    getClass.nameSpace = "root/cimv2";
    getClass.className = "Test_Holder";
    const std::string cls = run(getClass);
    EXPECT_NE(cls.find("<PROPERTY NAME=\"Obj\" TYPE=\"string\" EmbeddedObject=\"object\""),
              std::string::npos)
        << cls;
    engine->shutdown();
}

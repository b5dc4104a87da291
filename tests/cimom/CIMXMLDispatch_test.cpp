// The object manager's answer to CIM-XML requests it cannot serve, through
// the dispatcher on the real engine: a CIM error inside a CIM-XML response
// where DSP0200 asks for one (clients fall back on CIM_ERR_NOT_SUPPORTED),
// an HTTP fault with its CIMError header where the request itself is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cimom/CIMOMEngine.h"
#include "cimom/server/CIMOperationDispatcher.h"
#include "wbem/CIMXML.h"

using namespace wbem;

namespace
{

std::string wbemcliRequest(const char* name)
{
    std::ifstream in(std::string(WEXCM_FIXTURE_DIR) + "/wbemcli/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// What the dispatcher answered: a fault or the written response.
struct Collected : CIMXMLServer::Answer
{
    int status = 200;
    std::string cimError;
    std::string body;
    void fault(int s, const std::string& e, const std::string& text) override
    {
        status = s;
        cimError = e;
        body = text;
    }
    void write(std::string_view xml) override { body.append(xml); }
    bool restart() override
    {
        body.clear();
        return true;
    }
    void abort(CIMException::ErrNoType, const std::string&) override { status = -1; }
};

}  // namespace

TEST(CIMXMLDispatch, RequestsNotServedGetTheAnswerDSP0200Names)
{
    CIMOMEngineRef engine(new CIMOMEngine(CIMOMEngine::Options()));
    const CIMXMLServer::Dispatcher dispatch = makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine));
    const std::string ei = wbemcliRequest("EnumerateInstances.xml");
    struct Case
    {
        std::string method;
        std::string body;
        int status;
        const char* cimError;  // "" for a CIM-XML answer
        const char* why;
    };
    const Case cases[] = {
        {"Associators", replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"Associators\""), 200,
         "", "an intrinsic method not served"},
        {"OpenEnumerateInstances",
         replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"OpenEnumerateInstances\""), 200, "",
         "a pull operation"},
        {"FormatDisk", replaced(ei, "NAME=\"EnumerateInstances\"", "NAME=\"FormatDisk\""), 501,
         "unsupported-operation", "no intrinsic method at all"},
        {"EnumerateInstances", replaced(ei, "CIMVERSION=\"2.0\"", "CIMVERSION=\"3.0\""), 501,
         "unsupported-cim-version", "a CIM version not spoken"},
        {"EnumerateInstances", ei.substr(0, ei.size() / 2), 400, "request-not-well-formed",
         "a truncated body"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMXMLServer::Call call;
        call.body = c.body;
        call.cimMethod = c.method;
        Collected a;
        dispatch(call, a);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.cimError, c.cimError);
        if (c.status != 200) continue;
        const CIMXMLResponse rsp = CIMXMLResponse::parse(String(a.body));
        EXPECT_TRUE(rsp.isError);
        EXPECT_EQ(rsp.errorCode, CIMException::NOT_SUPPORTED);
        EXPECT_EQ(rsp.methodName, c.method);
    }
    engine->shutdown();
}

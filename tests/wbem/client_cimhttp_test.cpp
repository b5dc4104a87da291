// Which HTTP requests count as CIM operations or exports, and how faults
// and answers are framed.
#include <gtest/gtest.h>

#include "wbem/CIMException.h"
#include "wbem/CIMHTTPProtocol.h"

using namespace wbem;

namespace
{

HTTPRequest request(const std::string& method,
                    std::initializer_list<std::pair<std::string, std::string>> headers)
{
    HTTPRequest r;
    r.method = method;
    r.target = "/cimom";
    for (const auto& [k, v] : headers) r.headers.add(k, v);
    return r;
}

}  // namespace

TEST(CIMHTTPProtocol, OperationRequestsAreCheckedHeaderByHeader)
{
    // The mapping URI as DSP0200 writes it.
    const std::string man = "http://www.dmtf.org/cim/mapping/http/v1.0 ; ns=73";
    struct Case
    {
        HTTPRequest rq;
        int status;  // 0: accepted
        std::string cimError;
        const char* why;
    } cases[] = {
        {request("POST", {{"Content-Type", "application/xml; charset=\"utf-8\""},
                          {"CIMOperation", "MethodCall"},
                          {"CIMMethod", "GetClass"},
                          {"CIMObject", "root%2Fcimv2"}}),
         0, "", "plain POST"},
        {request(
             "POST",
             {{"Content-Type", "text/xml"}, {"cimoperation", "methodcall"}, {"CIMMethod", "X"}}),
         0, "", "header names and values without case, text/xml"},
        {request("M-POST", {{"Man", man},
                            {"Content-Type", "application/xml"},
                            {"73-CIMOperation", "MethodCall"},
                            {"73-CIMMethod", "EnumerateInstances"}}),
         0, "", "M-POST with its prefix"},
        {request("M-POST", {{"Content-Type", "application/xml"},
                            {"CIMOperation", "MethodCall"},
                            {"CIMMethod", "X"}}),
         400, "", "M-POST without Man"},
        {request("GET", {}), 405, "", "GET"},
        {request("POST", {{"Content-Type", "application/json"},
                          {"CIMOperation", "MethodCall"},
                          {"CIMMethod", "X"}}),
         415, "", "JSON"},
        {request("POST", {{"CIMOperation", "MethodCall"}, {"CIMMethod", "X"}}), 415, "",
         "no content type"},
        {request("POST", {{"Content-Type", "application/xml"},
                          {"CIMOperation", "MethodCall"},
                          {"CIMMethod", "X"},
                          {"CIMProtocolVersion", "2.0"}}),
         501, "unsupported-protocol-version", "protocol 2.0"},
        {request("POST", {{"Content-Type", "application/xml"},
                          {"CIMOperation", "MethodCall"},
                          {"CIMMethod", "X"},
                          {"CIMBatch", ""}}),
         501, "multiple-requests-unsupported", "batch"},
        {request("POST", {{"Content-Type", "application/xml"}, {"CIMMethod", "X"}}), 400,
         "header-mismatch", "no CIMOperation"},
        {request("POST", {{"Content-Type", "application/xml"},
                          {"CIMOperation", "MethodRequest"},
                          {"CIMMethod", "X"}}),
         400, "unsupported-operation",
         "CIMOperation with a value that is not MethodCall: 400 Bad Request, CIMError "
         "unsupported-operation"},
        {request("BREW", {}), 501, "",
         "a method HTTP does not define: 501, the server does not recognize it"},
        {request("POST", {{"Content-Type", "application/xml"}, {"CIMOperation", "MethodCall"}}),
         400, "header-mismatch", "no CIMMethod"},
        {request("M-POST", {{"Man", man},
                            {"Content-Type", "application/xml"},
                            {"CIMOperation", "MethodCall"},
                            {"CIMMethod", "X"}}),
         400, "header-mismatch", "M-POST headers without their prefix"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMHTTPCall call;
        HTTPResponse fault;
        bool ok = checkCIMHTTPRequest(c.rq, CIMHTTPKind::operation, call, fault);
        EXPECT_EQ(ok, c.status == 0);
        if (!ok)
        {
            EXPECT_EQ(fault.status, c.status);
            EXPECT_EQ(fault.headers.get(call.prefix + "CIMError"), c.cimError);
        }
    }
    CIMHTTPCall call;
    HTTPResponse fault;
    ASSERT_TRUE(checkCIMHTTPRequest(cases[2].rq, CIMHTTPKind::operation, call, fault));
    EXPECT_EQ(call.prefix, "73-");
    EXPECT_EQ(call.method, "EnumerateInstances");
    HTTPResponse answer = cimHTTPResponse("<CIM/>", CIMHTTPKind::operation, call.prefix);
    EXPECT_EQ(answer.headers.get("73-CIMOperation"), "MethodResponse");
    EXPECT_NE(answer.headers.find("Ext"), nullptr);
}

TEST(CIMHTTPProtocol, ExportsNeedTheirOwnHeaders)
{
    HTTPRequest rq =
        cimHTTPRequest("<CIM/>", CIMHTTPKind::exportRequest, "ExportIndication", "", "/software");
    CIMHTTPCall call;
    HTTPResponse fault;
    EXPECT_TRUE(checkCIMHTTPRequest(rq, CIMHTTPKind::exportRequest, call, fault));
    EXPECT_EQ(call.method, "ExportIndication");
    EXPECT_FALSE(checkCIMHTTPRequest(rq, CIMHTTPKind::operation, call, fault));
    EXPECT_EQ(fault.status, 400);
    rq.headers.set("CIMExportBatch", "");
    EXPECT_FALSE(checkCIMHTTPRequest(rq, CIMHTTPKind::exportRequest, call, fault));
    EXPECT_EQ(fault.status, 501);
}

TEST(CIMHTTPProtocol, BasicCredentialsAndResponseChecks)
{
    HTTPRequest rq = request("POST", {{"Authorization", "Basic " + base64Encode("admin:s3cret")}});
    HTTPResponse fault;
    EXPECT_TRUE(checkBasicCredentials(rq, "admin", "s3cret", fault));
    EXPECT_FALSE(checkBasicCredentials(rq, "admin", "s3cre", fault));
    EXPECT_EQ(fault.status, 401);
    EXPECT_EQ(fault.body.find("s3cret"), std::string::npos) << "a fault never echoes a password";
    EXPECT_NE(fault.headers.find("WWW-Authenticate"), nullptr);
    EXPECT_FALSE(checkBasicCredentials(request("POST", {}), "admin", "s3cret", fault));
    HTTPRequest empty = request("POST", {{"Authorization", "Basic " + base64Encode(":")}});
    EXPECT_FALSE(checkBasicCredentials(empty, "", "", fault)) << "an unset user never matches";

    HTTPResponse ok = cimHTTPResponse("<CIM/>", CIMHTTPKind::operation, "12-");
    EXPECT_NO_THROW(checkCIMHTTPResponse(ok, CIMHTTPKind::operation));
    EXPECT_THROW(checkCIMHTTPResponse(ok, CIMHTTPKind::exportRequest), HTTPException);
    try
    {
        checkCIMHTTPResponse(cimHTTPFault(400, "request-not-well-formed", "line 1: junk"),
                             CIMHTTPKind::operation);
        FAIL();
    }
    catch (const HTTPException& e)
    {
        EXPECT_EQ(e.getErrorCode(), 400);
        EXPECT_NE(std::string(e.what()).find("request-not-well-formed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("line 1: junk"), std::string::npos);
    }
    EXPECT_EQ(escapeCIMHeaderValue("root/cimv2 x%"), "root/cimv2%20x%25");
}

// A CIM error in the trailer of a streamed answer keeps its code when the
// code is one of the CIM errors, and is CIM_ERR_FAILED otherwise.
TEST(CIMHTTPProtocol, StatusTrailerOutsideTheErrorCodesIsFailed)
{
    const struct
    {
        const char* trailer;
        CIMException::ErrNoType code;
    } cases[] = {
        {"6", CIMException::NOT_FOUND},        {" 15 ", CIMException::INVALID_QUERY},
        {"1000", CIMException::FAILED},        {"2147483647", CIMException::FAILED},
        {"99999999999", CIMException::FAILED}, {"x", CIMException::FAILED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.trailer);
        HTTPResponse r = cimHTTPResponse("<CIM/>", CIMHTTPKind::operation, "12-");
        r.trailers.set(CIM_STATUS_CODE_TRAILER, c.trailer);
        r.trailers.set(CIM_STATUS_DESCRIPTION_TRAILER, "broke%20off");
        try
        {
            checkCIMHTTPResponse(r, CIMHTTPKind::operation);
            ADD_FAILURE() << "no error";
        }
        catch (const CIMException& e)
        {
            EXPECT_EQ(e.getErrNo(), c.code);
            EXPECT_NE(std::string(e.getMessage()).find("broke off"), std::string::npos);
        }
    }
}

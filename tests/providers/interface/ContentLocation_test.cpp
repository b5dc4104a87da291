// The content location of a package: the distribution point URL that the
// management point's reply gives, the request's escaping, and the client's
// addresses with their subnets.
#include "distribution/ContentLocation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "distribution/SoftwareDistribution.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "support/ThreadCpu.h"
#include "tovikcommon/KovoLibraryException.h"

namespace kovotest
{
namespace
{
using base::String;

// The tests feed location replies, request values and mock network interfaces to the content
// location functions and check the text or the exception that comes back. A reply is read record
// by record until one gives a usable URL; without one, or past the limits on record count and
// size, an SWDDownloadException is thrown. The address functions read the current network
// enumerator, which has to be replaced before the call and put back afterwards.
TEST(ContentLocation, TheReplyGivesTheFirstUsableURL)
{
    using OrvaneKovo::getDistributionURLFromContentLocationQueryXML;
    // Head and tail hold everything around a single record, so a case needs to give just the
    // content of that record.
    const std::string head = "<ContentLocationReply><Sites><Site><LocationRecords><LocationRecord>";
    const std::string tail =
        "</LocationRecord></LocationRecords></Site></Sites></ContentLocationReply>";
    // The first URL, with NOCERT_ in its path, is passed over although it comes first, and so is
    // the SMB path; the plain URL wins.
    EXPECT_EQ(getDistributionURLFromContentLocationQueryXML(
                  String((head +
                          "<URL Name=\"http://dp/NOCERT_SMS_DP_SMSPKG/P/\"/><SMBPath Name=\"x\"/>"
                          "<URL Name=\"http://dp/SMSPKG/P/\"/>" +
                          tail)
                             .c_str())),
              String("http://dp/SMSPKG/P/"));
    const struct
    {
        std::string reply;
        const char* message;
        bool note;
        const char* why;
    } cases[] = {
        {head + "<SMBPath Name=\"\\\\dp\\P\"/>" + tail, "No download location was returned", true,
         "only an SMB path: the seven lines and the note"},
        {head + tail, "No download location was returned", false, "nothing at all"},
        {head + "<URL Name=\"\"/>" + tail, "Got back empty URL from MP", false, "an empty name"},
        {"<ContentLocationReply>", "Error parsing content location reply", false, "not XML"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)getDistributionURLFromContentLocationQueryXML(String(c.reply.c_str()));
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            const std::string m = e.getMessage();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            // Checked both ways: the note must be present with an SMB path and absent in the other
            // cases.
            EXPECT_EQ(m.find("NOTE: An SMB download location") != std::string::npos, c.note) << m;
        }
    }
    // Package, version and site are attribute values: escaped, never markup.
    const String request = OrvaneKovo::buildContentLocationRequest(
        "P\"/><Evil", "3", "TST", "Site&Co", "<IPAddress SubnetAddress=\"a\" Address=\"b\"/>");
    // Quote and angle brackets become entities while the slash stays, so the value cannot close
    // its attribute or open an element.
    EXPECT_NE(request.indexOf("ID=\"P&quot;/&gt;&lt;Evil\""), String::npos) << request;
    EXPECT_NE(request.indexOf("Name=\"Site&amp;Co\""), String::npos) << request;
}

TEST(ContentLocation, AddressesOfInterfacesThatAreUpWithTheirSubnets)
{
    auto e = TOVIKNS2::Test::createMockEnumerator();
    TOVIKNS2::Test::MockNetworkDetails eth0;
    eth0.up = true;
    eth0.ipv4_addresses = {"192.168.10.37", "10.1.2.3"};
    eth0.ipv4_subnet_masks = {"255.255.255.0"};
    TOVIKNS2::Test::MockNetworkDetails lo;
    lo.up = true;
    lo.loopback = true;
    lo.ipv4_addresses = {"127.0.0.1"};
    lo.ipv4_subnet_masks = {"255.0.0.0"};
    // A copy that differs in its state alone, so nothing else can be the reason it is left out.
    TOVIKNS2::Test::MockNetworkDetails down = eth0;
    down.up = false;
    TOVIKNS2::Test::addMockInterface(e, "eth0", eth0);
    TOVIKNS2::Test::addMockInterface(e, "eth1", down);
    TOVIKNS2::Test::addMockInterface(e, "lo", lo);
    // Installing an enumerator returns the one it replaces. It is kept to be restored at the end,
    // so that later tests in the process do not see the mock.
    const auto before = TOVIKNS2::Test::MockNetworkChanger()(e);
    EXPECT_EQ(OrvaneKovo::getIPAddressesAndSubnets(),
              String("<IPAddress SubnetAddress=\"192.168.10.0\" Address=\"192.168.10.37\"/>"))
        << "one mask: the second address is left out; down and loopback give nothing";
    auto only = TOVIKNS2::Test::createMockEnumerator();
    TOVIKNS2::Test::addMockInterface(only, "lo", lo);
    TOVIKNS2::Test::MockNetworkChanger()(only);
    // Loopback alone leaves no address, which is an error and not an empty string.
    EXPECT_THROW(OrvaneKovo::getIPAddressesAndSubnets(), TOVIKNS2::KovoLibraryException);
    TOVIKNS2::Test::MockNetworkChanger()(before);
}
}  // namespace
}  // namespace kovotest

// The reply is read one record at a time: the first record with a URL
// decides wherever it is, and a reply of more records, or a record larger,
// than a reply can hold is refused without a tree of the whole of it.
TEST(ContentLocation, TheReplyIsReadOneRecordAtATime)
{
    using OrvaneKovo::getDistributionURLFromContentLocationQueryXML;
    const std::string head = "<ContentLocationReply><Sites><Site><LocationRecords>";
    const std::string tail = "</LocationRecords></Site></Sites></ContentLocationReply>";
    const std::string smbOnly = "<LocationRecord><SMBPath Name=\"\\\\dp\\P\"/></LocationRecord>";
    // The first record has no URL, so reading goes on to the second, whose element name in lower
    // case is accepted too.
    EXPECT_EQ(getDistributionURLFromContentLocationQueryXML(
                  base::String(head + smbOnly +
                               "<locationrecord><URL Name=\"http://dp/SMSPKG/P/\"/>"
                               "</locationrecord>" +
                               tail)),
              base::String("http://dp/SMSPKG/P/"));
    // Each record is 57 bytes, so the reply has about 18 MB. None holds a URL that would end the
    // reading early, so the count limit is what stops it.
    std::string many = head;
    for (int i = 0; i < 320000; ++i) many += smbOnly;
    many += tail;
    const struct
    {
        std::string reply;
        const char* message;
        const char* why;
    } cases[] = {
        {many, "more than 4096 location records", "320,000 records"},
        {head + "<LocationRecord><URL Name=\"" + std::string(70000, 'u') + "\"/></LocationRecord>" +
             tail,
         "has more than 65536 bytes", "a record of 70 KB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Processor time of this thread, not elapsed time, so a busy machine does not make the
        // limit below fail.
        const auto started = testsupport::threadCpu();
        try
        {
            (void)getDistributionURLFromContentLocationQueryXML(base::String(c.reply));
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos)
                << e.getMessage();
        }
        EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(10));
    }
}

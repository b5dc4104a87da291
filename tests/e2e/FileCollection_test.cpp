// File collection end to end: the policy cycle stores the test MP's file
// collection rules, the daemon runs the action on its schedule, and the test
// MP decodes the upload (tests/mp/message_pages.py): which files arrive, with
// what bytes, is what the rules' limits say.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <map>
#include <string>
#include <utility>

#include "SystemUnderTest.h"
#include "support/RunCommand.h"

namespace
{
std::string sha256(const std::string& file)
{
    return testsupport::runCommand("openssl dgst -sha256 -r '" + file + "'",
                                   std::chrono::seconds(30))
        .output.substr(0, 64);
}

TEST(FileCollectionEndToEnd, TheDaemonSendsWhatTheRulesLimitsLetThrough)
{
    // The files the two rules of the test MP look at (FC1: *.conf below etc,
    // modified since 2020, 64 KiB each; FC2: *.big in big, 1 KiB in all).
    testsupport::TempDir data("wexcm-fc", 0755);
    const std::string fresh = data.write("etc/a.conf", "alpha");
    const std::string below = data.write("etc/sub/b.conf", std::string(3000, 'b'));
    const std::string old = data.write("etc/old.conf", "from 2001");
    const struct timeval in2001[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimes(old.c_str(), in2001), 0);
    // Names outside ASCII reach the site as they are: the report is UTF-16,
    // a character outside the BMP a surrogate pair (it was one U+FFFD).
    const std::string umlaut = data.write("etc/\xC3\x84rger.conf", "umlaut");
    const std::string emoji = data.write("etc/\xF0\x9F\x98\x80.conf", "emoji");
    // Exactly the whole budget of FC2: it fits.
    const std::string exact = data.write("big/exact.big", std::string(1024, 'x'));

    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base", "file_collection=skip",
                                  "fc_root=" + data.path(),
                                  "fc_moddate=20200101000000.000000+000"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    const auto uploads = sut.waitForRequests("MP_SinvCollFileEndpoint", 1, 240);
    ASSERT_GE(uploads.size(), 1u) << sut.daemonLogs();
    auto n = uploads[0];
    EXPECT_EQ(n["upload"], "ok");
    EXPECT_EQ(n["payload_signature"], "ok");
    EXPECT_EQ(n["report_content"], "FILECOLL");
    std::map<std::string, std::pair<std::string, std::string>> sent;
    for (int i = 0; i < std::stoi(n["files"]); ++i)
    {
        const std::string k = "file." + std::to_string(i) + ".";
        sent[n[k + "name"]] = {n[k + "size"], n[k + "sha256"]};
    }
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {fresh, {"5", sha256(fresh)}},    {below, {"3000", sha256(below)}},
        {exact, {"1024", sha256(exact)}}, {umlaut, {"6", sha256(umlaut)}},
        {emoji, {"5", sha256(emoji)}},
    };
    EXPECT_EQ(sent, expected) << "the old file is refused for its date; the file that fills "
                                 "the budget exactly is sent";
    // The daemon logs the end of its call after the upload arrived.
    EXPECT_TRUE(e2etest::waitFor(
        [&]
        { return sut.daemonLogs().find("Finished method doFileCollection") != std::string::npos; },
        120))
        << sut.daemonLogs();
}
}  // namespace

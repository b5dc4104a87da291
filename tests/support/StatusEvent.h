// StatusEvent.h - the check of one status message as the test management
// point decoded it (its notes: "status_class", "status_properties",
// "source_id" and "status.<Field>"), for the tests that compare every field
// a status event carries with its truth.
//
//   testsupport::expectStatusEvent(notes, "SoftDistProgramStartedEvent",
//                                  {{"AdvertisementId", "TST20001"}}, before, after);
//
// The fields every status message carries are checked too: the sender's
// process (the test's own: the engine runs in it), the host name up to its
// first dot (gethostname), the client id the message's envelope names, the
// configured site code TST, no severity, event id or error code (no class
// of these sets one), a thread id (the sending thread's, which may have
// ended: only a number) and the time it was made, between before and after.
// The event must carry exactly these fields and the named ones.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport
{
using StatusEvent = std::map<std::string, std::string>;

// Seconds since the epoch of a DMTF datetime ("yyyymmddHHMMSS.mmmmmm+UUU",
// the offset in minutes east); -1 when it is none.
inline long long epochOfDmtf(const std::string& t)
{
    if (t.size() != 25 || t[14] != '.' || (t[21] != '+' && t[21] != '-')) return -1;
    std::tm tm{};
    tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(t.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(t.substr(6, 2));
    tm.tm_hour = std::stoi(t.substr(8, 2));
    tm.tm_min = std::stoi(t.substr(10, 2));
    tm.tm_sec = std::stoi(t.substr(12, 2));
    const long long offset = std::stoll(t.substr(22, 3)) * (t[21] == '-' ? -1 : 1);
    return static_cast<long long>(timegm(&tm)) - offset * 60;
}

// checkValue: for a field whose truth is no fixed text, checks got itself
// and answers true; false leaves the field to the equality check.
using StatusValueCheck = std::function<bool(const std::string& name, const std::string& expected,
                                            const std::string& got)>;

inline void expectStatusEvent(const StatusEvent& e, const std::string& cls,
                              std::map<std::string, std::string> fields, std::time_t before,
                              std::time_t after, const StatusValueCheck& checkValue = nullptr)
{
    SCOPED_TRACE(cls);
    const auto at = [&](const std::string& key)
    {
        const auto found = e.find(key);
        return found == e.end() ? std::string("<absent>") : found->second;
    };
    EXPECT_EQ(at("status_class"), cls);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string shortName(host);
    shortName = shortName.substr(0, shortName.find('.'));
    fields.insert({{"ProcessID", std::to_string(::getpid())},
                   {"MachineName", shortName},
                   {"ClientID", at("source_id")},
                   {"SiteCode", "TST"},
                   {"Severity", "0"},
                   {"EventID", "0"},
                   {"Win32ErrorCode", "0"}});
    const std::string thread = at("status.ThreadID");
    EXPECT_FALSE(thread.empty()) << "ThreadID";
    EXPECT_EQ(thread.find_first_not_of("0123456789"), std::string::npos) << thread;
    fields["ThreadID"] = thread;
    const long long made = epochOfDmtf(at("status.DateTime"));
    EXPECT_GE(made, static_cast<long long>(before)) << "DateTime";
    EXPECT_LE(made, static_cast<long long>(after)) << "DateTime";
    fields["DateTime"] = at("status.DateTime");

    std::vector<std::string> names;
    std::istringstream list(e.count("status_properties") ? e.at("status_properties") : "");
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    expected.reserve(fields.size());
    for (const auto& field : fields) expected.push_back(field.first);
    EXPECT_EQ(names, expected) << "the fields the site receives";
    for (const auto& [name, value] : fields)
    {
        const std::string got = at("status." + name);
        if (checkValue && checkValue(name, value, got)) continue;
        EXPECT_EQ(got, value) << name;
    }
}
}  // namespace testsupport

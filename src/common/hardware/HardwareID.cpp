// HardwareID.cpp - the hardware identifier.
#include "hardware/HardwareID.h"

#include <cstdio>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "base/Types.h"
#include "hardware/NetworkInterface.h"
#include "hardware/PublicHardware.h"
#include "software/TOVIK_SystemInformation.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
// Reduces facts about the computer to one repeatable text. getHardwareID gathers them, with
// zoneSuffix and chooseHardwareAddress supplying the two that need a decision, and passes four
// texts to hashAsGUID, which runs each through hashString and joins the digits. Each text fills
// fixed digits of the result, so a change to the argument order or the hash arithmetic changes the
// identifiers that callers have stored. The functions share nothing but the logger.
const base::Logger& idLogger()
{
    static const base::Logger logger("tovik.common");
    return logger;
}

// zoneSuffix: "-<zone>" in a Solaris 10 zone whose list is one name other
// than "global"; empty elsewhere.
base::String zoneSuffix()
{
    base::String os;
    base::String release;
    base::String version;
    base::String arch;
    (void)getSystemInfo(os, release, version, arch);
    if (os != "SunOS" || version != "5.10") return base::String();
    base::String output;
    if (!executeUnprivilegedB("/usr/sbin/zoneadm list", output, "executeUnprivileged: ",
                              base::String(), nullptr, 60, base::Secure::minimalEnvironment()))
        return base::String();
    output.trim();
    // A newline left after trimming means that several zones are listed, as the global zone sees
    // them: "global\nweb" gives no suffix, "web" alone gives "-web".
    if (output.indexOf('\n') != base::String::npos || output == "global") return base::String();
    return "-" + output;
}
}  // namespace

base::String chooseHardwareAddress()
{
    struct Candidate
    {
        base::UInt32 index;
        int group;
        base::String mac;
    };
    const network_enumerator_ref enumerator = network_enumerator::create_network_enumerator();
    bool found = false;
    // Group 8 lies above the worst real rank, 4 + 2 + 1 = 7. The empty address is what the caller
    // gets when no interface qualifies.
    Candidate best{0, 8, base::String()};
    for (const network_interface_ref& i : enumerator->getAllInterfaces())
    {
        if (i->is_loopback()) continue;
        const base::String mac = i->mac_address();
        if (mac.empty() || mac == "00:00:00:00:00:00") continue;
        const base::String name = i->name();
        // The name becomes one component of a path, so a slash, "." or ".." must not lead the test
        // to another directory.
        const bool physical =
            name.indexOf('/') == base::String::npos && name != "." && name != ".." &&
            base::FileSystem::exists(base::fixedPath("/sys/class/net/" + name + "/device"));
        // An address whose first byte cannot be read counts as made up. "02:42:..." does too,
        // because 0x02 has bit 1 set.
        unsigned firstByte = 0;
        const bool global =
            std::sscanf(mac.c_str(), "%2x", &firstByte) == 1 && (firstByte & 0x02) == 0;
        const bool up = i->is_up();
        // A physical adapter before any virtual one; then a globally
        // administered address before a made-up one; then up before down.
        const int group = (physical ? 0 : 4) + (global ? 0 : 2) + (up ? 0 : 1);
        const base::UInt32 index = i->index();
        BASE_LOG_DEBUG(idLogger(), base::Format("getHardwareID: interface %1 (index %2) address %3 "
                                                "physical=%4 global=%5 up=%6",
                                                name, index, mac, base::String(physical),
                                                base::String(global), base::String(up)));
        // The weights let an earlier criterion outweigh all later ones: physical, made-up and down
        // is 3, virtual, global and up is 4. The index settles equal groups, so the order of
        // enumeration does not decide.
        if (!found || group < best.group || (group == best.group && index < best.index))
        {
            best = Candidate{index, group, mac};
            found = true;
        }
    }
    return best.mac;
}

base::String hashString(const base::String& text)
{
    base::UInt64 h = 0;
    for (const char byte : text.view())
    {
        // Plain char is unsigned on some platforms; going through signed char gives the same hash
        // everywhere. Byte 0xE9 becomes -23, that is 0xFFFFFFFFFFFFFFE9.
        const auto c =
            static_cast<base::UInt64>(static_cast<base::Int64>(static_cast<signed char>(byte)));
        // For "a" the first step gives 0x61 + 0x9e3779b9, so the result is "9e377a1a". The
        // accumulator must stay 64 bits wide, since its upper half flows back down through h >> 2.
        h ^= c + 0x9e3779b9ULL + (h << 6) + (h >> 2);
    }
    return Hexify(static_cast<unsigned int>(h & 0xffffffffULL), true);
}

base::String hashAsGUID(const base::String& a, const base::String& b, const base::String& c,
                        const base::String& d)
{
    const base::String digits = hashString(a) + hashString(b) + hashString(c) + hashString(d);
    // The cuts assume eight digits per hash. The second hash fills groups two and three, the third
    // is split between groups four and five, and the fourth ends the text.
    base::String result = digits.substring(0, 8) + "-" + digits.substring(8, 4) + "-" +
                          digits.substring(12, 4) + "-" + digits.substring(16, 4) + "-" +
                          digits.substring(20);
    BASE_LOG_DEBUG3(idLogger(),
                    base::Format("getHardwareID: Hashed \"%1\",\"%2\",\"%3\",\"%4\" as \"%5\"", a,
                                 b, c, d, result));
    return result;
}

base::String getHardwareID()
{
    const base::Logger& logger = idLogger();
    BASE_LOG_DEBUG(logger, "getHardwareID: getHardwareID() called");
    const computer_system_information system = get_system_information();
    const enclosure_information chassis = get_enclosure_information();
    // The memory total starts defined: a failed query leaves its outputs
    // unwritten, and the identifier must not depend on stack contents.
    base::UInt64 totalPhysical = 0;
    // Required by the query but kept out of the hash: free memory and swap vary while the computer
    // runs.
    base::UInt64 freePhysical = 0;
    base::UInt64 totalSwap = 0;
    base::UInt64 freeSwap = 0;
    (void)get_memory_information(totalPhysical, freePhysical, totalSwap, freeSwap);
    const base::String mac = chooseHardwareAddress();

    const base::String& input1 = system.serial_number;
    const base::String input2 = chassis.serial_number + zoneSuffix();
    const base::String input3(static_cast<unsigned long long>(totalPhysical));
    BASE_LOG_DEBUG(logger,
                   base::Format("getHardwareID: Hashing from values \"%1\" \"%2\" \"%3\" \"%4\" ",
                                input1, input2, input3, mac));
    base::String result = "GUID:{" + hashAsGUID(input1, input2, input3, mac) + "}";
    BASE_LOG_DEBUG(logger, base::Format("getHardwareID: getHardwareID() done.  Value=%1", result));
    return result;
}
}  // namespace TOVIKNS2

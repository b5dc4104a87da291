/*
 * Builds the operating system description in two stages: getSystemInfo supplies the raw facts,
 * then the manipulator chosen by the system type refines them into product names and versions. The
 * refined record and its success flag are kept together under a key made of the raw facts, so
 * repeated queries can share one probing. The facts themselves are read again on every call,
 * because the key depends on them.
 */
#include "base/Format.h"
#include "base/Logger.h"
#include "software/OSDetails.h"
#include "software/PassCache.h"
#include "software/TOVIK_SystemInformation.h"
#include "software/detail/OSDetailsManipulator.h"

namespace TOVIKNS2
{
OSDetails::OSDetails()
    : osType(detail::UNKNOWN),
      architecture(detail::UNKNOWN),
      osVendor(detail::UNKNOWN),
      distributionName(detail::UNKNOWN),
      distributionVersion(detail::UNKNOWN)
{
}

bool getOSDetails(OSDetails& details)
{
    base::Logger logger(detail::COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getOSDetails() called");
    details = OSDetails();
    bool result = false;
    // Two fields are only carriers at this point: updateRevision receives the release and
    // distributionVersion the version, as the debug message below labels them. The manipulator is
    // handed the record in this form.
    if (!getSystemInfo(details.osType, details.updateRevision, details.distributionVersion,
                       details.architecture))
    {
        BASE_LOG_ERROR(logger, "getOSDetails: Failed to obtain system information (uname).");
    }
    else
    {
        BASE_LOG_DEBUG(logger, base::Format("getOSDetails: System information reports\n\tosType="
                                            "\"%1\"\n\tversion=\"%2\"\n\trelease=\"%3\"\n\t"
                                            "architecture=\"%4\"",
                                            details.osType, details.distributionVersion,
                                            details.updateRevision, details.architecture));
        // The probes run programs (rpm) and read release files; a pass asks
        // for the details from many queries, so one reading is shared.
        static PassCache<std::pair<bool, OSDetails>> recognised;
        // The newlines keep neighbouring facts apart; without them "ab" followed by "c" and "a"
        // followed by "bc" would give the same key. A fact added to the manipulator's input must
        // be added here too, or differing systems would share an entry.
        const base::String key = details.osType + "\n" + details.updateRevision + "\n" +
                                 details.distributionVersion + "\n" + details.architecture;
        // The probe works on its own copy of these facts, so the caller's record stays unchanged
        // until the outcome is assigned below.
        const OSDetails facts = details;
        const std::pair<bool, OSDetails> cleaned =
            recognised.get(key,
                           [&]
                           {
                               OSDetails probed = facts;
                               const detail::OSDetailsManipulatorRef manipulator =
                                   detail::OSDetailsManipulator::getManipulator(probed.osType);
                               BASE_LOG_DEBUG(logger, "getOSDetails: Calling manipulator...");
                               const bool found = manipulator->cleanupDetails(probed);
                               return std::make_pair(found, probed);
                           });
        result = cleaned.first;
        // Assigned even when result is false, so the caller still gets the generic values and
        // whatever the probes wrote.
        details = cleaned.second;
        if (result)
        {
            BASE_LOG_DEBUG(logger, "getOSDetails: Obtained details:");
            const std::pair<const char*, const base::String*> fields[] = {
                {"osType", &details.osType},
                {"prettyOSType", &details.prettyOSType},
                {"architecture", &details.architecture},
                {"osVendor", &details.osVendor},
                {"distributionName", &details.distributionName},
                {"distributionVersion", &details.distributionVersion},
                {"updateRevision", &details.updateRevision},
                {"kernelVersion", &details.kernelVersion},
                {"acronym", &details.acronym},
                {"kernelBuild", &details.kernelBuild}};
            for (const auto& field : fields)
            {
                BASE_LOG_DEBUG(logger,
                               base::Format("getOSDetails: \t%1=%2", field.first, *field.second));
            }
        }
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getOSDetails() done");
    return result;
}
}  // namespace TOVIKNS2

// detail/OSDetailsManipulator.h - the clean-ups that turn the raw system facts
// of an OSDetails record into its normalised form, one class per system.
//
// Each cleanupDetails first runs the generic clean-up (display name, key,
// architecture) and then makes its system's own changes; every one returns
// true except the Linux one, which is false when no distribution probe
// recognised the system. Objects hold no data.
#pragma once

#include "base/Reference.h"
#include "base/String.h"
#include "software/OSDetails.h"

namespace TOVIKNS2
{
namespace detail
{
// The constant texts shared by the clean-ups.
extern const char* const UNKNOWN;
extern const char* const DOTTED_NUMBERS;
extern const char* const COMPONENT_NAME;

class OSDetailsManipulator;
typedef base::Reference<OSDetailsManipulator> OSDetailsManipulatorRef;

class OSDetailsManipulator
{
public:
    virtual ~OSDetailsManipulator();
    // The generic clean-up; true.
    virtual bool cleanupDetails(OSDetails& details);
    // The clean-up for an OS name ("Linux", "AIX", "HP-UX", "SunOS", a Mac
    // product name, anything else); never null.
    static OSDetailsManipulatorRef getManipulator(const base::String& osName);
};

class MacOSDetailsManipulator : public OSDetailsManipulator
{
public:
    bool cleanupDetails(OSDetails& details) override;
};

class SunOSDetailsManipulator : public OSDetailsManipulator
{
public:
    bool cleanupDetails(OSDetails& details) override;
};

class AIXDetailsManipulator : public OSDetailsManipulator
{
public:
    bool cleanupDetails(OSDetails& details) override;
};

class HPUXDetailsManipulator : public OSDetailsManipulator
{
public:
    bool cleanupDetails(OSDetails& details) override;
};

class LinuxDetailsManipulator : public OSDetailsManipulator
{
public:
    bool cleanupDetails(OSDetails& details) override;
};

// The three normalisations of the generic clean-up.
base::String cleanupOS(const base::String& name);
base::String standardOSName(const base::String& name);
base::String cleanupArch(const base::String& machine);
}  // namespace detail
}  // namespace TOVIKNS2

// TOVIK_Keyboard.cpp - libtovik_keyboard: one TOVIK_Keyboard per keyboard of
// the platform's list (empty on Linux) and of the X configuration.
#include "HardwareProvider.h"
#include "UniqueDeviceIds.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Joins two keyboard lists, the platform's and the one from the X configuration, and publishes one
// instance per entry. Each device id passes through a UniqueDeviceIds object before it becomes a
// key, because the entries come from separate sources.
class TOVIK_Keyboard : public HardwareProvider
{
public:
    TOVIK_Keyboard() : HardwareProvider("TOVIK_Keyboard", "tovik.hardware.Keyboard", DEVICE_KEYS) {}

private:
    static base::Array<keyboard_information> GetAllKeyboardInfo()
    {
        base::Array<keyboard_information> all = get_all_keyboards();
        all.appendArray(get_x11_keyboards());
        return all;
    }

    void collect(Enumeration& e) const override
    {
        // One object serves the whole enumeration and is captured by reference, so it sees the ids
        // of both lists. A fresh one per keyboard could not compare them.
        UniqueDeviceIds ids;
        e.each(GetAllKeyboardInfo(), "the X configuration",
               [&](const keyboard_information& k)
               {
                   // The id is made before the key-only return, so both kinds of request pass the
                   // ids through in the same way.
                   wbem::CIMInstance i = e.device("DeviceID", ids(k.device_id));
                   if (!e.all()) return i;
                   setProperty(i, "Description", k.description);
                   setProperty(i, "Layout", k.layout);
                   setProperty(i, TovikConstants::PROP_Name, k.name);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_Keyboard, tovik_keyboard)

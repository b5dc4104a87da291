// TOVIK_POTSModem.cpp - libtovik_pots_modem: one TOVIK_POTSModem per modem
// that answered the hardware library's probe of the serial ports.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Publishes one instance per modem record returned by the hardware library, keyed by its device
// id. Most properties are optional: what the modem did not report stays unset, so that an absent
// value cannot be mistaken for a real one. Both kinds of request run the library call, since the
// keys come from it as well.
class TOVIK_POTSModem : public HardwareProvider
{
public:
    TOVIK_POTSModem() : HardwareProvider("TOVIK_POTSModem", "tovik.hardware.POTSModem", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_all_modems(), "the modem probe",
               [&](const modem_information& m)
               {
                   wbem::CIMInstance i = e.device("DeviceID", m.device_id);
                   if (!e.all()) return i;
                   // The answer mode and index are set unconditionally, as no value of theirs is
                   // treated as missing.
                   setProperty(i, "AnswerMode", m.answer_mode);
                   setProperty(i, "Index", m.index);
                   setIfNotEmpty(i, "DeviceType", m.device_type);
                   // For the two baud rates 0 is passed as the value that counts as empty, so an
                   // unknown rate leaves the property unset instead of reporting a speed of 0.
                   setIfNotEmpty(i, "MaxBaudRateToPhone", m.max_baud_rate_to_phone,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "MaxBaudRateToSerialPort", m.max_baud_rate_to_serial_port,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "Model", m.model);
                   setIfNotEmpty(i, TovikConstants::PROP_Name, m.name);
                   setIfNotEmpty(i, "Status", m.status);
                   setIfNotEmpty(i, "Properties", m.properties);
                   setIfNotEmpty(i, "StringFormat", m.string_format);
                   setIfNotEmpty(i, "VoiceSwitchFeature", m.voice_switch_feature);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_POTSModem, tovik_pots_modem)

// TOVIK_BIOS.cpp - libtovik_bios: one TOVIK_BIOS per SMBIOS BIOS entry (one
// default record when there is none); a BIOS without serial number carries
// the computer system's.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Serves one instance per BIOS record, filling the key properties first and the descriptive ones
// only for a full request. The records come from gather_bios_info and pass through
// Enumeration::each, which builds, checks and hands on each one. A record without a usable serial
// number borrows the one of the computer system, looked up while that record is being built.
class TOVIK_BIOS : public HardwareProvider
{
public:
    TOVIK_BIOS()
        : HardwareProvider("TOVIK_BIOS", "tovik.hardware.BIOS",
                           {TovikConstants::PROP_SystemCreationClassName,
                            TovikConstants::PROP_CreationClassName, TovikConstants::PROP_Name})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        // The records are gathered before each starts, so an exception from gathering fails the
        // whole enumeration, while one thrown inside the lambda costs just that record.
        e.each(gather_bios_info(), "the SMBIOS tables",
               [&](const bios_information& b)
               {
                   wbem::CIMInstance i = e.instance();
                   // The keys are set by hand because Enumeration::device would also set
                   // SystemName, which is not among the keys declared in the constructor.
                   setProperty(i, TovikConstants::PROP_SystemCreationClassName,
                               base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
                   setProperty(i, TovikConstants::PROP_CreationClassName, e.cimClass().getName());
                   setProperty(i, TovikConstants::PROP_Name, b.name);
                   setProperty(i, "Version", b.version);
                   setProperty(i, "TargetOperatingSystem", b.target_operating_system);
                   setProperty(i, "SoftwareElementState", b.software_element_state);
                   setProperty(i, "SoftwareElementID", b.software_element_id);
                   // Everything set above is part of the key-only answer too, so a property that
                   // belongs to the instance path has to be set before this return.
                   if (!e.all()) return i;
                   setIfNotEmpty(i, "BuildNumber", b.build_number);
                   setIfNotEmpty(i, "Description", b.description);
                   setIfNotEmpty(i, "Manufacturer", b.manufacturer);
                   base::String serial = b.serial_number;
                   // The text "unknown" counts as no serial number, just like an empty one; the
                   // comparison is exact, so another spelling would be served as a real number.
                   if (serial.empty() || serial == "unknown")
                   {
                       BASE_LOG_DEBUG(e.log(),
                                      "BIOS: BIOS had no serial number.  Attempting to get the "
                                      "system serial number.");
                       // Runs inside the record's lambda, so the system is asked only on full
                       // requests and only for records that lack their own number.
                       serial = get_system_information().serial_number;
                       BASE_LOG_DEBUG(
                           e.log(),
                           serial.empty()
                               ? base::String("BIOS: Neither BIOS nor system serial number is "
                                              "available.")
                               : base::String(base::Format(
                                     "BIOS: Attaching the system serial number to the BIOS: %1",
                                     serial)));
                   }
                   setIfNotEmpty(i, "SerialNumber", serial);
                   setIfNotEmpty(i, "SMBIOSBIOSVersion", b.smbios_bios_version);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_BIOS, tovik_bios)

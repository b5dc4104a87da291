// The name lookups of the X readers.
#include "hardware/detail/XNames.h"

#include <gtest/gtest.h>

namespace
{
using base::String;

// Matching ignores case, so "NV" is found, but blanks are not trimmed, so " nv" is not. A name
// without an entry, the empty one included, gives "Unknown" and not an empty text.
TEST(XNames, DriverTranslation)
{
    const struct
    {
        const char* driver;
        const char* expected;
    } cases[] = {
        {"NV", "NVIDIA"},
        {"nvidia", "NVIDIA"},
        {"vmware", "VMWare guest OS"},
        {"apm", "Alliance Pro Motion"},
        {"suncg6", "Sun GX and Turbo GX"},
        {"nouveau", "Unknown"},
        {"", "Unknown"},
        {" nv", "Unknown"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TOVIKNS2::x11_driver_name_translation(c.driver), c.expected) << c.driver;
    }
}

// The maker code is looked up without regard to case and must match in full. The product is then
// searched among that maker's models: 8720 is a Dell model, but with GWY it gives a known maker
// and an empty model.
TEST(XNames, EdidTranslation)
{
    const struct
    {
        const char* code;
        // Decimal here, while the server log prints the same number in hexadecimal: 8720 is the
        // "Model: 2210" of the log tests.
        base::UInt32 product;
        const char* manufacturer;  // nullptr: not known
        // An empty text means the maker is known and the model output is cleared; nullptr means
        // the output must keep its former value.
        const char* model;
    } cases[] = {
        {"DEL", 8720, "Dell Computer Corp.", "Dell Ultrascan V17X"},
        {"del", 5020, "Dell Computer Corp.", "Dell Ultrascan 14XE"},
        {"DEL", 1, "Dell Computer Corp.", ""},
        {"GWY", 8720, "Gateway 2000", ""},
        {"HIT", 5911, "Hitachi", "Hitachi Accuvue GX17L"},
        {"HTC", 5911, "Hitachi Ltd.", "Hitachi Accuvue GX17L"},
        {"FUJ", 9216, "Fujitsu", "FUJITSU ErgoPro x174"},
        {"ICL", 256, "Fujitsu ICL ", "Fujitsu ICL ErgoPro 211v"},
        {"MEL", 8256, "Mitsubishi Electronics", "Mitsubishi Diamond Scan 20H (FR-8905)"},
        {"NAN", 0, "NANAO", "NANAO USA FlexScan T2-20"},
        {"SAM", 0, "Samsung", "Samsung SyncMaster 3Ne"},
        {"CPQ", 22, "COMPAQ", "COMPAQ 1024"},
        {"IVM", 5888, "Idek Iiyama North America, Inc.", "Iiyama Vision Master MF-8617"},
        {"@@@", 0, "?issei Sangyo", ""},
        {"___", 0, "Targa", ""},
        {"ACT", 0, "Targa", ""},
        {" DEL", 8720, nullptr, nullptr},
        {"DELL", 8720, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The marker text shows whether an output was written. For an unknown code both must still
        // hold it afterwards, and for DEL with product 1 the model must change to empty.
        String manufacturer = "before";
        String model = "before";
        const bool known = TOVIKNS2::edid_name_translation(c.code, c.product, manufacturer, model);
        EXPECT_EQ(known, c.manufacturer != nullptr);
        EXPECT_EQ(manufacturer, c.manufacturer ? c.manufacturer : "before");
        EXPECT_EQ(model, c.model ? c.model : "before");
    }
    String same = "VSC";
    String model;
    // The same object is passed as code and as manufacturer output, so the function must be
    // finished with the code before it writes the name. Otherwise the model lookup would run with
    // "ViewSonic Corporation" as its code.
    ASSERT_TRUE(TOVIKNS2::edid_name_translation(same, 9729, same, model));
    EXPECT_EQ(same, "ViewSonic Corporation") << "the code may be the manufacturer output";
    EXPECT_EQ(model, "ViewSonic 15GS");
}

// Device files are compared from their start and with case, so /dev/psaux1 still counts as PS/2
// and /dev/misc/psaux does not. Protocols ignore case but must match in full.
TEST(XNames, PointingDeviceGuesses)
{
    const struct
    {
        const char* deviceFile;
        const char* type;
    } types[] = {
        {"/dev/psaux", "PS/2"},         {"/dev/psaux1", "PS/2"},   {"/dev/input/mice", "USB"},
        {"/dev/misc/psaux", "Unknown"}, {"/DEV/PSAUX", "Unknown"}, {"", "Unknown"},
    };
    for (const auto& c : types)
    {
        EXPECT_EQ(TOVIKNS2::guess_hardware_type(c.deviceFile), c.type) << c.deviceFile;
    }
    const struct
    {
        const char* protocol;
        // When this is empty the name falls back to PS/2 for a known protocol, and leaves the type
        // out for an unknown one.
        const char* hardwareType;
        unsigned buttons;
        const char* name;
    } protocols[] = {
        {"PS/2", "", 2, "Generic PS/2 Mouse"},
        {"ps/2", "USB", 2, "Generic USB Mouse"},
        {"IMPS/2", "", 3, "Generic PS/2 Wheel Mouse"},
        {"imps/2", "USB", 3, "Generic USB Wheel Mouse"},
        {"", "", 0, "Unknown Pointing Device"},
        {" ps/2", "PS/2", 0, "Unknown PS/2 Pointing Device"},
    };
    for (const auto& c : protocols)
    {
        SCOPED_TRACE(c.protocol);
        EXPECT_EQ(unsigned(TOVIKNS2::guess_num_buttons(c.protocol)), c.buttons);
        EXPECT_EQ(TOVIKNS2::guess_device_name(c.protocol, c.hardwareType), c.name);
    }
}
}  // namespace

// The constant tables of the X readers: X video drivers, EDID manufacturers
// and the model names known for some of them.
#include "hardware/detail/XNames.h"

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/FixedPath.h"
#include "software/PassCache.h"

namespace TOVIKNS2
{
namespace
{
// One driver module name and the text shown for it. Both are literals, so
// x11_driver_name_translation can hand out the description without managing its storage.
struct DriverRow
{
    const char* driver;
    const char* description;
};

// The count is part of the type: a new row needs it raised, or the table does not compile. A count
// larger than the rows would add rows with null pointers, which the lookup would then compare
// against. Names are matched whole, so "nv" and "nvidia" each need their own row, as do "s3" and
// "s3virge".
constexpr std::array<DriverRow, 41> DRIVER_TABLE = {{
    {"apm", "Alliance Pro Motion"},
    {"ark", "Ark Logic"},
    {"ati", "ATI"},
    {"chips", "Chips & Technologies"},
    {"cirrus", "Cirrus Logic"},
    {"cyrix", "Cyrix MediaGX"},
    {"fbdev", "Linux framebuffer device"},
    {"glide", "Glide2x (3Dfx)"},
    {"glint", "3Dlabs, TI"},
    {"i128", "Number Nine"},
    {"i740", "Intel i740"},
    {"i810", "Intel i8xx"},
    {"imstt", "Integrated Micro Solns"},
    {"intel", "Intel"},
    {"mga", "Matrox"},
    {"neomagic", "NeoMagic"},
    {"newport", "SGI Newport"},
    {"nsc", "National Semiconductor"},
    {"nv", "NVIDIA"},
    {"nvidia", "NVIDIA"},
    {"radeon", "RADEON"},
    {"rendition", "Rendition"},
    {"s3", "S3"},
    {"s3virge", "S3 ViRGE"},
    {"savage", "S3 Savage"},
    {"siliconmotion", "Silicon Motion"},
    {"sis", "SiS"},
    {"sunbw2", "Sun bw2"},
    {"suncg14", "Sun cg14"},
    {"suncg3", "Sun cg3"},
    {"suncg6", "Sun GX and Turbo GX"},
    {"sunffb", "Sun Creator/3D, Elite 3D"},
    {"sunleo", "Sun Leo (ZX)"},
    {"suntcx", "Sun TCX"},
    {"tdfx", "3Dfx"},
    {"tga", "DEC TGA"},
    {"trident", "Trident"},
    {"tseng", "Tseng Labs"},
    {"vesa", "VESA"},
    {"vga", "Generic VGA"},
    {"vmware", "VMWare guest OS"},
}};

struct ModelRow
{
    // Written in decimal, whereas readMonitor parses the log's number as hexadecimal: the row 8720
    // answers the log text "2210". Convert a number copied from a log before adding it here.
    base::UInt32 product;
    const char* model;  // nullptr closes a table
};

// Model tables: only the rows whose names are known are listed; a product
// that is not listed gives the manufacturer with an empty model.
constexpr ModelRow DELL_TABLE[] = {
    {5018, "Dell Ultrascan 14XE"}, {5019, "Dell Ultrascan 14XE"}, {5020, "Dell Ultrascan 14XE"},
    {5021, "Dell Ultrascan 14XE"}, {8720, "Dell Ultrascan V17X"}, {0, nullptr},
};
// Each product needs a row of its own even when the name repeats, because the lookup compares for
// equality and knows no ranges; 17 to 22 are "11" to "16" in the log's hexadecimal.
constexpr ModelRow COMPAQ_TABLE[] = {
    {17, "COMPAQ 1024"}, {18, "COMPAQ 1024"}, {19, "COMPAQ 1024"}, {20, "COMPAQ 1024"},
    {21, "COMPAQ 1024"}, {22, "COMPAQ 1024"}, {0, nullptr},
};
// The rows need no sorting, as the search walks them one after another; 9729 stands before 9728
// here.
constexpr ModelRow VIEWSONIC_TABLE[] = {
    {3072, "ViewSonic 17GS"},
    {3087, "ViewSonic 17PS"},
    {3103, "ViewSonic 17GA"},
    {5632, "ViewSonic 21PS-2"},
    {9729, "ViewSonic 15GS"},
    {9728, "ViewSonic 15GS-2"},
    {0, nullptr},
};
constexpr ModelRow MITSUBISHI_TABLE[] = {
    {8256, "Mitsubishi Diamond Scan 20H (FR-8905)"},
    {8256, "Mitsubishi Diamond Pro 20X (FR-8905B)"},
    {0, nullptr},
};
// Product 0 is a real entry in this table. The closing row has the same number and is told apart
// only by its null model, so a search must test the model and not the product to find the end.
constexpr ModelRow NANAO_TABLE[] = {{0, "NANAO USA FlexScan T2-20"}, {0, nullptr}};
constexpr ModelRow SAMSUNG_TABLE[] = {{0, "Samsung SyncMaster 3Ne"}, {0, nullptr}};
constexpr ModelRow APPLE_TABLE[] = {{850, "AppleVision 850"}, {0, nullptr}};
constexpr ModelRow ALFA_TABLE[] = {{2411, "ALFA TH-450"}, {0, nullptr}};
constexpr ModelRow IDEK_IIYAMA_TABLE[] = {{5888, "Iiyama Vision Master MF-8617"}, {0, nullptr}};
constexpr ModelRow FUJITSU_TABLE[] = {
    {256, "Fujitsu ICL ErgoPro 211v"}, {9216, "FUJITSU ErgoPro x174"}, {0, nullptr}};
constexpr ModelRow HITACHI_TABLE[] = {{5911, "Hitachi Accuvue GX17L"}, {0, nullptr}};

// Ties a three-letter code to a maker and, where there is one, to a model table. The table is held
// as a bare pointer without a length, which is why each model table must end with its closing row.
struct ManufacturerRow
{
    const char* code;
    const char* name;
    const ModelRow* models;  // nullptr: no model table
};

// Searched from the top until a code is equal, so the order is free, but a code entered twice
// would answer with its first row only. Makers may share a model table: "FUJ" and "ICL" both use
// FUJITSU_TABLE, "HIT" and "HTC" both use HITACHI_TABLE, so a row added to either shows up under
// both codes.
constexpr ManufacturerRow MANUFACTURER_TABLE[] = {
    {"@@@", "?issei Sangyo", nullptr},
    {"AAC", "AcerView", nullptr},
    {"ACS", "ACS", nullptr},
    {"ACT", "Targa", nullptr},
    {"ADI", "ADI Corporation", nullptr},
    {"AOC", "AOC International (USA) Ltd.", nullptr},
    {"API", "Acer", nullptr},
    {"APP", "Apple Computer, Inc.", APPLE_TABLE},
    {"ART", "ArtMedia", nullptr},
    {"AST", "AST Research", nullptr},
    {"CPL", "ALFA", ALFA_TABLE},
    {"BRG", "Bridge Information", nullptr},
    {"CCP", "Epson", nullptr},
    {"CPQ", "COMPAQ", COMPAQ_TABLE},
    {"CTX", "CTX - Chuntex Electronic", nullptr},
    {"DEC", "Digital Equipment Corporation", nullptr},
    {"DEL", "Dell Computer Corp.", DELL_TABLE},
    {"DPC", "Delta Electronics, Inc.", nullptr},
    {"DWE", "Daewoo", nullptr},
    {"ECS", "ELITEGROUP Computer Systems", nullptr},
    {"EHJ", "Epson", nullptr},
    {"EIZ", "EIZO", nullptr},
    {"ELS", "ELSA", nullptr},
    {"FUJ", "Fujitsu", FUJITSU_TABLE},
    {"GSM", "LG Electronics Inc.", nullptr},
    {"GWY", "Gateway 2000", nullptr},
    {"HEI", "Hyundai Electronics Industries Co., Ltd.", nullptr},
    {"HIT", "Hitachi", HITACHI_TABLE},
    {"HSL", "Hansol Electronics", nullptr},
    {"HTC", "Hitachi Ltd.", HITACHI_TABLE},
    {"HWP", "Hewlett Packard", nullptr},
    {"IBM", "IBM PC Company", nullptr},
    {"ICL", "Fujitsu ICL ", FUJITSU_TABLE},
    {"IVM", "Idek Iiyama North America, Inc.", IDEK_IIYAMA_TABLE},
    {"KDS", "Korea Data Systems", nullptr},
    {"KFC", "KFC Computec / SMILE", nullptr},
    {"LKM", "AZALEA", nullptr},
    {"LNK", "LINK Technologies, Inc.", nullptr},
    {"LTN", "Lite-On", nullptr},
    {"MAG", "MAG Technology Co., Ltd.", nullptr},
    {"MAX", "Maxdata Computer GmbH", nullptr},
    {"MEI", "Panasonic Comm. & Systems Co.", nullptr},
    {"MEL", "Mitsubishi Electronics", MITSUBISHI_TABLE},
    {"MIR", "miro Computer Products AG", nullptr},
    {"MTC", "MITAC", nullptr},
    {"NAN", "NANAO", NANAO_TABLE},
    {"NEC", "NEC Technologies, Inc.", nullptr},
    {"NOK", "Nokia", nullptr},
    {"OLI", "Olivetti", nullptr},
    {"OKI", "OKI", nullptr},
    {"PBE", "Packard Bell", nullptr},
    {"PBN", "Packard Bell", nullptr},
    {"PGS", "Princeton Graphic Systems", nullptr},
    {"PHL", "Philips Consumer Electronics Co.", nullptr},
    {"PLB", "PLB Monitor", nullptr},
    {"REL", "Relisys", nullptr},
    {"SAM", "Samsung", SAMSUNG_TABLE},
    {"SDI", "Samtron", nullptr},
    {"SEC", "Seiko Epson", nullptr},
    {"SGX", "SGI (Silicon Graphics)", nullptr},
    {"SIB", "Sanyo", nullptr},
    {"SMI", "Smile", nullptr},
    {"SML", "Smile", nullptr},
    {"SNI", "Siemens Nixdorf", nullptr},
    {"SNY", "Sony Corporation", nullptr},
    {"SPT", "Sceptre", nullptr},
    {"SRC", "Shamrock Technology", nullptr},
    {"STP", "Sceptre", nullptr},
    {"SYL", "Sylvania", nullptr},
    {"TAT", "Tatung Co. of America, Inc.", nullptr},
    {"TAX", "Taxan", nullptr},
    {"TCM", "Techmedia", nullptr},
    {"TEA", "Teac", nullptr},
    {"TOS", "Toshiba", nullptr},
    {"TRL", "Royal Information Company", nullptr},
    {"TSB", "Toshiba, Inc", nullptr},
    {"TTK", "Totoku", nullptr},
    {"TVM", "TVM Monitor", nullptr},
    {"UNM", "Unisys Corporation", nullptr},
    {"VES", "Vestel", nullptr},
    {"VOB", "Vobis", nullptr},
    {"VSC", "ViewSonic Corporation", VIEWSONIC_TABLE},
    {"WTC", "Wen Technology", nullptr},
    {"ZCM", "Zenith Data Systems", nullptr},
    {"___", "Targa", nullptr},
};

// The whole text must be equal, so "ImPS/2" does not pass as "ps/2" although it ends that way; the
// callers may therefore test the two protocols in either order.
bool isPs2(const base::String& protocol) { return protocol.equalsIgnoreCase("ps/2"); }
bool isImps2(const base::String& protocol) { return protocol.equalsIgnoreCase("imps/2"); }
}  // namespace

base::String x11_driver_name_translation(const base::String& driver)
{
    // "NV" equals the row "nv" and gives "NVIDIA"; "nv_drv" equals no row and falls through to
    // "Unknown".
    for (const DriverRow& row : DRIVER_TABLE)
    {
        if (driver.equalsIgnoreCase(row.driver))
        {
            return row.description;
        }
    }
    return "Unknown";
}

// Two nested searches: the code selects a maker, then the product selects a model in that maker's
// table. "del" with 8720 gives "Dell Computer Corp." and "Dell Ultrascan V17X"; "del" with 1 gives
// the same maker and an empty model, and still returns true.
bool edid_name_translation(const base::String& code, base::UInt32 product,
                           base::String& manufacturer, base::String& model)
{
    for (const ManufacturerRow& row : MANUFACTURER_TABLE)
    {
        if (!code.equalsIgnoreCase(row.code))
        {
            continue;
        }
        manufacturer = row.name;  // code may be this same string: compared above
        // Cleared before the search so that a caller's earlier text cannot pass for the model of a
        // product that is not listed.
        model = base::String();
        // The first test covers makers without a model table, the second stops at the closing row;
        // without it the loop would run past the array.
        for (const ModelRow* m = row.models; m != nullptr && m->model != nullptr; ++m)
        {
            if (m->product == product)
            {
                model = m->model;
                break;
            }
        }
        return true;
    }
    return false;
}

// Loads the id file into a map keyed by upper-case code, keeps that map in the cache, and looks
// the code up in it. A file that cannot be opened yields no lines, so the map is empty and the
// answer is the empty text, on which readMonitor falls back to the built-in maker.
base::String pnp_vendor_name(const base::String& code)
{
    using Table = std::map<std::string, std::string>;
    static PassCache<std::shared_ptr<const Table>> tables(std::chrono::seconds(3600));
    // Holding the shared pointer keeps the map alive until the lookup below is done.
    const std::shared_ptr<const Table> table =
        tables.get("pnp.ids",
                   []
                   {
                       auto loaded = std::make_shared<Table>();
                       std::ifstream in(base::fixedPath("/usr/share/hwdata/pnp.ids").c_str());
                       std::string line;
                       while (std::getline(in, line))
                       {
                           // Five characters are the least a usable line can have: three of code,
                           // the tab and one of name. The length is tested first, so that line[3]
                           // is not read on a shorter line. Lines of another form are skipped.
                           if (line.size() < 5 || line[3] != '\t') continue;
                           std::string key = line.substr(0, 3);
                           for (char& c : key)
                               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                           std::string name = line.substr(4);
                           // Drops the carriage return of a file with CRLF line ends, which
                           // getline leaves in place, and trailing blanks.
                           while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
                               name.pop_back();
                           // emplace does not overwrite, so the first line of a repeated code
                           // wins.
                           loaded->emplace(key, name);
                       }
                       return std::shared_ptr<const Table>(loaded);
                   });
    std::string key = code.c_str();
    // The same folding as for the stored keys; the two must stay alike or codes stop matching. The
    // cast to unsigned char is needed because toupper is undefined for negative values other than
    // EOF.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto found = table->find(key);
    return found == table->end() ? base::String() : base::String(found->second.c_str());
}

// Only the beginning of the path counts, so "/dev/input/mice" and "/dev/input/event3" both give
// "USB".
base::String guess_hardware_type(const base::String& deviceFile)
{
    if (deviceFile.startsWith("/dev/psaux"))
    {
        return "PS/2";
    }
    if (deviceFile.startsWith("/dev/input"))
    {
        return "USB";
    }
    return "Unknown";
}

// "PS/2" gives 2 and "IMPS/2" gives 3. Other protocols, "ExplorerPS/2" among them, give 0, and
// guess_device_name puts those same protocols under its "Unknown" names.
base::UInt8 guess_num_buttons(const base::String& protocol)
{
    if (isPs2(protocol))
    {
        return 2;
    }
    return isImps2(protocol) ? 3 : 0;
}

// The protocol chooses the wording and the hardware type fills the middle: "ImPS/2" with "USB"
// gives "Generic USB Wheel Mouse". The empty type has its own texts, since joining it in would
// leave two spaces in a row.
base::String guess_device_name(const base::String& protocol, const base::String& hardwareType)
{
    if (isPs2(protocol))
    {
        return hardwareType.empty() ? base::String("Generic PS/2 Mouse")
                                    : "Generic " + hardwareType + " Mouse";
    }
    if (isImps2(protocol))
    {
        return hardwareType.empty() ? base::String("Generic PS/2 Wheel Mouse")
                                    : "Generic " + hardwareType + " Wheel Mouse";
    }
    return hardwareType.empty() ? base::String("Unknown Pointing Device")
                                : "Unknown " + hardwareType + " Pointing Device";
}
}  // namespace TOVIKNS2

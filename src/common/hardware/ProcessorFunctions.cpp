// ProcessorFunctions.cpp - the processor family tables.
#include "hardware/ProcessorFunctions.h"

namespace TOVIKNS2
{
namespace
{
// Turns a processor name, or a CPUID family, model and vendor, into a numeric family code by
// scanning constant tables. get_processor_family searches FAMILIES by name. Family searches MODELS
// by vendor, then by family, and indexes the codes of the row found with the model. The non-zero
// codes in MODELS are numbers FAMILIES also lists, so 17 stands for "Pentium(R) III" in both; a
// code added to one table should keep its meaning in the other.
struct FamilyName
{
    // Codes go up to 500, so a byte would not hold them.
    base::UInt16 code;
    // Compared as a whole, so marks such as "(R)" and "(TM)" belong to the key.
    const char* name;
};

// Ends with the row of code 0.
constexpr FamilyName FAMILIES[] = {
    {1, "Other"},
    {2, "Unknown"},
    {3, "8086"},
    {4, "80286"},
    {5, "80386"},
    {6, "80486"},
    {7, "8087"},
    {8, "80287"},
    {9, "80387"},
    {10, "80487"},
    {11, "Pentium(R) brand"},
    {12, "Pentium(R) Pro"},
    {13, "Pentium(R) II"},
    {14, "Pentium(R) processor with MMX technology"},
    {15, "Celeron(TM)"},
    {16, "Pentium(R) II Xeon"},
    {17, "Pentium(R) III"},
    {18, "M1 Family"},
    {19, "M2 Family"},
    {24, "K5 Family"},
    {25, "K6 Family"},
    {26, "K6-2"},
    {27, "K6-3"},
    {28, "AMD Athlon(TM) Processor Family"},
    {29, "AMD(R) Duron(TM) Processor"},
    {30, "AMD2900 Family"},
    {31, "K6-2+"},
    {32, "Power PC Family"},
    {33, "Power PC 601"},
    {34, "Power PC 603"},
    {35, "Power PC 603+"},
    {36, "Power PC 604"},
    {37, "Power PC 620"},
    {38, "Power PC X704"},
    {39, "Power PC 750"},
    {48, "Alpha Family"},
    {49, "Alpha 21064"},
    {50, "Alpha 21066"},
    {51, "Alpha 21164"},
    {52, "Alpha 21164PC"},
    {53, "Alpha 21164a"},
    {54, "Alpha 21264"},
    {55, "Alpha 21364"},
    {64, "MIPS Family"},
    {65, "MIPS R4000"},
    {66, "MIPS R4200"},
    {67, "MIPS R4400"},
    {68, "MIPS R4600"},
    {69, "MIPS R10000"},
    {80, "SPARC Family"},
    {81, "SuperSPARC"},
    {82, "microSPARC-II"},
    {83, "microSPARC-IIep"},
    {84, "UltraSPARC"},
    {85, "UltraSPARC-II"},
    {86, "UltraSPARC-IIi"},
    {87, "UltraSPARC-III"},
    {88, "UltraSPARC-IIIi"},
    {96, "68040"},
    {97, "68xxx Family"},
    {98, "68000"},
    {99, "68010"},
    {100, "68020"},
    {101, "68030"},
    {112, "Hobbit Family"},
    {120, "Crusoe(TM) TM5000 Family"},
    {121, "Crusoe(TM) TM3000 Family"},
    {128, "Weitek"},
    {130, "Itanium(TM) Processor"},
    {144, "PA-RISC Family"},
    {145, "PA-RISC 8500"},
    {146, "PA-RISC 8000"},
    {147, "PA-RISC 7300LC"},
    {148, "PA-RISC 7200"},
    {149, "PA-RISC 7100LC"},
    {150, "PA-RISC 7100"},
    {160, "V30 Family"},
    {176, "Pentium(R) III Xeon(TM)"},
    {177, "Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology"},
    {178, "Pentium(R) 4"},
    {179, "Intel(R) Xeon(TM)"},
    {180, "AS400 Family"},
    {181, "Intel(R) Xeon(TM) processor MP"},
    {182, "AMD AthlonXP(TM) Family"},
    {183, "AMD AthlonMP(TM) Family"},
    {184, "Intel(R) Itanium(R) 2"},
    {185, "AMD Opteron(TM) Family"},
    {190, "K7"},
    {200, "IBM390 Family"},
    {201, "G4"},
    {202, "G5"},
    {250, "i860"},
    {251, "i960"},
    {260, "SH-3"},
    {261, "SH-4"},
    {280, "ARM"},
    {281, "StrongARM"},
    {300, "6x86"},
    {301, "MediaGX"},
    {302, "MII"},
    {320, "WinChip"},
    {350, "DSP"},
    {500, "Video Processor"},
    {0, ""}};

// One vendor and CPUID family, with a code for each model number.
struct ModelRow
{
    // The twelve characters CPUID reports, blanks included: "UMC UMC UMC " ends with one, and a
    // trimmed text would not equal it.
    const char* vendor;
    const char* manufacturer;
    unsigned int family;
    // Indexed by model, 0 to 15; a 0 marks a model without a code. The bound of 15 tested in
    // Family comes from this size, so the two must change together.
    base::UInt16 codes[16];
};

// Rows of one vendor must agree on the manufacturer, since Family copies it from each vendor row
// it passes. Example: "AuthenticAMD", family 6, model 3 reads the fourth code of its row, 29, the
// Duron.
constexpr ModelRow MODELS[] = {
    {"GenuineIntel", "Intel", 4, {6, 6, 6, 6, 6, 6, 0, 6, 6, 6, 0, 0, 0, 0, 0, 0}},
    {"GenuineIntel", "Intel", 5, {11, 11, 11, 11, 14, 0, 0, 11, 14, 0, 0, 0, 0, 0, 0, 0}},
    {"GenuineIntel", "Intel", 6, {12, 12, 0, 13, 0, 13, 13, 17, 17, 0, 17, 0, 0, 0, 0, 0}},
    {"GenuineIntel",
     "Intel",
     7,
     {130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130, 130}},
    {"GenuineIntel",
     "Intel",
     15,
     {178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178, 178}},
    {"AuthenticAMD", "AMD", 4, {0, 0, 0, 6, 0, 0, 0, 6, 6, 6, 0, 0, 0, 0, 6, 6}},
    {"AuthenticAMD", "AMD", 5, {24, 24, 24, 24, 0, 0, 25, 25, 26, 27, 0, 0, 0, 0, 0, 0}},
    {"AuthenticAMD", "AMD", 6, {28, 28, 28, 29, 28, 0, 182, 29, 182, 0, 182, 0, 0, 0, 0, 0}},
    {"AuthenticAMD", "AMD", 15, {0, 0, 0, 0, 185, 185, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CyrixInstead", "Cyrix", 4, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
    {"CyrixInstead", "Cyrix", 5, {0, 0, 300, 0, 301, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CyrixInstead", "Cyrix", 6, {302, 0, 0, 0, 0, 302, 320, 320, 320, 320, 0, 0, 0, 0, 0, 0}},
    {"CyrixInstead", "Cyrix", 6, {302, 0, 0, 0, 0, 302, 320, 320, 320, 320, 0, 0, 0, 0, 0, 0}},
    {"UMC UMC UMC ", "UMC", 4, {0, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"NexGenDriven", "NexGen", 5, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"SiS SiS SiS ", "SiS", 5, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"RiseRiseRise", "Rise", 5, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CentaurHauls", "Centaur", 5, {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
    {"GenuineTMx86", "Transmeta", 5, {0, 0, 0, 0, 121, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"TransmetaCPU", "Transmeta", 5, {0, 0, 0, 0, 121, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Geode by NSC", "National Semiconductor", 5, {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
};
}  // namespace

// An empty name equals the text of the closing row and so returns that row's code, 0.
base::UInt16 get_processor_family(const base::String& name)
{
    for (const FamilyName& row : FAMILIES)
    {
        if (name == row.name) return row.code;
        // Ends the search at the closing row: a name added after it would not be found.
        if (row.code == 0) break;
    }
    return 0;
}

namespace ProcessorFunctions
{
// The parameters are unnamed because the answer does not depend on them.
base::UInt16 ProcessorType(unsigned int, unsigned int, const base::String&) { return 3; }

// Two results mean no proper match: 2, listed as "Unknown" in FAMILIES, when no row answers, and 0
// when a row answers but has no code for the model. Callers must expect both.
base::UInt16 Family(unsigned int family, unsigned int model, const base::String& vendor,
                    base::String& manufacturer)
{
    // No row has a family below 4, so the scan could give no code.
    if (family <= 3) return 2;
    for (const ModelRow& row : MODELS)
    {
        if (!vendor.equalsIgnoreCase(row.vendor)) continue;
        // Set before the family is tested, so a known vendor with an unlisted family still gets
        // its maker: "GenuineIntel" with family 8 gives "Intel" and 2.
        manufacturer = row.manufacturer;
        // The model test guards the array index. Model 23 of family 6 therefore matches no row and
        // ends in the 2 below.
        if (row.family == family && model <= 15) return row.codes[model];
    }
    return 2;
}
}  // namespace ProcessorFunctions
}  // namespace TOVIKNS2

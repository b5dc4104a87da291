/*
 * Answers locale lookups by linear search through three constant tables. Caller text goes through
 * key first, so blanks at the ends do not matter, and is then compared without regard to case. An
 * LCID lookup has two stages: the language must be found in LANGUAGES, then PAIRS may replace its
 * default code with one for the country. Where a search can hit several entries, the first one
 * wins, so table order matters.
 */
#include "tovikcommon/LanguageUtils.h"

namespace TOVIKNS2
{
namespace
{
struct Language
{
    const char* abbreviation;
    const char* name;
    base::UInt32 defaultCode;  // the LCID Windows uses for the bare language
};

// An exception to a language's default code; language must be spelled exactly as in LANGUAGES,
// because the two are compared with case.
struct Pair
{
    const char* language;
    const char* country;
    base::UInt32 code;
};

// Here code is a telephone prefix, not an LCID. It does not identify a country: "US" and "CA" both
// have 1.
struct Country
{
    const char* abbreviation;
    const char* name;
    base::UInt32 code;
};

// "nb" and "no" share the name "Norwegian". Since "nb" comes first, looking up that name gives
// "nb", and "no" does not survive a round trip through its name. Moving the entries would change
// that result.
constexpr Language LANGUAGES[] = {
    {"af", "Afrikaans", 0x0436}, {"ar", "Arabic", 0x0401},     {"be", "Belarusian", 0x0423},
    {"bg", "Bulgarian", 0x0402}, {"bn", "Bengali", 0x0445},    {"ca", "Catalan", 0x0403},
    {"cs", "Czech", 0x0405},     {"cy", "Welsh", 0x0452},      {"da", "Danish", 0x0406},
    {"de", "German", 0x0407},    {"el", "Greek", 0x0408},      {"en", "English", 0x0409},
    {"es", "Spanish", 0x0C0A},   {"et", "Estonian", 0x0425},   {"eu", "Basque", 0x042D},
    {"fa", "Persian", 0x0429},   {"fi", "Finnish", 0x040B},    {"fr", "French", 0x040C},
    {"ga", "Irish", 0x083C},     {"gl", "Galician", 0x0456},   {"he", "Hebrew", 0x040D},
    {"hi", "Hindi", 0x0439},     {"hr", "Croatian", 0x041A},   {"hu", "Hungarian", 0x040E},
    {"hy", "Armenian", 0x042B},  {"id", "Indonesian", 0x0421}, {"is", "Icelandic", 0x040F},
    {"it", "Italian", 0x0410},   {"ja", "Japanese", 0x0411},   {"ka", "Georgian", 0x0437},
    {"kk", "Kazakh", 0x043F},    {"ko", "Korean", 0x0412},     {"lt", "Lithuanian", 0x0427},
    {"lv", "Latvian", 0x0426},   {"mk", "Macedonian", 0x042F}, {"ms", "Malay", 0x043E},
    {"nb", "Norwegian", 0x0414}, {"nl", "Dutch", 0x0413},      {"nn", "Norwegian Nynorsk", 0x0814},
    {"no", "Norwegian", 0x0414}, {"pl", "Polish", 0x0415},     {"pt", "Portuguese", 0x0416},
    {"ro", "Romanian", 0x0418},  {"ru", "Russian", 0x0419},    {"sk", "Slovak", 0x041B},
    {"sl", "Slovenian", 0x0424}, {"sq", "Albanian", 0x041C},   {"sr", "Serbian", 0x081A},
    {"sv", "Swedish", 0x041D},   {"sw", "Swahili", 0x0441},    {"ta", "Tamil", 0x0449},
    {"th", "Thai", 0x041E},      {"tr", "Turkish", 0x041F},    {"uk", "Ukrainian", 0x0422},
    {"ur", "Urdu", 0x0420},      {"vi", "Vietnamese", 0x042A}, {"zh", "Chinese", 0x0804},
};

// Language and country pairs whose LCID differs from the language default.
constexpr Pair PAIRS[] = {
    {"ar", "EG", 0x0C01}, {"ar", "AE", 0x3801}, {"de", "AT", 0x0C07}, {"de", "CH", 0x0807},
    {"de", "LI", 0x1407}, {"de", "LU", 0x1007}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "GB", 0x0809}, {"en", "IE", 0x1809}, {"en", "IN", 0x4009}, {"en", "NZ", 0x1409},
    {"en", "PH", 0x3409}, {"en", "SG", 0x4809}, {"en", "ZA", 0x1C09}, {"es", "AR", 0x2C0A},
    {"es", "CL", 0x340A}, {"es", "CO", 0x240A}, {"es", "MX", 0x080A}, {"es", "PE", 0x280A},
    {"es", "US", 0x540A}, {"es", "VE", 0x200A}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"it", "CH", 0x0810}, {"nl", "BE", 0x0813},
    {"pt", "PT", 0x0816}, {"sv", "FI", 0x081D}, {"zh", "HK", 0x0C04}, {"zh", "MO", 0x1404},
    {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404},
};

// Independent of the language tables: a country may be listed here without appearing in PAIRS, as
// "US" is, and then the language default applies to it.
constexpr Country COUNTRIES[] = {
    {"AE", "United Arab Emirates", 971},
    {"AR", "Argentina", 54},
    {"AT", "Austria", 43},
    {"AU", "Australia", 61},
    {"BE", "Belgium", 32},
    {"BG", "Bulgaria", 359},
    {"BR", "Brazil", 55},
    {"CA", "Canada", 1},
    {"CH", "Switzerland", 41},
    {"CL", "Chile", 56},
    {"CN", "China", 86},
    {"CO", "Colombia", 57},
    {"CZ", "Czech Republic", 420},
    {"DE", "Germany", 49},
    {"DK", "Denmark", 45},
    {"EE", "Estonia", 372},
    {"EG", "Egypt", 20},
    {"ES", "Spain", 34},
    {"FI", "Finland", 358},
    {"FR", "France", 33},
    {"GB", "United Kingdom", 44},
    {"GR", "Greece", 30},
    {"HK", "Hong Kong", 852},
    {"HR", "Croatia", 385},
    {"HU", "Hungary", 36},
    {"ID", "Indonesia", 62},
    {"IE", "Ireland", 353},
    {"IL", "Israel", 972},
    {"IN", "India", 91},
    {"IS", "Iceland", 354},
    {"IT", "Italy", 39},
    {"JP", "Japan", 81},
    {"KR", "Korea", 82},
    {"LI", "Liechtenstein", 423},
    {"LT", "Lithuania", 370},
    {"LU", "Luxembourg", 352},
    {"LV", "Latvia", 371},
    {"MO", "Macao", 853},
    {"MX", "Mexico", 52},
    {"MY", "Malaysia", 60},
    {"NL", "Netherlands", 31},
    {"NO", "Norway", 47},
    {"NZ", "New Zealand", 64},
    {"PE", "Peru", 51},
    {"PH", "Philippines", 63},
    {"PL", "Poland", 48},
    {"PT", "Portugal", 351},
    {"RO", "Romania", 40},
    {"RS", "Serbia", 381},
    {"RU", "Russia", 7},
    {"SA", "Saudi Arabia", 966},
    {"SE", "Sweden", 46},
    {"SG", "Singapore", 65},
    {"SI", "Slovenia", 386},
    {"SK", "Slovakia", 421},
    {"TH", "Thailand", 66},
    {"TR", "Turkey", 90},
    {"TW", "Taiwan", 886},
    {"UA", "Ukraine", 380},
    {"US", "United States", 1},
    {"VE", "Venezuela", 58},
    {"VN", "Vietnam", 84},
    {"ZA", "South Africa", 27},
};

// Works on a copy because trim changes the text in place and the argument is const. Only the ends
// are trimmed; the case is left to the comparisons.
base::String key(const base::String& text)
{
    base::String k(text);
    k.trim();
    return k;
}

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. Null means the language is unknown.
const Language* findLanguage(const base::String& abbreviation)
{
    const base::String k = key(abbreviation);
    for (const Language& l : LANGUAGES)
    {
        if (k.equalsIgnoreCase(l.abbreviation))
        {
            return &l;
        }
    }
    return nullptr;
}
}  // namespace

bool LanguageUtils::getLanguageCode(const base::String& country, const base::String& language,
                                    base::UInt32& code)
{
    // Runs first because an unknown language fails whatever the country is; a new entry in PAIRS
    // therefore has no effect until its language is in LANGUAGES too.
    const Language* l = findLanguage(language);
    if (l == nullptr)
    {
        return false;
    }
    const base::String c = key(country);
    for (const Pair& p : PAIRS)
    {
        // The language is compared through l->abbreviation, the table's own spelling, so " DE "
        // from the caller still meets "de" here. With country "at" this finds 0x0C07.
        if (c.equalsIgnoreCase(p.country) && base::String(p.language) == l->abbreviation)
        {
            code = p.code;
            return true;
        }
    }
    // Reached when no pair fits, which is not a failure: "en" with "US" gives 0x0409, and so does
    // "en" with an empty or misspelt country. A caller cannot tell these cases apart from the
    // result.
    code = l->defaultCode;
    return true;
}

bool LanguageUtils::getCountryCode(const base::String& country, base::UInt32& code,
                                   base::String& countryName)
{
    const base::String c = key(country);
    for (const Country& entry : COUNTRIES)
    {
        // Only the two-letter abbreviation is searched; a full name such as "Germany" is not
        // found.
        if (c.equalsIgnoreCase(entry.abbreviation))
        {
            code = entry.code;
            countryName = entry.name;
            return true;
        }
    }
    return false;
}

base::String LanguageUtils::getLanguageFromAbbrev(const base::String& abbreviation)
{
    const Language* l = findLanguage(abbreviation);
    // Both "nb" and "no" give "Norwegian" here.
    return l ? base::String(l->name) : base::String();
}

base::String LanguageUtils::getAbbreviationFromLanguage(const base::String& language)
{
    const base::String k = key(language);
    for (const Language& l : LANGUAGES)
    {
        // The whole name has to match, so "Norwegian Nynorsk" gives "nn" and is not caught by the
        // shorter "Norwegian" before it.
        if (k.equalsIgnoreCase(l.name))
        {
            return base::String(l.abbreviation);
        }
    }
    return base::String();
}
}  // namespace TOVIKNS2

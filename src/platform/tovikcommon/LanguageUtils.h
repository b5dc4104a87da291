// LanguageUtils.h - language and country codes for locale texts.
//
// Maps the two-letter language ("en") and country ("US") of a POSIX locale
// to the Windows locale id (LCID) and the telephone country code that the
// site's inventory classes report, and language abbreviations to English
// language names and back.
//
//   UInt32 code = 0;
//   if (LanguageUtils::getLanguageCode("US", "en", code)) { ... code == 1033 (0x0409) }
//   LanguageUtils::getLanguageCode("GB", "en", code);   // 2057 (0x0809)
//   LanguageUtils::getLanguageCode("",   "de", code);   // 1031: the language's default
//   LanguageUtils::getCountryCode("DE", cc, unused);    // cc == 49
//   LanguageUtils::getLanguageFromAbbrev("fr")          // "French"
//   LanguageUtils::getAbbreviationFromLanguage("German") // "de"
//
// All lookups ignore ASCII letter case and white space at either end. The
// tables are built in; no file is read.
// Error mode: bool results (the out argument is left unchanged on false) or
// an empty text; nothing throws.
// Thread-safety: the tables are constant; any thread may call.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
class TOVIKCOMMON_API LanguageUtils
{
public:
    // getLanguageCode: the LCID of the language in the country. A country
    // that is empty or not known with this language gives the language's
    // default LCID. False (code unchanged) for an unknown language.
    static bool getLanguageCode(const base::String& country, const base::String& language,
                                base::UInt32& code);

    // getCountryCode: the telephone country code of the two-letter country
    // ("US" 1, "DE" 49). countryName receives the country's English name.
    // False (both unchanged) for an unknown country.
    [[nodiscard]] static bool getCountryCode(const base::String& country, base::UInt32& code,
                                             base::String& countryName);

    // getLanguageFromAbbrev: the English name of a two-letter language; empty
    // when unknown.
    static base::String getLanguageFromAbbrev(const base::String& abbreviation);

    // getAbbreviationFromLanguage: the two-letter abbreviation of an English
    // language name ("English" gives "en"); empty when unknown.
    static base::String getAbbreviationFromLanguage(const base::String& language);
};
}  // namespace TOVIKNS2

// LocaleInformation.h - country, language and locale of the machine, and the
// numeric language code.
//
//   String country, language, locale;
//   if (TOVIKNS2::get_locale_information(country, language, locale)) { ... "US", "en",
//   "en_US.UTF-8" } UInt32 code; if (TOVIKNS2::get_language_code(code)) { ... 1033 }
//
// The language line is the "LANG=<value>" line of the locale program (found on
// the default program path, run unprivileged, 60 seconds, the minimal
// environment; its lines are read whatever its exit status), else "LANG=" and
// the process's LANG variable. A line whose
// value is empty (the program reports the minimal environment's unset LANG)
// names no language, so the variable is asked then. From the value: the
// locale is the whole value, the language the "xx" or "xx-xx" in lower case
// letters it begins with, the country the "XX" after its "_".
//
// Logging: category "tovik.common.system", prefixes "Locale: ", "LangCode: ".
// The program's lines are those of its one run for the pass (PassCache.h: 30
// s, per host root); the variable is read on every call.
//
// Errors: false, outputs untouched, when no language line is found; nothing
// is thrown. Thread-safety: any thread; callers of one pass wait for the one
// run.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// parseLanguageLine: the three parts of a "LANG=<value>" line ("LANG=POSIX"
// gives "", "", "POSIX"). False, outputs untouched, when the line has no "="
// or an empty value.
[[nodiscard]] SOFTWARE_API bool parseLanguageLine(const base::String& line, base::String& country,
                                                  base::String& language, base::String& locale);

// parse_locale_output: the language line found as described above, parsed.
[[nodiscard]] SOFTWARE_API bool parse_locale_output(base::String& country, base::String& language,
                                                    base::String& locale);

// get_locale_information: Platform::get_locale_information, unchanged.
[[nodiscard]] SOFTWARE_API bool get_locale_information(base::String& country,
                                                       base::String& language,
                                                       base::String& locale);

// get_language_code: the LCID of the machine's country and language
// (LanguageUtils::getLanguageCode); false, code untouched, when the locale
// or its code is not known.
[[nodiscard]] SOFTWARE_API bool get_language_code(base::UInt32& code);
}  // namespace TOVIKNS2

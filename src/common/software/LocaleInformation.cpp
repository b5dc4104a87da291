/*
 * Works out the country, language and locale of the machine from a single "LANG=" line and turns
 * the first two into a numeric language code. parse_locale_output takes that line from the locale
 * program when it can, builds one from the environment when it cannot, and leaves the splitting to
 * parseLanguageLine, so both sources go through the same rules. get_language_code asks
 * get_locale_information, which hands the question to Platform, and passes the answer on to
 * LanguageUtils. Calls of parse_locale_output share a cache of program runs.
 */
#include "software/LocaleInformation.h"

#include <cstdlib>
#include <utility>

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/OrvaneCommonLinux.h"
#include "software/PassCache.h"
#include "software/detail/CommandRan.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/LanguageUtils.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.system");
}  // namespace

bool parseLanguageLine(const base::String& line, base::String& country, base::String& language,
                       base::String& locale)
{
    const std::size_t equals = line.indexOf('=');
    // The second test turns away "LANG=": its "=" is at index 4 and its length is 5, so nothing
    // follows. Past this point all three outputs are written, even when a part is empty.
    if (equals == base::String::npos || equals + 1 >= line.length())
    {
        return false;
    }
    const base::String value = line.substring(equals + 1);
    // At the start only: the letters of a code set ("C.utf8") are no language.
    language = RegularExpression(base::String("^(([a-z][a-z])|([a-z][a-z]-[a-z][a-z]))"))
                   .matching_substring(value);
    // The search is not tied to the start, and the match still carries its underscore:
    // "en_US.UTF-8" gives "_US", and substring(1) leaves "US". A value without such a part gives
    // an empty country but is no failure.
    country = RegularExpression(base::String("_[A-Z][A-Z]")).matching_substring(value).substring(1);
    locale = value;
    return true;
}

bool parse_locale_output(base::String& country, base::String& language, base::String& locale)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG2(logger, "Locale: parse_locale_output() called");
    base::String languageLine;
    const base::String program =
        FileUtils::locateExecutable("locale", TovikConstants::EXECUTABLE_DEFAULT_PATH);
    // A missing program does not end the search: languageLine stays empty and the LANG variable is
    // tried below.
    if (program.empty())
    {
        BASE_LOG_DEBUG(logger, "Locale: Could not locate the locale executable.");
    }
    else
    {
        // One run for a pass: the operating system starts it early
        // (PassListings) and every query of the pass reads its lines.
        static PassCache<std::pair<bool, base::StringArray>> runs;
        // The key is the path of the program. The flag and the lines are stored together, so a
        // later reader of the cache can tell a failed run from one that printed nothing.
        const std::pair<bool, base::StringArray> run =
            runs.get(program,
                     [&program]
                     {
                         base::StringArray output;
                         base::Process::Status status;
                         const bool exitedZero = executeUnprivilegedA(
                             program.tokenize(" \t\n\r\v"), output, "Locale:  ", "\n", "", &status,
                             60, base::Secure::minimalEnvironment());
                         // The flag comes from commandRan, not from exitedZero alone, so that a
                         // non-zero exit need not discard the output.
                         return std::make_pair(detail::commandRan(exitedZero, status), output);
                     });
        const base::StringArray& lines = run.second;
        if (!run.first)
        {
            BASE_LOG_DEBUG(logger, base::Format("Locale: Failed to execute \"%1\"", program));
        }
        else
        {
            BASE_LOG_DEBUG3(
                logger,
                base::Format("Locale:   Output of \"%1\" has %2 lines:", program, lines.size()));
            dump_to_log(lines, logger, "Locale:    Line: ", true);
            languageLine =
                RegularExpression(base::String("LANG=.*$")).first_matching_substring(lines);
            if (languageLine == "LANG=")
            {
                // The program reports the environment it was given, which
                // sets no language.
                languageLine = base::String();
            }
        }
    }
    // The line is empty here in four cases: no program, a failed run, no matching line, or a bare
    // "LANG=".
    if (languageLine.empty())
    {
        const char* lang = std::getenv("LANG");
        if (lang == nullptr)
        {
            BASE_LOG_DEBUG(logger, "Locale: No LANG environment variable is set");
        }
        else
        {
            BASE_LOG_DEBUG(logger,
                           base::Format("Locale: The LANG variable is set to \"%1\"", lang));
            // The prefix gives the variable the form parseLanguageLine expects. A variable that is
            // set but empty becomes "LANG=", which is refused there.
            languageLine = base::Format("LANG=%1", lang);
        }
    }
    base::String newCountry, newLanguage, newLocale;
    bool result = false;
    if (!parseLanguageLine(languageLine, newCountry, newLanguage, newLocale))
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("Locale:   Could not find a language line from %1", program));
    }
    else
    {
        BASE_LOG_DEBUG(logger, base::Format("Locale:   The language line is: %1", languageLine));
        BASE_LOG_DEBUG(
            logger, base::Format("Locale:   Lang=\"%1\", country=\"%2\"", newLanguage, newCountry));
        country = newCountry;
        language = newLanguage;
        locale = newLocale;
        result = true;
    }
    BASE_LOG_DEBUG(logger, "Locale: parse_locale_output() done");
    return result;
}

bool get_locale_information(base::String& country, base::String& language, base::String& locale)
{
    return Platform::get_locale_information(country, language, locale);
}

bool get_language_code(base::UInt32& code)
{
    base::Logger logger(COMPONENT_NAME);
    base::String country, language, locale;
    if (!get_locale_information(country, language, locale))
    {
        BASE_LOG_DEBUG(logger, "LangCode: Unable to get locale");
        return false;
    }
    // Only country and language choose the code; the locale string is fetched because the call
    // above returns all three.
    if (!LanguageUtils::getLanguageCode(country, language, code))
    {
        BASE_LOG_DEBUG(logger, base::Format("LangCode:   Unable to locate language code for "
                                            "country \"%1\", language \"%2\"",
                                            country, language));
        return false;
    }
    BASE_LOG_DEBUG(logger, base::Format("LangCode:   Language code=%1", code));
    return true;
}
}  // namespace TOVIKNS2

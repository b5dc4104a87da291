/*
 * Pins each text template to fixed type arguments and labels behind a plain function, so the
 * instantiation happens in this library and the caller sees no template.
 */
#include "TemplateProbe.h"

#include "text/OrvaneTextOperations.h"

namespace probe
{
long toLongOr(const base::String& text, long defaultValue)
{
    return TOVIKNS2::string_to_number_nothrow<long>(text, defaultValue, 10);
}

bool firstNumber(const base::String& text, unsigned int& out)
{
    return TOVIKNS2::extract_numbers<unsigned int>(text, out, "probe number", "Probe: ");
}

base::String hexOf(unsigned short value, bool pad) { return TOVIKNS2::Hexify(value, pad); }

base::String pairText(const base::String& a, const base::String& b)
{
    return TOVIKNS2::toString(std::make_pair(a, b));
}

void dumpLines(const base::StringArray& lines, bool verbose)
{
    // The fixed category lets a test pick these records out.
    base::Logger logger("probe.dump");
    TOVIKNS2::dump_to_log(lines, logger, "lines", verbose);
}
}  // namespace probe

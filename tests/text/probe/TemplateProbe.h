// TemplateProbe.h - a second library that compiles the text header templates,
// as every deliverable does, so the tests see them work (and log) from
// outside libtovik_text.
#pragma once

#include "base/Array.h"
#include "base/String.h"

#define TEMPLATE_PROBE_API __attribute__((visibility("default")))

namespace probe
{
TEMPLATE_PROBE_API long toLongOr(const base::String& text, long defaultValue);
TEMPLATE_PROBE_API bool firstNumber(const base::String& text, unsigned int& out);
TEMPLATE_PROBE_API base::String hexOf(unsigned short value, bool pad);
TEMPLATE_PROBE_API base::String pairText(const base::String& a, const base::String& b);
// Dumps the lines on a logger of the category "probe.dump".
TEMPLATE_PROBE_API void dumpLines(const base::StringArray& lines, bool verbose);
}  // namespace probe

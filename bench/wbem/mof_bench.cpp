// MOF compile of a 1 MB text of policy instances, untyped and typed by a class
// declared at the top of the text.
#include <benchmark/benchmark.h>

#include <string>

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"

namespace
{
// Declares, with their types, the properties that makeText assigns; a property added there belongs
// here too, or the typed run meets an undeclared one.
const char* const kClass =
    "class CCM_Scheduler_ScheduledMessage {\n"
    "  [Key] string ScheduledMessageID;\n  string TargetEndpoint;\n  string TriggerMessage;\n"
    "  string Triggers[];\n  uint32 PolicyVersion;\n  boolean Enabled;\n};\n";

std::string makeText(bool withClass)
{
    // The class must come first so that it is declared before its instances. Its length counts
    // towards the 1 MiB, which keeps both variants about equally long.
    std::string text = withClass ? kClass : "";
    // The size is tested before an instance is added, so the text ends on a whole instance and
    // overshoots by less than one.
    for (int i = 0; text.size() < 1024 * 1024; ++i)
    {
        text += "// scheduled message " + std::to_string(i) + "\n";
        text += "instance of CCM_Scheduler_ScheduledMessage\n{\n";
        // Starting at 100000 keeps the suffix six digits wide for the few thousand instances made,
        // and each key distinct: i = 7 gives 100007.
        text += "\tScheduledMessageID = \"{00000000-0000-0000-0000-" + std::to_string(100000 + i) +
                "}\";\n";
        text += "\tTargetEndpoint = \"direct:PolicyAgent_RequestAssignments\";\n";
        // After C++ unescaping the MOF still holds backslash escapes for the quotes, the carriage
        // return and the newline, so the compiler has escapes to decode.
        text += "\tTriggerMessage = \"<?xml version=\\\"1.0\\\"?><Message>\\r\\n</Message>\";\n";
        text += "\tTriggers = {\"SimpleInterval;Minutes=60;MaxRandomDelayMinutes=5\"};\n";
        text += "\tPolicyVersion = 3;\n\tEnabled = TRUE;\n};\n";
    }
    return text;
}

void compileBench(benchmark::State& state, bool withClass)
{
    const std::string text = makeText(withClass);
    const wbem::String mof(text);
    for (auto _ : state)
    {
        // Fresh arrays keep one iteration's results out of the next; creating and destroying them
        // is part of the measured time.
        wbem::CIMInstanceArray insts;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray quals;
        wbem::MOF::compileMOF(mof, wbem::CIMOMHandleIFCRef(), "kovo/policy", insts, classes, quals);
        benchmark::DoNotOptimize(insts.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_MOFCompileUntyped(benchmark::State& state) { compileBench(state, false); }
void BM_MOFCompileTyped(benchmark::State& state) { compileBench(state, true); }
}  // namespace

BENCHMARK(BM_MOFCompileUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MOFCompileTyped)->Unit(benchmark::kMillisecond);

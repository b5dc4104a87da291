// mofcomp storing a generated schema of 1,400 classes (about 4 MB of MOF, a
// class tree four levels deep, each class with descriptions, value maps and
// a method) into a fresh repository file, the program run as installers run
// it. Reports the wall time of the whole run and the size of the MOF.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "CimomTestUtil.h"
#include "base/Exec.h"
#include "support/TestPaths.h"

namespace
{

// The schema is generated and written once, before the timing, and each iteration then starts the
// mofcomp program on a repository path of its own. The clock is read by hand around the child
// process and handed to the library, so making the MOF does not count. Only the class number i
// varies the generated text, so every run compiles the same input.
constexpr int kClasses = 1400;

std::string text(const char* what, int i, std::size_t length)
{
    // The sentence is repeated until the text is long enough and then cut to exactly length
    // characters. For text("Key", 0, 200) the 7 characters of "Key 0: " and four sentences of 62
    // make 255, cut to 200. The text has no quotes or backslashes, so it can stand in a MOF string
    // as it is.
    std::string s = std::string(what) + " " + std::to_string(i) + ": ";
    while (s.size() < length)
    {
        s += "the managed element reports this value as the device gave it. ";
    }
    s.resize(length);
    return s;
}

std::string generatedMof()
{
    // The qualifiers are declared ahead of the classes that use them.
    std::string mof =
        "Qualifier Description : string = null, Scope(any), Flavor(Translatable);\n"
        "Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride);\n"
        "Qualifier Version : string = null, Scope(class, association, indication),"
        " Flavor(Restricted, Translatable);\n"
        "Qualifier ValueMap : string[], Scope(property, method, parameter);\n"
        "Qualifier Values : string[], Scope(property, method, parameter), Flavor(Translatable);\n"
        "Qualifier In : boolean = true, Scope(parameter), Flavor(DisableOverride);\n"
        "Qualifier Out : boolean = false, Scope(parameter), Flavor(DisableOverride);\n"
        "Qualifier MaxLen : uint32 = null, Scope(property, method, parameter);\n\n";
    for (int i = 0; i < kClasses; ++i)
    {
        mof += "[Version(\"2.5.0\"), Description(\"" + text("Class", i, 700) + "\")]\n";
        mof += "class Bench_Class" + std::to_string(i);
        if (i > 0)
        {
            // Class k is the parent of 7k+1 to 7k+7, so a parent always has a lower number and is
            // written before its children. Class 1399 derives from 199, then 28, 3 and 0, four
            // steps to the root.
            mof += " : Bench_Class" + std::to_string((i - 1) / 7);
        }
        mof += "\n{\n";
        // Only the root declares a key; the other classes inherit it.
        if (i == 0)
        {
            mof += "\t[Key, MaxLen(256), Description(\"" + text("Key", i, 200) +
                   "\")] string InstanceID;\n";
        }
        for (int p = 0; p < 5; ++p)
        {
            // The class number in the name keeps a class's properties apart from those it
            // inherits. Class 1399 has 25 of them, five of its own and five from each of its four
            // ancestors.
            const std::string name = "Value" + std::to_string(i) + "_" + std::to_string(p);
            mof += "\t[Description(\"" + text("Property", p, 260) +
                   "\"), ValueMap{\"0\", \"1\", \"2\", \"..\"}, Values{\"Unknown\", \"Other\", "
                   "\"Enabled\", \"Reserved\"}] uint16 " +
                   name + ";\n";
        }
        mof += "\t[Description(\"" + text("Method", i, 240) + "\")] uint32 Reset" +
               std::to_string(i) +
               "([In, Description(\"how\")] uint16 Mode, [Out, Description(\"when\")] "
               "datetime Done);\n";
        mof += "};\n\n";
    }
    return mof;
}

void BM_MofcompStoreFreshRepository(benchmark::State& state)
{
    cimomtest::TempDir dir;
    const std::string file = dir.file("generated.mof");
    const std::string mof = generatedMof();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before mofcomp reads it.
    std::ofstream(file) << mof;
    int run = 0;
    for (auto _ : state)
    {
        // A new name each time (repo0.db, repo1.db and so on), so that no run finds the classes
        // already stored by the one before.
        const std::string repo = dir.file("repo" + std::to_string(run++) + ".db");
        base::Exec::Options o;
        o.timeLimit = std::chrono::seconds(120);
        // The two clock readings enclose only the child process, from its start to its exit; a
        // steady clock is not moved by changes to the system time.
        const auto start = std::chrono::steady_clock::now();
        base::Exec::Result r =
            base::Exec::run({testsupport::testPath("CIMOM_MOFCOMP"), "-r", base::String(repo), "-n",
                             "root/bench", base::String(file)},
                            o);
        const auto took = std::chrono::steady_clock::now() - start;
        // The exit status means something only for a program that ended by itself, so that is
        // tested first.
        if (!r.status.exitTerminated() || r.status.exitStatus() != 0)
        {
            // SkipWithError marks the benchmark as failed but does not leave the loop, hence the
            // break.
            state.SkipWithError((std::string("mofcomp failed: ") + r.errorOutput.c_str()).c_str());
            break;
        }
        // With UseManualTime this is the time the library reports, so every iteration that
        // completes must set it.
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["mof_bytes"] = static_cast<double>(mof.size());
    state.counters["classes"] = kClasses;
}
BENCHMARK(BM_MofcompStoreFreshRepository)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

/*
 * Finds the path file by adding ".paths" to the target of /proc/self/exe, whatever the working
 * directory, and answers testPath from one parsed copy.
 */
#include "support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

namespace testsupport
{
namespace
{
struct PathFile
{
    std::string file;
    std::map<std::string, std::string> paths;
};

PathFile readPathFile()
{
    PathFile out;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("test paths: cannot name this program: " + error.message());
    out.file = program.string() + ".paths";
    std::ifstream in(out.file);
    if (!in)
        throw std::runtime_error("test paths: cannot read " + out.file + " (the build writes it)");
    std::string line;
    while (std::getline(in, line))
    {
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // Splitting at the first '=' lets a value contain more of them: "A=b=c" gives "b=c". For a
        // repeated name, emplace keeps the first.
        out.paths.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return out;
}
}  // namespace

const std::string& testPath(const char* name)
{
    // If reading throws, the static stays uninitialised and the next call tries again.
    static const PathFile file = readPathFile();
    const auto found = file.paths.find(name);
    if (found == file.paths.end())
        throw std::runtime_error(std::string("test paths: ") + file.file + " has no " + name);
    return found->second;
}
}  // namespace testsupport

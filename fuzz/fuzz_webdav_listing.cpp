// A package listing as the distribution point sends it (UTF-8), read by the
// listing's scan, its bounds and the parse of each kept entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "distribution/SoftwareDistribution.h"
#include "distribution/WebDAVListing.h"

namespace
{
// The entries and sizes, or the refusal.
std::string outcome(const base::String& reply)
{
    try
    {
        base::Array<base::UInt64> sizes;
        const base::StringArray entries = OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(
            "http://dp.example/SMSPKG/TST00001/", reply, &sizes);
        std::string out = "ok";
        for (std::size_t i = 0; i < entries.size(); ++i)
            out += "|" + entries[i].toStdString() + "#" + std::to_string(sizes[i]);
        return out;
    }
    catch (const base::Exception& e)
    {
        return std::string("refused: ") + e.getMessage();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)outcome(base::String(text));
    return 0;
}

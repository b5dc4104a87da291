// An XML text as the DOM parser reads it (policy, replies of the management
// point, configuration); the tree is walked, copied and written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const base::String text(std::string(reinterpret_cast<const char*>(data), size));
    try
    {
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(text);
        if (root.isNull()) return 0;
        const base::String written = root.toString();
        wbem::XMLNode holder("copy");
        holder.addChild(root);
        holder.addChild(root);  // linked by now: copied whole
        (void)wbem::XMLParserDOM::parse(written);
        (void)wbem::XMLPrettyPrint(written);
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}

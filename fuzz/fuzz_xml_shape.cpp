// The shape scan against libxml2's own reading of the same text: for any
// text the scan passes under small bounds (picked by the first byte), the
// parser, run as every reader runs it, reports no more elements than the
// bound, and no start tag with more attributes, or more bytes of attribute
// names and values, than the bounds the scan applied. A difference aborts.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Exception.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/detail/XMLReader.h"

namespace
{

struct Seen
{
    wbem::XMLLimits limits;
    std::size_t maxTagBytes = 0;  // of attribute names and values, decoded
    std::size_t elements = 0;
};

[[noreturn]] void differs(const char* what, std::size_t got, std::size_t bound)
{
    std::fprintf(stderr, "the parser saw %s %zu past the scan's bound %zu\n", what, got, bound);
    std::abort();
}

void startElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                  const xmlChar**, int nbAttributes, int, const xmlChar** attributes)
{
    auto* seen = static_cast<Seen*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (++seen->elements > seen->limits.maxElements)
        differs("elements", seen->elements, seen->limits.maxElements);
    const auto n = static_cast<std::size_t>(nbAttributes);
    if (n > seen->limits.maxAttributes) differs("attributes", n, seen->limits.maxAttributes);
    std::size_t bytes = std::strlen(reinterpret_cast<const char*>(localname));
    for (std::size_t i = 0; i < n; ++i)
    {
        const xmlChar* const* a = attributes + 5 * i;
        bytes += std::strlen(reinterpret_cast<const char*>(a[0])) +
                 static_cast<std::size_t>(a[4] - a[3]);
    }
    if (bytes > seen->maxTagBytes) differs("start tag bytes", bytes, seen->maxTagBytes);
}

void ignoreError(void*, xmlErrorPtr) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    Seen seen;
    seen.limits.maxAttributes = data[0] & 7u;
    seen.limits.maxStartTagBytes = 16 + 16 * ((data[0] >> 3) & 7u);
    seen.limits.maxElements = 1 + 4 * (data[0] >> 6);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    wbem::detail::XMLInput in;
    try
    {
        in = wbem::detail::prepareXMLInput(text, seen.limits);
    }
    catch (const base::Exception&)
    {
        return 0;  // refused before the parse
    }
    // A UTF-16 unit of two bytes may decode to three.
    seen.maxTagBytes =
        in.utf16 ? seen.limits.maxStartTagBytes * 3 / 2 : seen.limits.maxStartTagBytes;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = startElement;
    sax.serror = ignoreError;
    std::size_t fed = 0;
    xmlParserCtxtPtr ctxt = wbem::detail::createXMLPushParser(in, &sax, &seen, fed);
    while (!wbem::detail::feedXMLPushParser(ctxt, in, fed) && ctxt->wellFormed != 0)
    {
    }
    xmlFreeParserCtxt(ctxt);
    return 0;
}

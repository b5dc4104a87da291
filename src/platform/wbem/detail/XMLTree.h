// detail/XMLTree.h - a parsed libxml2 document (private to the library).
#pragma once

#include <libxml/tree.h>

#include "base/String.h"
#include "wbem/XMLParserDOM.h"

namespace wbem::detail
{

// Parses text with the DOM parser's rules (see XMLParserDOM.h); throws
// DOMException. root() is null when the text held no element.
class XMLDoc
{
public:
    explicit XMLDoc(const base::String& text, const XMLLimits& limits = XMLLimits());
    ~XMLDoc();
    XMLDoc(const XMLDoc&) = delete;
    XMLDoc& operator=(const XMLDoc&) = delete;
    xmlNodePtr root() const;

private:
    xmlDocPtr m_doc = nullptr;
};

}  // namespace wbem::detail

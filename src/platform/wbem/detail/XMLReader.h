// detail/XMLReader.h - a pull reader over the elements of an XML text, for
// decoders that build their objects while the text is read instead of from
// a tree. Private to the CIM library. Underneath, libxml2's SAX parser reads
// the text a slice at a time; what it reports waits in a queue until the
// decoder asks for it, so no tree is built and memory stays at one slice.
//
//   XMLReader r(text);                       // throws DOMException
//   if (!r.start()) ...                      // no element in the text
//   const int doc = r.depth();               // on the document element
//   use(r.name(), r.attr("ID"));
//   while (r.nextChild(doc)) { ... r.name() ... }   // each child element
//   r.finish();                              // rest of the text well-formed
//
// Model: the reader stands on one element start at a time. name() and attr()
// describe it until the next move. nextChild(d) moves to the next child
// element of the open element at depth d, skipping whatever is left of the
// child the caller did not read; it returns false at that element's end
// tag, and the element's own character data is then in text() (text and
// CDATA sections joined, entities decoded; meant for elements without child
// elements, as CIM-XML has them).
//
// The text is read under the DOM parser's rules (XMLParserDOM.h): taken as
// UTF-8 (a leading UTF-8 byte order mark skipped, the encoding declaration
// ignored, a NUL byte ending it) unless it starts with a UTF-16 byte order
// mark; no network or
// file access; a text declaring entities is refused before libxml2 sees it.
// Errors: DOMException ("XML parse error at line N: reason") for a text that
// is not well-formed, met when the reader gets there. Elements nest at most
// XML_MAX_DEPTH deep (the decoders recurse over the levels): a deeper element
// stops the reader with a DOMException, and tooDeep() tells that error apart.
// A text read inside another one (an embedded object held as the text of an
// element) is read by a reader that starts at the depth of that element
// (baseDepth), so the bound holds across every nested text, and each such
// text counts one level of embedding (embedded(), at most
// XML_MAX_EMBEDDED: the decoders refuse a deeper one). Start tags are
// bounded in attributes and bytes as for the DOM parser (XMLLimits).
// Thread-safety: one reader per thread; several readers may run at once.
#pragma once

#include <libxml/parser.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/String.h"
#include "wbem/Export.h"
#include "wbem/XMLParserDOM.h"

namespace wbem::detail
{

// The deepest element nesting any reader of XML text takes (the DOM parser's
// too).
inline constexpr int XML_MAX_DEPTH = 256;
// The deepest nesting of embedded objects the decoders take (as MOF's
// nesting of included files).
inline constexpr int XML_MAX_EMBEDDED = 16;

// A text prepared for libxml2 under the rules above.
struct XMLInput
{
    const char* data = nullptr;
    std::size_t length = 0;
    bool utf16 = false;
    // The options to parse it with.
    int options = 0;
    // The encoding to force (null: let libxml2 detect it).
    const char* encoding = nullptr;
};

// Prepares text; throws DOMException for a text declaring entities, too
// large for libxml2, or past limits (checkXMLShape).
WBEM_API XMLInput prepareXMLInput(std::string_view text, const XMLLimits& limits = XMLLimits());

// A push parser over in, the only way the readers run libxml2 (a push
// parser takes no step after a fatal error, so it reads no more of a text
// than the shape scan vouched for): given in's first bytes (a UTF-16 byte
// order mark among them), its encoding forced and its options set; sax
// null: libxml2's tree builder, user its context (ctxt->_private). fed: the
// bytes of in given. Throws DOMException when out of memory.
WBEM_API xmlParserCtxtPtr createXMLPushParser(const XMLInput& in, xmlSAXHandler* sax, void* user,
                                              std::size_t& fed);
// Gives the parser the next slice of in after fed; true when that was the
// last one.
WBEM_API bool feedXMLPushParser(xmlParserCtxtPtr ctxt, const XMLInput& in, std::size_t& fed);

// The scan of a text's start tags and elements against limits, in one pass
// before libxml2 sees the text (UTF-8, or UTF-16 in the byte order utf16
// names: 1 little-endian, 2 big-endian); throws DOMException past a bound.
void checkXMLShape(std::string_view text, int utf16, const XMLLimits& limits);

// True when text holds nothing but white space, declarations, processing
// instructions and comments.
[[nodiscard]] bool onlyXMLProlog(std::string_view text);

class XMLReader
{
public:
    // Throws DOMException (see prepareXMLInput). text must outlive the reader.
    // baseDepth: the depth of the element whose text this is (0 for a
    // document); the document element is then at baseDepth and the bound
    // counts from 0. embedded: the embedding level of the text.
    explicit XMLReader(std::string_view text, int baseDepth = 0, int embedded = 0);
    ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    // Moves to the document element; false when the text holds no element.
    // Throws DOMException.
    [[nodiscard]] bool start();
    // Moves to the next child element of the open element at depth
    // parentDepth; false at that element's end. Throws DOMException.
    [[nodiscard]] bool nextChild(int parentDepth);
    // Reads the rest of the text; throws DOMException when it is not
    // well-formed. After tooDeep() (an error its caller has taken) nothing is
    // left to read.
    void finish();

    // The current element (valid until the next move).
    int depth() const { return m_depth; }
    std::string_view name() const { return m_name; }
    // The attribute's value; "" when absent.
    std::string_view attr(std::string_view attrName) const;
    [[nodiscard]] bool hasAttr(std::string_view attrName) const;
    // The character data of the element nextChild last finished.
    const std::string& text() const { return m_text; }
    // True once the reader stopped at an element nested deeper than
    // XML_MAX_DEPTH.
    [[nodiscard]] bool tooDeep() const { return m_tooDeep; }
    // The embedding level: of the text (see the constructor), plus the
    // embedded objects the decoder is inside now (enterEmbedded).
    [[nodiscard]] int embedded() const { return m_embedded; }
    void enterEmbedded() { ++m_embedded; }
    void leaveEmbedded() { --m_embedded; }

private:
    // What libxml2's SAX parser reported, queued until the decoder asks.
    struct Event
    {
        enum Kind : unsigned char
        {
            START,
            END,
            TEXT
        };
        Kind kind;
        int depth;          // of the element; for text, of its parent + 1
        const char* name;   // START: the parser's interned name
        std::size_t begin;  // START: first attribute; TEXT: offset in m_chars
        std::size_t count;  // START: attributes; TEXT: bytes
    };
    struct Attr
    {
        const char* name;   // interned
        std::size_t begin;  // value in m_chars
        std::size_t length;
    };
    struct SAX;

    // The next event, parsing more of the text when none is queued; null at
    // the end of the text.
    const Event* next();
    void feed();
    void enterElement(const Event& e);
    [[noreturn]] void fail();

    xmlParserCtxtPtr m_ctxt = nullptr;
    std::string_view m_source;
    XMLInput m_input;
    std::size_t m_fed = 0;  // bytes of m_source given to the parser
    bool m_ended = false;   // the parser has seen the whole text
    bool m_utf16 = false;
    bool m_tooDeep = false;  // stopped at an element nested too deep
    int m_tooDeepLine = 0;

    std::vector<Event> m_events;
    std::size_t m_nextEvent = 0;
    std::vector<Attr> m_eventAttrs;
    std::string m_chars;  // attribute values and texts of the queued events
    int m_open = 0;       // elements open in the parser, from m_base
    int m_base = 0;       // the depth the text starts at
    int m_embedded = 0;

    int m_depth = -1;         // of the current element
    bool m_finished = false;  // nextChild returned false for the current element
    std::string_view m_name;
    struct View
    {
        std::string_view name;
        std::string_view value;
    };
    std::vector<View> m_attrs;  // the current element's
    std::string m_text;
};

}  // namespace wbem::detail

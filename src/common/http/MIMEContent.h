// MIMEContent.h - the MIME content model: every HTTP body, sent or received.
//
//   TOVIKNS2::MIME::ContentRef body(new TOVIKNS2::MIME::TextXMLContent(xml));
//   TOVIKNS2::MIME::ContentStreamStateRef st = body->createInitialStreamState();
//   char buf[2048];
//   for (size_t n; (n = body->getData(buf, sizeof buf, st)) != TOVIKNS2::MIME::END_OF_DATA;)
//       consume(buf, n);                       // n may be 0: call again
//   toString(body->getContentType());          // "text/xml; charset=UTF-8"
//
// Read protocol, kept by every content class (also those derived outside
// this library): a reader takes a fresh state from createInitialStreamState()
// and calls getData(buffer, n, state) again and again. Each call copies at
// most n bytes from the position kept in the state, advances it and returns
// the count; END_OF_DATA (all bits set) when nothing is left. 0 is not the
// end. Two readers use two states; a state of another content class is
// taken as a null reference (base::NULLReferenceException).
//
// ContentTypeHeader parses a "Content-Type: type/subtype; a=b" line and
// prints the value part ("type/subtype; a=b", values quoted where they hold
// a separator). Parsing is literal: see setContentTypeString.
//
// Errors: ContentException (this header) for malformed content-type lines and
// the content classes' own failures; nothing else throws here.
// Ownership: contents and states are reference counted (atomic counts); a
// content and its states carry no lock: one thread reads one state.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/String.h"
#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
// One parameter of a content type, in the order parsed or given.
struct HTTP_API Parameter
{
    base::String name;
    base::String value;
};
using Parameters = base::Array<Parameter>;
}  // namespace HTTP

namespace MIME
{
BASE_DECLARE_EXCEPTION(Content);

// getData's result when a content has no more bytes.
inline constexpr std::size_t END_OF_DATA = static_cast<std::size_t>(-1);

class HTTP_API ContentTypeHeader
{
public:
    ContentTypeHeader();
    ContentTypeHeader(const base::String& type, const base::String& subtype,
                      const HTTP::Parameters& parameters = HTTP::Parameters());

    // setContentTypeString: parses a header line ("Content-Type: text/xml;
    // charset=\"utf-8\"") and appends its parameters to the list.
    // - the text between ':' and '/' is the type and the text after '/' up to
    //   the first ';' the subtype, both trimmed; without '/' the type is the
    //   text after ':' up to ';' untrimmed (" foo") and the subtype is empty;
    // - each "; name=value": the name trimmed, the value untrimmed up to the
    //   next ';' (quoting is not honoured); a value starting with '"' loses
    //   its first and last character;
    // - a ';' without a following '=' ends the parameters (error log).
    // Throws ContentException "Malformed content-type header: <line>" (code
    // -1) for a line without ':'.
    void setContentTypeString(const base::String& headerLine);
    // The value of the first parameter named exactly name (case respected);
    // "" when none.
    base::String getParameterValue(const base::String& name) const;

    const base::String& getHeaderText() const { return m_headerText; }
    const base::String& getType() const { return m_type; }
    const base::String& getSubType() const { return m_subtype; }
    const HTTP::Parameters& getParameters() const { return m_parameters; }

private:
    base::String m_headerText;
    base::String m_type;
    base::String m_subtype;
    HTTP::Parameters m_parameters;
};

// Text form: type "/" subtype, then "; name=value" per parameter; a value
// with a control character, blank, '"' or an RFC 2616 separator is written
// as a quoted string ('"' escaped as \"), an empty value as nothing. The
// header text is never shown.
HTTP_API std::ostream& operator<<(std::ostream& os, const ContentTypeHeader& type);
HTTP_API base::String toString(const ContentTypeHeader& type);

// A reader's position in one content; each content class has its own.
class HTTP_API ContentStreamState : public base::IntrusiveCountableBase
{
public:
    ~ContentStreamState() override;
};
using ContentStreamStateRef = base::IntrusiveReference<ContentStreamState>;

// The abstract content. The order of the virtual operations is part of the
// interface (classes outside this library derive from it).
class HTTP_API Content : public base::IntrusiveCountableBase
{
public:
    ~Content() override;
    virtual ContentTypeHeader getContentType() = 0;
    // True when getContentLength() is the exact number of bytes reading gives.
    virtual bool hasContentLength() = 0;
    virtual std::size_t getContentLength() = 0;
    virtual std::size_t getData(char* buffer, std::size_t n,
                                const ContentStreamStateRef& state) = 0;
    virtual ContentStreamStateRef createInitialStreamState() const = 0;
    // The bytes reading gives, when the content holds them in memory in one
    // block (valid while the content lives, unchanged by reading); empty
    // otherwise. A reader that can take them as they are (a digest) need not
    // copy them out piece by piece.
    virtual std::string_view heldBytes() const;
    // Writes the bytes reading gives to os: held bytes as they are, others
    // read in large pieces (a multipart writes its parts so, in turn).
    // Errors: getData's and the stream's exceptions pass out.
    virtual void writeTo(std::ostream& os);
};
using ContentRef = base::IntrusiveReference<Content>;
using Contents = base::Array<ContentRef>;

}  // namespace MIME
}  // namespace TOVIKNS2

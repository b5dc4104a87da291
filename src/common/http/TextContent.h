// TextContent.h - text bodies: UTF-8 from a String, or UTF-16 from 16-bit
// units, as text/plain (TextPlainContent) or text/xml (TextXMLContent).
//
//   MIME::ContentRef xml(new MIME::TextXMLContent(report));   // text/xml; charset=UTF-8
//   base::Array<base::UInt16> units = ...;
//   MIME::ContentRef t(new MIME::TextPlainContent(units, MIME::TextContent::E_LITTLE_ENDIAN));
//
// The bytes are fixed by the constructor: a String's bytes unchanged, or two
// bytes per unit in the order the flag gives (E_LITTLE_ENDIAN low byte
// first, E_BIG_ENDIAN high byte first, any other value the unit's bytes as
// they lie in memory). No byte-order mark is added. The length is always
// known; any number of states read one content independently.
// Errors: a state of another class raises base::NULLReferenceException;
// nothing else fails. Logs at debug2 under "tovik.common.http.content".
// Thread-safety: a content is not changed after it is built; each state
// belongs to one thread at a time.
#pragma once

#include "base/Array.h"
#include "base/Types.h"
#include "http/MIMEContent.h"

namespace TOVIKNS2
{
namespace MIME
{
class HTTP_API TextContentStreamState : public ContentStreamState
{
public:
    ~TextContentStreamState() override;
    std::size_t position = 0;
};

class HTTP_API TextContent : public Content
{
public:
    enum EByteOrderingFlag
    {
        E_LITTLE_ENDIAN = 0,
        E_BIG_ENDIAN = 1
    };

    // charset "UTF-8"; the text's bytes.
    explicit TextContent(const base::String& text);
    // charset "UTF-16"; two bytes per unit in the flag's order.
    TextContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order);
    ~TextContent() override;

    ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override;
    ContentStreamStateRef createInitialStreamState() const override;
    virtual base::String getSubtype() const = 0;

    const base::String& getCharset() const { return m_charset; }

private:
    base::String m_charset;
    base::Array<base::UInt8> m_bytes;
};

class HTTP_API TextPlainContent : public TextContent
{
public:
    explicit TextPlainContent(const base::String& text);
    TextPlainContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order);
    ~TextPlainContent() override;
    base::String getSubtype() const override;
};

class HTTP_API TextXMLContent : public TextContent
{
public:
    explicit TextXMLContent(const base::String& text);
    TextXMLContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order);
    ~TextXMLContent() override;
    base::String getSubtype() const override;
};

}  // namespace MIME
}  // namespace TOVIKNS2

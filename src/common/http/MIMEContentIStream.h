// MIMEContentIStream.h - reading any content without knowing its class: an
// input stream, a byte array, or a read-only OpenSSL BIO.
//
//   HTTP::MIMEContentIStream in(body);            // std::iostream over the content
//   base::Array<char> all = MIME::getContentData(part, MIME::END_OF_DATA);
//   BIO* bio = MIME::BIO_new_httpcontent(body);   // for PKCS#7; BIO_free(bio)
//
// Each adapter creates one state of its content and reads it once from the
// start (a one-time response body can be wrapped once only). A content
// read that returns 0 is not the end: the stream buffer and the BIO ask again
// until they get bytes or END_OF_DATA, so a pause between a content's pieces
// never ends the data early.
// The stream buffer holds 4096 bytes; getContentData reads in steps of at
// most 2048 bytes.
// Errors: getContentData of a null content throws ContentException "Unable
// to get content data: Null content supplied" (code -1); a stream over a null
// content raises base::NULLReferenceException; a BIO over a null content
// fails every read (-1). Exceptions of the content's getData pass out of
// getContentData, the stream buffer (the stream sets badbit and rethrows only
// when its exception mask has badbit) and BIO_read.
// Thread-safety: one reader per stream or BIO.
#pragma once

#include <iostream>

#include "base/Array.h"
#include "base/BaseStreamBuffer.h"
#include "base/Reference.h"
#include "http/MIMEContent.h"

typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;

namespace TOVIKNS2
{
namespace HTTP
{
// A request body whose length may be known in advance.
class HTTP_API PayloadIStream : public std::iostream
{
public:
    PayloadIStream();
    ~PayloadIStream() override;
    virtual bool hasContentLength() = 0;
    virtual std::size_t getContentLength() = 0;
};
using PayloadIStreamRef = base::Reference<PayloadIStream>;

class HTTP_API MIMEContentIStreamBuf : public base::BaseStreamBuffer
{
public:
    explicit MIMEContentIStreamBuf(const MIME::ContentRef& content);
    ~MIMEContentIStreamBuf() override;

protected:
    // The content's next bytes (at most n); -1 at the end of the data.
    int buffer_from_device(char* buffer, int n) override;

private:
    MIME::ContentRef m_content;
    MIME::ContentStreamStateRef m_state;
};

class HTTP_API MIMEContentIStreamBase
{
public:
    explicit MIMEContentIStreamBase(const MIME::ContentRef& content) : m_buffer(content) {}

protected:
    MIMEContentIStreamBuf m_buffer;
};

class HTTP_API MIMEContentIStream : private MIMEContentIStreamBase, public PayloadIStream
{
public:
    explicit MIMEContentIStream(const MIME::ContentRef& content);
    ~MIMEContentIStream() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;

private:
    MIME::ContentRef m_content;
};
}  // namespace HTTP

namespace MIME
{
// Up to max bytes of the content read with a fresh state (max END_OF_DATA:
// all of it; 0: nothing, without reading).
HTTP_API base::Array<char> getContentData(const ContentRef& content, std::size_t max);
// Up to max bytes read with the caller's state, from where it stands.
HTTP_API base::Array<char> getContentData(const ContentRef& content, ContentStreamStateRef& state,
                                          std::size_t max);

// The BIO method "HTTP Content BIO": read only; ctrl answers 0 to every
// command; reads return the byte count, -1 at the end of the data.
HTTP_API const BIO_METHOD* BIO_s_httpcontent();
// A new BIO reading the content from its start (its state is made here);
// null when OpenSSL cannot make one. The caller frees it with BIO_free.
HTTP_API BIO* BIO_new_httpcontent(const ContentRef& content);
}  // namespace MIME
}  // namespace TOVIKNS2

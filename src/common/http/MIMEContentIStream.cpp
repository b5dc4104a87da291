/*
 * Lets code that knows only streams, byte arrays or OpenSSL BIOs read a content. Each adapter
 * pairs the content with a stream state and pulls bytes through getData. The stream path runs from
 * MIMEContentIStream through buffer_from_device of its buffer; the BIO path runs from BIO_read
 * through httpContentBioRead, which finds content and state in a BioRecord kept as the BIO's data.
 */
#include "http/MIMEContentIStream.h"

#include <openssl/bio.h>

#include <algorithm>
#include <vector>

namespace TOVIKNS2
{
namespace HTTP
{
// Starting with a null buffer sets badbit, so a derived class must attach a buffer with rdbuf
// before the stream can be read.
PayloadIStream::PayloadIStream() : std::iostream(nullptr) {}
PayloadIStream::~PayloadIStream() = default;

MIMEContentIStreamBuf::MIMEContentIStreamBuf(const MIME::ContentRef& content)
    : base::BaseStreamBuffer(E_IN, 4096),
      m_content(content),
      m_state(content->createInitialStreamState())
{
}

MIMEContentIStreamBuf::~MIMEContentIStreamBuf() = default;

int MIMEContentIStreamBuf::buffer_from_device(char* buffer, int n)
{
    if (n <= 0)
    {
        return -1;
    }
    for (;;)
    {
        const std::size_t got = m_content->getData(buffer, static_cast<std::size_t>(n), m_state);
        if (got == MIME::END_OF_DATA)
        {
            return -1;
        }
        if (got > 0)
        {
            // The count fits an int because getData copies at most n bytes.
            return static_cast<int>(got);
        }
    }
}

MIMEContentIStream::MIMEContentIStream(const MIME::ContentRef& content)
    : MIMEContentIStreamBase(content), m_content(content)
{
    // The buffer already exists here, as MIMEContentIStreamBase is the first base. Besides
    // attaching it, rdbuf clears the badbit left by the null buffer.
    rdbuf(&m_buffer);
}

MIMEContentIStream::~MIMEContentIStream() = default;

bool MIMEContentIStream::hasContentLength() { return m_content->hasContentLength(); }

std::size_t MIMEContentIStream::getContentLength() { return m_content->getContentLength(); }
}  // namespace HTTP

namespace MIME
{
base::Array<char> getContentData(const ContentRef& content, std::size_t max)
{
    if (!content)
    {
        BASE_THROW(ContentException, "Unable to get content data: Null content supplied");
    }
    ContentStreamStateRef state = content->createInitialStreamState();
    return getContentData(content, state, max);
}

// With a limit of 5000 and full reads, the loop asks for 2048, 2048 and 904 bytes and then stops
// without asking for the end. The state stays where reading stopped, so another call with it goes
// on from there.
base::Array<char> getContentData(const ContentRef& content, ContentStreamStateRef& state,
                                 std::size_t max)
{
    std::vector<char> out;
    std::size_t remaining = max;
    char buffer[2048];
    for (;;)
    {
        if (max != END_OF_DATA && remaining == 0)
        {
            break;
        }
        // END_OF_DATA as max is the largest size_t, so min picks the buffer size, and remaining is
        // never lowered in that case.
        const std::size_t got =
            content->getData(buffer, std::min<std::size_t>(remaining, sizeof buffer), state);
        if (got == END_OF_DATA)
        {
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
        if (max != END_OF_DATA)
        {
            remaining -= got;
        }
    }
    return base::Array<char>(std::move(out));
}

namespace
{
// Owned by its BIO: made in httpContentBioCreate and deleted in httpContentBioDestroy. Its
// references keep the content and the state alive as long as the BIO exists.
struct BioRecord
{
    ContentRef content;
    ContentStreamStateRef state;
};

int httpContentBioRead(BIO* bio, char* buffer, int length)
{
    BioRecord* rec = bio ? static_cast<BioRecord*>(BIO_get_data(bio)) : nullptr;
    if (!rec || !rec->content)
    {
        return -1;
    }
    if (length <= 0)
    {
        return 0;
    }
    if (!rec->state)
    {
        rec->state = rec->content->createInitialStreamState();
    }
    for (;;)
    {
        const std::size_t got =
            rec->content->getData(buffer, static_cast<std::size_t>(length), rec->state);
        if (got == END_OF_DATA)
        {
            return -1;
        }
        // 0 is not the end; OpenSSL would read it as the end.
        if (got > 0)
        {
            return static_cast<int>(got);
        }
    }
}

// BIO_eof is a ctrl command too and gets 0, so the end of the data shows only in the result of a
// read.
long httpContentBioCtrl(BIO*, int, long, void*) { return 0; }

int httpContentBioCreate(BIO* bio)
{
    if (!bio)
    {
        return 0;
    }
    BIO_set_data(bio, new BioRecord);
    // BIO_read refuses a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

int httpContentBioDestroy(BIO* bio)
{
    if (!bio)
    {
        return 0;
    }
    delete static_cast<BioRecord*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// No write callback is set, so BIO_write on such a BIO fails.
BIO_METHOD* makeMethod()
{
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "HTTP Content BIO");
    if (m)
    {
        BIO_meth_set_read(m, httpContentBioRead);
        BIO_meth_set_ctrl(m, httpContentBioCtrl);
        BIO_meth_set_create(m, httpContentBioCreate);
        BIO_meth_set_destroy(m, httpContentBioDestroy);
    }
    return m;
}

// The method lives as long as the library; freed when it is unloaded.
struct MethodHolder
{
    BIO_METHOD* method = makeMethod();
    ~MethodHolder() { BIO_meth_free(method); }
};
}  // namespace

const BIO_METHOD* BIO_s_httpcontent()
{
    // Built once, on the first call, so one type index serves every BIO made here. A BIO points to
    // this method and must be freed before the holder is destroyed.
    static MethodHolder holder;
    return holder.method;
}

BIO* BIO_new_httpcontent(const ContentRef& content)
{
    const BIO_METHOD* method = BIO_s_httpcontent();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio || !content)
    {
        return bio;
    }
    BioRecord* rec = static_cast<BioRecord*>(BIO_get_data(bio));
    rec->content = content;
    try
    {
        rec->state = content->createInitialStreamState();
    }
    catch (...)
    {
        // BIO_free runs httpContentBioDestroy, which deletes the record and drops its content
        // reference. The caller never receives the pointer, so the BIO would leak without this.
        BIO_free(bio);
        throw;
    }
    return bio;
}

}  // namespace MIME
}  // namespace TOVIKNS2

// Reading the replies of the management point into text.
#include "base/Format.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/MIMEContentIStream.h"
#include "text/TextEncodings.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace HTTP = TOVIKNS2::HTTP;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// Upper bound of one read when the length is unknown; a read may bring less.
constexpr std::size_t READ_STEP = 4096;
// Room for 16 full steps, so short replies are read without moving the buffer.
constexpr std::size_t INITIAL_CAPACITY = 65536;

// Reads exactly the announced number of bytes or throws. The limit is tested before the buffer is
// allocated, so a huge announced length costs no memory.
base::Array<char> readAnnounced(const MIME::ContentRef& part, std::size_t length)
{
    BASE_LOG_DEBUG2(mpLogger(), mpLine(Format("Content length is available (%1 bytes).  Grabbing "
                                              "entire response.",
                                              length)));
    if (length > MAX_REPLY_BODY)
    {
        BASE_THROW(
            MPCommunicationException,
            Format("Refusing a response of %1 bytes: the limit is %2 bytes", length, MAX_REPLY_BODY)
                .c_str());
    }
    base::Array<char> buffer(length);
    MIME::ContentStreamStateRef state = part->createInitialStreamState();
    std::size_t total = 0;
    while (total < length)
    {
        // One call may bring less than was asked for. With 10000 bytes announced and 6000
        // received, the next call asks for 4000 at offset 6000.
        const std::size_t n = part->getData(buffer.data() + total, length - total, state);
        // The end marker is not a count, so it must be tested before n is added to the total.
        if (n == MIME::END_OF_DATA)
        {
            break;
        }
        total += n;
    }
    if (total != length)
    {
        BASE_THROW(MPCommunicationException,
                   Format("Failed to retrieve content.  Received %1 bytes, expected %2 bytes",
                          total, length)
                       .c_str());
    }
    return buffer;
}

// Reads until the source reports its end, and throws if the limit comes first; a cut-off reply is
// never returned.
base::Array<char> readUnannounced(const MIME::ContentRef& part)
{
    BASE_LOG_DEBUG2(mpLogger(), mpLine(Format("Content length is not available.  Grabbing entire "
                                              "response (up to %1 bytes).",
                                              MAX_UNANNOUNCED_BODY)));
    std::vector<char> buffer;
    buffer.reserve(INITIAL_CAPACITY);
    MIME::ContentStreamStateRef state = part->createInitialStreamState();
    std::size_t total = 0;
    bool complete = false;
    for (;;)
    {
        // Doubles the room up to the limit. With full reads the first growth comes at the 17th:
        // 65536 + 4096 no longer fits 65536, so 131072 is reserved.
        if (buffer.size() + READ_STEP > buffer.capacity())
        {
            buffer.reserve(std::min(2 * buffer.capacity(), MAX_UNANNOUNCED_BODY));
        }
        buffer.resize(total + READ_STEP);
        const std::size_t n = part->getData(buffer.data() + total, READ_STEP, state);
        if (n == MIME::END_OF_DATA)
        {
            complete = true;
            break;
        }
        total += n;
        // Another read is made only while a whole step fits under the limit. The end must be seen
        // by such a read, so the largest body accepted is MAX_UNANNOUNCED_BODY less 4096 bytes.
        if (total + READ_STEP > MAX_UNANNOUNCED_BODY)
        {
            break;
        }
    }
    BASE_LOG_DEBUG2(mpLogger(), mpLine(Format("Read a total of %1 bytes", total)));
    if (!complete)
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Reached maximum response size of %1 bytes without reading all data.  "
                          "Refusing to download any more when no content-length is available.",
                          MAX_UNANNOUNCED_BODY)
                       .c_str());
    }
    // Cuts off the unused rest of the last step.
    buffer.resize(total);
    return base::Array<char>(buffer.begin(), buffer.end());
}
}  // namespace

// 100 and 200 to 299 pass; redirects such as 302 count as failures.
bool statusIsGood(const HTTP::Response& response)
{
    const base::UInt16 code = response.getStatusLine().code;
    return code == 100 || (code >= 200 && code <= 299);
}

// Reads the next part of the reply only. Status, size and content type are checked before the
// validator sees the body.
String getSimpleMPResponse(HTTP::Response& response, const MPResponseValidatorRef& validator)
{
    BASE_LOG_DEBUG2(mpLogger(), mpLine("Getting simple MP response..."));
    if (!statusIsGood(response))
    {
        BASE_THROW(MPCommunicationException,
                   Format("HTTP request failed.  Status: : %1", response.getStatusLine().toString())
                       .c_str());
    }
    const MIME::ContentRef part = response.getNextPart();
    base::Array<char> buffer;
    if (part->hasContentLength())
    {
        const std::size_t length = part->getContentLength();
        // Returns before the content type check and the validator, so a caller that needs an empty
        // body verified must do it itself.
        if (length == 0)
        {
            BASE_LOG_DEBUG2(mpLogger(), mpLine("Content length is 0 bytes, ignoring."));
            return String();
        }
        buffer = readAnnounced(part, length);
    }
    else
    {
        buffer = readUnannounced(part);
    }
    const MIME::ContentTypeHeader type = part->getContentType();
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Response content type=%1 (%2, %3)", type.getHeaderText(),
                                 type.getType(), type.getSubType())));
    String text = TOVIKNS2::convertToUTF8(buffer);
    if (type.getType() == "text")
    {
        // Catches an error page sent with a good status. The match is case-sensitive and made for
        // text types only.
        if (text.indexOf("<TITLE>ERROR</TITLE>") != String::npos)
        {
            BASE_THROW(MPCommunicationException,
                       Format("MP Response was an error page: %1", text).c_str());
        }
    }
    else if (type.getType() != "application")
    {
        BASE_THROW(MPCommunicationException,
                   Format("Unhandled content type: %1", type.getHeaderText()).c_str());
    }
    if (validator)
    {
        // Gets the raw bytes. The text was converted earlier, so a change the validator makes to
        // the buffer does not reach the result.
        validator->validate(buffer);
    }
    return text;
}

// Converts the remaining parts in order until a null part ends the loop; without parts the array
// is empty. The status is not looked at.
base::StringArray extractHTTPResponseText(HTTP::Response& response)
{
    base::StringArray texts;
    for (MIME::ContentRef part; (part = response.getNextPart());)
    {
        // Asking for one byte over the limit tells a part of exactly MAX_REPLY_BODY bytes, which
        // passes, from a longer one.
        const base::Array<char> bytes = MIME::getContentData(part, MAX_REPLY_BODY + 1);
        if (bytes.size() > MAX_REPLY_BODY)
        {
            BASE_THROW(
                MPCommunicationException,
                Format("Refusing a response part of more than %1 bytes", MAX_REPLY_BODY).c_str());
        }
        texts.push_back(TOVIKNS2::convertToUTF8(bytes));
    }
    return texts;
}
}  // namespace OrvaneKovo

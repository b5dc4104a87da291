// ApplicationOctetStreamContent.h - application/octet-stream bodies: bytes in
// memory (ApplicationOctetStreamContent), or the bytes of files read when the
// content is read (FileApplicationOctetStreamContent).
//
//   MIME::ContentRef bytes(new MIME::ApplicationOctetStreamContent(data, size));
//   MIME::ContentRef files(new MIME::FileApplicationOctetStreamContent({"/tmp/a", "/tmp/b"}));
//   files->getContentLength();   // sum of the files' sizes now (stat)
//
// A file content holds only its paths; its bytes are the files' bytes one
// after another, each file opened when reading reaches it and read straight
// into the caller's buffer, one file open at a time per state. A call reads
// from one file only: the call after the one that met a file's end moves on.
// Each file delivers exactly the size it has when it is opened.
//
// heldBytes: the in-memory bytes (ApplicationOctetStreamContent), none for
// files.
// Errors (ContentException): getContentLength when a stat fails ("stat: ..."
// with errno as code); getData when a file cannot be opened, or ends or fails
// before the size it had when opened. A body whose announced length no longer
// holds is thus never delivered as if it were whole. A state of another
// class raises base::NULLReferenceException. Neither class logs.
// Thread-safety: one thread uses a content and its states at a time.
#pragma once

#include "base/Array.h"
#include "base/File.h"
#include "base/String.h"
#include "base/Types.h"
#include "http/MIMEContent.h"

namespace TOVIKNS2
{
namespace MIME
{
class HTTP_API ApplicationOctetStreamContentStreamState : public ContentStreamState
{
public:
    ~ApplicationOctetStreamContentStreamState() override;
    std::size_t position = 0;
};

class HTTP_API ApplicationOctetStreamContent : public Content
{
public:
    ApplicationOctetStreamContent(const char* data, std::size_t length);
    explicit ApplicationOctetStreamContent(const base::Array<base::UInt8>& bytes);
    ~ApplicationOctetStreamContent() override;

    ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override;
    ContentStreamStateRef createInitialStreamState() const override;
    std::string_view heldBytes() const override;

private:
    base::Array<base::UInt8> m_bytes;
};

class HTTP_API FileApplicationOctetStreamContentStreamState : public ContentStreamState
{
public:
    ~FileApplicationOctetStreamContentStreamState() override;
    base::File file;             // the current file, once opened
    std::size_t fileIndex = 0;   // position of the current file in the list
    bool opened = false;         // the current file was opened
    bool atEnd = false;          // the last call met the current file's end
    base::UInt64 remaining = 0;  // bytes of the current file still to come
    base::UInt64 size = 0;       // the current file's size when opened
};

class HTTP_API FileApplicationOctetStreamContent : public Content
{
public:
    explicit FileApplicationOctetStreamContent(const base::StringArray& paths);
    ~FileApplicationOctetStreamContent() override;

    ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override;
    ContentStreamStateRef createInitialStreamState() const override;

private:
    void openCurrent(FileApplicationOctetStreamContentStreamState& st) const;
    base::StringArray m_paths;
};

}  // namespace MIME
}  // namespace TOVIKNS2

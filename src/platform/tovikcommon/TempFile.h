// TempFile.h - a new temporary file that is removed with its object.
//
//   TOVIKNS2::TempFile report;                         // throws FileSystemException
//   base::FileSystem::write(report.getFile(), data, n);
//   base::FileSystem::close(report.getFile());
//   post(report.getName());                            // readable until report goes
//
// The file is created with mode 0600 and a unique name in the system's
// temporary folder ($TMPDIR, else /tmp), open for reading and writing. The
// caller may write and close the descriptor; the destructor closes it if it
// is still open and removes the file.
// Error mode: the constructor throws base::FileSystemException when no file
// can be made; the destructor never throws (a failed removal is ignored).
// Thread-safety: one object per thread; different objects are independent.
#pragma once

#include "base/File.h"
#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
class TOVIKCOMMON_API TempFile
{
public:
    TempFile();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // getName: the file's path.
    const base::String& getName() const { return m_name; }
    // getFile: the open file (empty after the caller closed it).
    base::File& getFile() { return m_file; }
    // getDescriptor: the file's descriptor, -1 after it was closed.
    int getDescriptor() const { return m_file.getFd(); }

private:
    base::String m_name;
    base::File m_file;
};
}  // namespace TOVIKNS2

/*
 * Creates a temporary file on construction, then closes and unlinks it on destruction.
 */
#include "tovikcommon/TempFile.h"

#include <unistd.h>

#include "base/FileSystem.h"

namespace TOVIKNS2
{
TempFile::TempFile() : m_file(base::FileSystem::createTempFile(m_name)) {}

TempFile::~TempFile()
{
    m_file.close();
    ::unlink(m_name.c_str());
}
}  // namespace TOVIKNS2

// OFileStream.h - an output file stream opened from a String path.
//
//   base::OFileStream out(path);               // truncates
//   base::OFileStream log(path, std::ios::app);
//   out << "text\n";
//   if (!out.flush()) { ... write failed ... }
//
// It is a std::ofstream in binary mode; failures show in the stream state,
// nothing throws. The file is created with mode 0666 less the umask.
// Thread-safety: one stream per thread.
#pragma once

#include <fstream>

#include "base/String.h"

namespace base
{

class OFileStream : public std::ofstream
{
public:
    OFileStream() = default;
    explicit OFileStream(const String& path, std::ios::openmode extra = std::ios::trunc)
        : std::ofstream(path.c_str(), std::ios::binary | std::ios::out | extra)
    {
    }
    void open(const String& path, std::ios::openmode extra = std::ios::trunc)
    {
        std::ofstream::open(path.c_str(), std::ios::binary | std::ios::out | extra);
    }
};

}  // namespace base

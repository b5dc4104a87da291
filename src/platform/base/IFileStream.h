// IFileStream.h - an input file stream opened from a String path.
//
//   base::IFileStream in("/proc/cpuinfo");
//   if (!in) { ... cannot open ... }
//   std::string line;
//   while (std::getline(in, line)) { ... }
//
// It is a std::ifstream (binary mode, so bytes come through unchanged);
// failures show in the stream state, nothing throws.
// Thread-safety: one stream per thread.
#pragma once

#include <fstream>

#include "base/String.h"

namespace base
{

class IFileStream : public std::ifstream
{
public:
    IFileStream() = default;
    explicit IFileStream(const String& path) : std::ifstream(path.c_str(), std::ios::binary) {}
    void open(const String& path) { std::ifstream::open(path.c_str(), std::ios::binary); }
};

}  // namespace base

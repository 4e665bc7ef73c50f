// What the system says about a file without opening it, and its path separator.
#pragma once

#include <string>

namespace vorn {

// The platform's path separator: backslash on Windows, slash elsewhere.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// What tells one version of a file from another without reading it: its
// size, its last write time and (POSIX) which file it is, so a file replaced
// by a rename shows as changed even within the clock's resolution.
struct fileStamp {
  bool exists = false;
  long long size = 0;
  long long modified = 0;  // in the system's own units
  unsigned long long identity = 0;
  bool operator==(const fileStamp& other) const {
    return exists == other.exists && size == other.size && modified == other.modified &&
           identity == other.identity;
  }
};

// The stamp of the file at path itself (a link is not followed).
fileStamp stampOfFile(const std::string& path);

#ifndef _WIN32
// The stamp of the file open at the descriptor.
fileStamp stampOfDescriptor(int fd);
#endif

// True when users other than the owner and its group have any access to the
// file (POSIX modes); false on Windows, where files carry their own DACLs.
bool openToOthers(const std::string& path);

}  // namespace vorn

#pragma once

#include <string>

namespace vorn {

// The platform's path separator: backslash on Windows, slash elsewhere.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The common application-data folder followed by "zazurudiroz" and a separator,
// or empty text when the folder cannot be had. Reports on standard output.
std::string getAppDataDir();

// True when a file or directory of that name exists.
bool isPathExist(const std::string& path);

// True when every directory level of the path exists afterwards; levels
// created before a failure stay. Both separators count.
bool createDir(const std::string& path);

// The configuration, settings and retry files are never larger than this.
constexpr long long kMaxSmallFileBytes = 16LL << 20;

// Reads the whole of a regular file of at most kMaxSmallFileBytes as bytes,
// never through a link and never blocking on a special file; false when it
// cannot be opened or read, with the reason in why when given.
bool readFileText(const std::string& path, std::string& text, std::string* why = nullptr);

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

// True when users other than the owner and its group have any access to the
// file (POSIX modes); false on Windows, where files carry their own DACLs.
bool openToOthers(const std::string& path);

// The text after the last "\" or "/", or the whole path when there is none.
std::string getFileName(const std::string& path);

}  // namespace vorn

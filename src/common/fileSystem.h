#pragma once

#include <string>

#include "platform/fileStatus.h"

namespace vorn {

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

// The text after the last "\" or "/", or the whole path when there is none.
std::string getFileName(const std::string& path);

}  // namespace vorn

#pragma once

#include <string>

#include "outcome.h"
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

// Reads the whole of a regular file of at most maxBytes as bytes, never
// through a link and never blocking on a special file; a failure when it
// cannot be opened or read says why. unreadable, when given, is set when the
// system refused it (permissions, ownership, an I/O error: openedFile's
// unreadable), not for what the file is or holds.
outcome readFileText(const std::string& path, std::string& text,
                     long long maxBytes = kMaxSmallFileBytes, bool* unreadable = nullptr);

// A failure, saying why, only when path is there but the system would not
// let it be read (as readFileText's unreadable); success when it can be read,
// is missing, or is no use for what it is or holds.
outcome readableWhereThere(const std::string& path);

// The text after the last "\" or "/", or the whole path when there is none.
std::string getFileName(const std::string& path);

}  // namespace vorn

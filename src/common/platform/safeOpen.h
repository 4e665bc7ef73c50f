// Opening files that others may have tampered with: a symbolic link or
// reparse point planted in the file's place is never followed, a FIFO or
// device never blocks the opener, and the check that the file is a regular
// one is made on the opened file itself, so it cannot be swapped in between.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ownedFile.h"

namespace vorn {

struct openedFile {
  ownedFile file;        // null when refused
  long long size = 0;    // when opened for reading
  int64_t modified = 0;  // its last write, in seconds since 1970 (read on the opened file)
  bool missing = false;  // refused because there is no such file
  // Refused by the system, not for what the file is: it is there (or cannot
  // be told to be), but permissions, ownership, an I/O error or a lack of
  // resources kept it from being opened. Never set for a link, a special file
  // or one too large.
  bool unreadable = false;
  std::string reason;  // why it was refused
};

// An existing regular file for reading, of at most maxBytes (negative: any size).
openedFile openRegularFileForReading(const std::string& path, long long maxBytes = -1);

// A regular file to append to, created with the given POSIX mode when missing
// (Windows: the folder's inherited rights, or the owner-only DACL for
// kOwnerOnlyMode).
openedFile openRegularFileForAppending(const std::string& path, int mode);

}  // namespace vorn

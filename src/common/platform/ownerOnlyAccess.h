// Files that hold secrets (endpoint passwords, the retry list, the log
// archive) are readable by their owner only. POSIX: mode 0600. Windows: a
// protected DACL granting SYSTEM and the Administrators full access and no one
// else anything, set when the file is created, so the file never exists with
// the folder's inherited rights (ProgramData lets every user read).
#pragma once

#include <cstdio>
#include <string>

#include "ownedFile.h"

#ifdef _WIN32
struct _SECURITY_ATTRIBUTES;  // <windows.h>'s SECURITY_ATTRIBUTES, so this header needs none
#endif

namespace vorn {

constexpr int kOwnerOnlyMode = 0600;

// Creates the file anew, owner-only, never through a link: whatever is at the
// path (one left by a crash, or planted there) is removed first; removing a
// link removes the link, not what it points to. Opened for reading and
// writing, in text mode when asked (Windows line ends); null on failure.
ownedFile createOwnerOnlyFile(const std::string& path, bool textMode = false);

// The same for a file others may read: POSIX mode as given (whatever the
// umask); Windows: the folder's inherited rights, or owner-only for
// kOwnerOnlyMode.
ownedFile createFileAnew(const std::string& path, int mode, bool textMode = false);

#ifndef _WIN32
// The process's umask, read once (from /proc/self/status; 0777, "takes
// everything", where that cannot be read).
int processUmask();
// createFileAnew's descriptor, opened for writing only: the mode is set with
// fchmod only where the umask in force (umaskInForce) would have cut bits of
// it. -1 on failure.
int createDescriptorAnew(const std::string& path, int mode, int umaskInForce = processUmask());
#endif

#ifdef _WIN32
// Security attributes for CreateFileA; null when they cannot be built, and
// then nothing that must be owner-only may be created.
::_SECURITY_ATTRIBUTES* ownerOnlyAttributes();
#endif

}  // namespace vorn

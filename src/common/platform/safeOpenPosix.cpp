// Opening a file without following a link or blocking on a FIFO: POSIX.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/safeOpen.h"

namespace vorn {

namespace {

openedFile openPosix(const std::string& path, int flags, int mode, const char* streamMode,
                     long long maxBytes) {
  openedFile opened;
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    int error = errno;
    opened.missing = error == ENOENT || error == ENOTDIR;
    // A link, or a device or socket that no one serves, is what the file is.
    bool whatItIs = error == ELOOP || error == ENXIO || error == ENODEV;
    opened.unreadable = !opened.missing && !whatItIs;
    opened.reason = error == ELOOP ? "a symbolic link, not followed" : strerror(error);
    return opened;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    opened.reason = "not a regular file";
    return opened;
  }
  if (maxBytes >= 0 && info.st_size > maxBytes) {
    close(fd);
    opened.reason = "larger than " + std::to_string(maxBytes) + " bytes";
    return opened;
  }
  // A regular file: blocking reads and writes from here on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file.reset(fdopen(fd, streamMode));
  if (opened.file == nullptr) {
    close(fd);
    opened.reason = "cannot be opened";
    opened.unreadable = true;
  }
  opened.size = static_cast<long long>(info.st_size);
  opened.modified = static_cast<int64_t>(info.st_mtime);
  return opened;
}

}  // namespace

openedFile openRegularFileForReading(const std::string& path, long long maxBytes) {
  return openPosix(path, O_RDONLY, 0, "rb", maxBytes);
}

openedFile openRegularFileForAppending(const std::string& path, int mode) {
  return openPosix(path, O_WRONLY | O_APPEND | O_CREAT, mode, "ab", -1);
}

}  // namespace vorn

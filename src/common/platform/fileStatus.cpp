#include "fileStatus.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <sys/stat.h>
#endif

namespace vorn {

#ifndef _WIN32
namespace {

fileStamp stampOfStatus(const struct stat& info) {
  fileStamp stamp;
  stamp.exists = true;
  stamp.size = static_cast<long long>(info.st_size);
  stamp.modified =
      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  stamp.identity = (static_cast<unsigned long long>(info.st_dev) << 40) ^ info.st_ino;
  return stamp;
}

}  // namespace
#endif

fileStamp stampOfFile(const std::string& path) {
  fileStamp stamp;
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return stamp;
  stamp.size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  stamp.exists = true;
#else
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) stamp = stampOfStatus(info);
#endif
  return stamp;
}

#ifndef _WIN32
fileStamp stampOfDescriptor(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? stampOfStatus(info) : fileStamp();
}
#endif

bool openToOthers(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat info {};
  // stat follows a link, so the target's mode counts: 0640 gives false, 0644 true. A failed stat
  // gives false too.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0007) != 0;
#endif
}

}  // namespace vorn

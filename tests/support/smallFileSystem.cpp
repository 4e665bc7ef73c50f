/*
 * Mounts a tmpfs over a folder, fills it with one file and frees the space again. A failed mount
 * does not throw: mMounted stays false and mWhy keeps the reason. Check mounted() before fill(),
 * which writes to whatever file system lies under the folder.
 */
#include "smallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace vorn {
namespace testSupport {

namespace {

const char* kFiller = "/.filler";

}  // namespace

smallFileSystem::smallFileSystem(const std::string& folder, int kib) : mFolder(folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
#ifdef __linux__
  // With kib = 64 the options read "size=64k,mode=0750".
  std::string options = "size=" + std::to_string(kib) + "k,mode=0750";
  if (mount("ssoTestTmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mMounted = true;
  } else {
    mWhy = std::string("mounting a tmpfs failed: ") + strerror(errno);
  }
#else
  (void)kib;
  mWhy = "a tmpfs is mounted on Linux only";
#endif
}

smallFileSystem::~smallFileSystem() {
#ifdef __linux__
  // MNT_DETACH takes the mount out of the tree even while a file on it is still open.
  if (mMounted) umount2(mFolder.c_str(), MNT_DETACH);
#endif
}

void smallFileSystem::fill() {
#ifdef __linux__
  int fd = open((mFolder + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  char block[4096];
  memset(block, 'f', sizeof block);
  // Whole blocks first, then single bytes, until nothing more goes in.
  for (size_t size = sizeof block; size > 0; size = size > 1 ? size / 2 : 0) {
    while (write(fd, block, size) == static_cast<ssize_t>(size)) {
    }
  }
  fsync(fd);
  close(fd);
#endif
}

void smallFileSystem::release() {
  std::error_code ignored;
  std::filesystem::remove(mFolder + kFiller, ignored);
}

}  // namespace testSupport
}  // namespace vorn

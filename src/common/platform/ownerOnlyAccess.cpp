#include "platform/ownerOnlyAccess.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn {

#ifdef _WIN32

namespace {

// "P": the folder's entries are not inherited; SY = LocalSystem, BA = Administrators.
constexpr const char* kOwnerOnlyDescriptor = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct ownerOnlyDescriptor {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  ownerOnlyDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnerOnlyDescriptor, SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
      attributes.lpSecurityDescriptor = descriptor;
    }
  }
  // The conversion call allocates the descriptor with LocalAlloc, hence LocalFree, which accepts
  // null when the conversion failed.
  ~ownerOnlyDescriptor() { LocalFree(attributes.lpSecurityDescriptor); }
};

// Takes over the handle. Once the descriptor exists it owns the handle, so a later failure closes
// the descriptor and not the handle as well.
FILE* streamOn(HANDLE handle, bool textMode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                           _O_RDWR | (textMode ? _O_TEXT : _O_BINARY));
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, textMode ? "w+" : "w+b");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace

SECURITY_ATTRIBUTES* ownerOnlyAttributes() {
  // Built on the first call and kept until the process ends, so the returned pointer stays valid
  // for callers.
  static ownerOnlyDescriptor descriptor;
  return descriptor.attributes.lpSecurityDescriptor != nullptr ? &descriptor.attributes : nullptr;
}

ownedFile createFileAnew(const std::string& path, int mode, bool textMode) {
  SECURITY_ATTRIBUTES* security = nullptr;
  if (mode == kOwnerOnlyMode) {
    security = ownerOnlyAttributes();
    // Going on with null attributes would create the file with the folder's inherited rights, so
    // creation is refused instead.
    if (security == nullptr) return nullptr;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // FILE_FLAG_OPEN_REPARSE_POINT: never created through a planted reparse point.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return ownedFile(streamOn(handle, textMode));
    // Only an existing file is deleted and tried again; another error, or a failed delete, ends
    // the attempt with null.
    if (GetLastError() != ERROR_FILE_EXISTS || !DeleteFileA(path.c_str())) return nullptr;
  }
  return nullptr;
}

#else

namespace {

// "Umask:\t0022" in /proc/self/status; -1 when it is not there.
int umaskFromStatus() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return -1;
  text[length] = '\0';
  const char* found = strstr(text, "\nUmask:");
  if (found == nullptr) return -1;
  char* end = nullptr;
  long value = strtol(found + 8, &end, 8);
  return end != found + 8 && value >= 0 && value <= 0777 ? static_cast<int>(value) : -1;
}

int openAnew(const std::string& path, int flags, int mode, int umaskInForce) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
    if (fd >= 0) {
      // The umask takes nothing from what others are meant to read.
      if ((umaskInForce & mode) != 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        close(fd);
        unlink(path.c_str());
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST || unlink(path.c_str()) != 0) return -1;
  }
  return -1;
}

}  // namespace

int processUmask() {
  // Read once: only this process changes its umask, and the product never does.
  static const int umask = [] {
    int read = umaskFromStatus();
    return read >= 0 ? read : 0777;
  }();
  return umask;
}

int createDescriptorAnew(const std::string& path, int mode, int umaskInForce) {
  return openAnew(path, O_WRONLY, mode, umaskInForce);
}

ownedFile createFileAnew(const std::string& path, int mode, bool textMode) {
  (void)textMode;
  int fd = openAnew(path, O_RDWR, mode, processUmask());
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+");
  if (file == nullptr) close(fd);
  return ownedFile(file);
}

#endif

ownedFile createOwnerOnlyFile(const std::string& path, bool textMode) {
  return createFileAnew(path, kOwnerOnlyMode, textMode);
}

}  // namespace vorn

#include "platform/safeOpen.h"

#include "platform/ownerOnlyAccess.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#endif

namespace vorn {

namespace {

#ifdef _WIN32

openedFile openWindows(const std::string& path, DWORD access, DWORD disposition, int crtFlags,
                       const char* mode, long long maxBytes,
                       SECURITY_ATTRIBUTES* security = nullptr) {
  openedFile opened;
  HANDLE handle =
      CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  security, disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    opened.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    opened.unreadable = !opened.missing;
    opened.reason =
        opened.missing ? "no such file" : "cannot be opened (error " + std::to_string(error) + ")";
    return opened;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    opened.reason = "not a regular file";
    return opened;
  }
  if (maxBytes >= 0 && size.QuadPart > maxBytes) {
    CloseHandle(handle);
    opened.reason = "larger than " + std::to_string(maxBytes) + " bytes";
    return opened;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
  if (fd < 0) {
    CloseHandle(handle);
    opened.reason = "cannot be opened";
    opened.unreadable = true;
    return opened;
  }
  opened.file.reset(_fdopen(fd, mode));
  if (opened.file == nullptr) {
    _close(fd);
    opened.reason = "cannot be opened";
    opened.unreadable = true;
  }
  opened.size = size.QuadPart;
  // 100 ns units since 1601.
  ULARGE_INTEGER written{};
  written.LowPart = info.ftLastWriteTime.dwLowDateTime;
  written.HighPart = info.ftLastWriteTime.dwHighDateTime;
  opened.modified = static_cast<int64_t>(written.QuadPart / 10000000ULL) - 11644473600LL;
  return opened;
}

#else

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

#endif

}  // namespace

openedFile openRegularFileForReading(const std::string& path, long long maxBytes) {
#ifdef _WIN32
  return openWindows(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb", maxBytes);
#else
  return openPosix(path, O_RDONLY, 0, "rb", maxBytes);
#endif
}

// The mode, or the Windows security attributes, takes effect only when this call creates the file;
// an existing one keeps its rights.
openedFile openRegularFileForAppending(const std::string& path, int mode) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES* security = nullptr;
  if (mode == kOwnerOnlyMode) {
    security = ownerOnlyAttributes();
    if (security == nullptr) {
      openedFile refused;
      refused.reason = "owner-only access rights cannot be built";
      return refused;
    }
  }
  // Access to append only, without general write access, makes writes land at the end of the file;
  // -1 turns the size limit off.
  return openWindows(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_APPEND | _O_BINARY, "ab", -1,
                     security);
#else
  return openPosix(path, O_WRONLY | O_APPEND | O_CREAT, mode, "ab", -1);
#endif
}

}  // namespace vorn

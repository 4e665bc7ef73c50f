// Opening a file without following a link or blocking on a device: Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/ownerOnlyAccess.h"
#include "platform/safeOpen.h"

namespace vorn {

namespace {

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

}  // namespace

openedFile openRegularFileForReading(const std::string& path, long long maxBytes) {
  return openWindows(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb", maxBytes);
}

openedFile openRegularFileForAppending(const std::string& path, int mode) {
  SECURITY_ATTRIBUTES* security = nullptr;
  if (mode == kOwnerOnlyMode) {
    security = ownerOnlyAttributes();
    if (security == nullptr) {
      openedFile refused;
      refused.reason = "owner-only access rights cannot be built";
      return refused;
    }
  }
  return openWindows(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_APPEND | _O_BINARY, "ab", -1,
                     security);
}

}  // namespace vorn

#include "platform/durableFile.h"

#include <stdio.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/win32.h"

namespace vorn {

namespace {

// The temporary file, created anew, readable by its owner only, never through
// a link: one left by a crash, or planted there, is removed first (removing a
// link removes the link, not what it points to).
FILE* createTemporary(const std::string& temporary) {
#ifdef _WIN32
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
      if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
      }
      FILE* file = _fdopen(fd, "w");
      if (file == nullptr) _close(fd);
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || !DeleteFileA(temporary.c_str())) return nullptr;
  }
  return nullptr;
#else
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FILE* file = fdopen(fd, "w");
      if (file == nullptr) close(fd);
      return file;
    }
    if (errno != EEXIST || unlink(temporary.c_str()) != 0) return nullptr;
  }
  return nullptr;
#endif
}

}  // namespace

bool replaceFileContent(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* file = createTemporary(temporary);
  if (file == nullptr) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  written = fflush(file) == 0 && written;
  written = _commit(_fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written || !MoveFileExA(temporary.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vorn

#include "platform/durableFile.h"

#include <stdio.h>
#ifndef _WIN32
#include <errno.h>
#include <unistd.h>
#endif

#include "ownedFile.h"
#include "platform/ownerOnlyAccess.h"
#include "platform/win32.h"

namespace vorn {

namespace {

#ifdef _WIN32
// Windows refuses a rename over a file for a moment now and then (another
// process, a scanner or wine's server holding it just then): that refusal is
// tried again, briefly, before the replace counts as failed.
constexpr int kMoveAttempts = 5;
constexpr DWORD kMovePauseMs = 10;
#endif

bool moveOver(const std::string& temporary, const std::string& path) {
#ifdef _WIN32
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    DWORD error = GetLastError();
    bool transient = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!transient || attempt == kMoveAttempts) return false;
    Sleep(kMovePauseMs);
  }
#else
  return MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#endif
}

// Writes text into a new temporary file and flushes it to disk; stamp, when
// given, gets the file's stamp once written. What was reached goes to reached.
// textMode: line feeds as the system writes them (Windows' CR LF; POSIX has none other).
#ifdef _WIN32
bool writeAnew(const std::string& temporary, const std::string& text, int mode,
               replaceProgress& reached, fileStamp* stamp, bool textMode) {
  ownedFile file = createFileAnew(temporary, mode, textMode);
  if (file == nullptr) return false;
  reached.created = true;
  // Unbuffered, so that the count is what reached the file, not the buffer.
  setvbuf(file.get(), nullptr, _IONBF, 0);
  reached.written = fwrite(text.data(), 1, text.size(), file.get());
  bool written = reached.written == text.size();
  written = fflush(file.get()) == 0 && written;
  written = _commit(_fileno(file.get())) == 0 && written;
  written = closeFile(file) && written;
  // The rename keeps the file's identity, size and time: its stamp from now on.
  if (written && stamp != nullptr) *stamp = stampOfFile(temporary);
  return written;
}
#else
bool writeAnew(const std::string& temporary, const std::string& text, int mode,
               replaceProgress& reached, fileStamp* stamp, bool /*textMode*/) {
  // Straight to the descriptor: no stream, and its mode set as it is created.
  int fd = createDescriptorAnew(temporary, mode);
  if (fd < 0) return false;
  reached.created = true;
  while (reached.written < text.size()) {
    ssize_t count = write(fd, text.data() + reached.written, text.size() - reached.written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    reached.written += static_cast<size_t>(count);
  }
  bool written = reached.written == text.size();
  written = fsync(fd) == 0 && written;
  // The rename keeps the file's identity, size and time: its stamp from now on.
  if (written && stamp != nullptr) *stamp = stampOfDescriptor(fd);
  written = close(fd) == 0 && written;
  return written;
}
#endif

// The replace, reporting how far it got when asked; unchanged, when given,
// is asked just before the rename.
replaceOutcome replaceReporting(const std::string& path, const std::string& text, int mode,
                                replaceProgress* progress, const std::function<bool()>* unchanged,
                                fileStamp* stamp, bool textMode = true) {
  replaceProgress reached;
  std::string temporary = path + ".tmp";
  bool written = writeAnew(temporary, text, mode, reached, stamp, textMode);
  reached.complete = written;
  if (progress != nullptr) *progress = reached;
  if (!reached.created) return replaceOutcome::failed;
  if (!written) {
    remove(temporary.c_str());
    return replaceOutcome::failed;
  }
  if (unchanged != nullptr && !(*unchanged)()) {
    remove(temporary.c_str());
    return replaceOutcome::changedMeanwhile;
  }
  if (!moveOver(temporary, path)) {
    remove(temporary.c_str());
    return replaceOutcome::failed;
  }
  return replaceOutcome::replaced;
}

}  // namespace

bool replaceFileContent(const std::string& path, const std::string& text, int mode) {
  return replaceReporting(path, text, mode, nullptr, nullptr, nullptr) == replaceOutcome::replaced;
}

bool replaceFileBytes(const std::string& path, const std::string& text, int mode) {
  return replaceReporting(path, text, mode, nullptr, nullptr, nullptr, false) ==
         replaceOutcome::replaced;
}

bool replaceFileContent(const std::string& path, const std::string& text,
                        replaceProgress* progress) {
  return replaceReporting(path, text, kOwnerOnlyMode, progress, nullptr, nullptr) ==
         replaceOutcome::replaced;
}

replaceOutcome replaceFileContentUnlessChanged(const std::string& path, const std::string& text,
                                               const std::function<bool()>& unchanged,
                                               fileStamp* written) {
  return replaceReporting(path, text, kOwnerOnlyMode, nullptr, &unchanged, written);
}

}  // namespace vorn

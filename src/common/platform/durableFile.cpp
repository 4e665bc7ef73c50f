#include "platform/durableFile.h"

#include <stdio.h>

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

// The replace, reporting how far it got when asked; unchanged, when given,
// is asked just before the rename. textMode: line feeds as the system writes them.
replaceOutcome replaceReporting(const std::string& path, const std::string& text, int mode,
                                replaceProgress* progress, const std::function<bool()>* unchanged,
                                fileStamp* stamp, bool textMode = true) {
  replaceProgress reached;
  std::string temporary = path + ".tmp";
  ownedFile file = createFileAnew(temporary, mode, textMode);
  if (file == nullptr) {
    if (progress != nullptr) *progress = reached;
    return replaceOutcome::failed;
  }
  reached.created = true;
  // Unbuffered, so that the count is what reached the file, not the buffer.
  setvbuf(file.get(), nullptr, _IONBF, 0);
  reached.written = fwrite(text.data(), 1, text.size(), file.get());
  bool written = reached.written == text.size();
  written = fflush(file.get()) == 0 && written;
  written = _commit(_fileno(file.get())) == 0 && written;
  written = closeFile(file) && written;
  reached.complete = written;
  if (progress != nullptr) *progress = reached;
  if (!written) {
    remove(temporary.c_str());
    return replaceOutcome::failed;
  }
  // The rename keeps the file's identity, size and time: its stamp from now on.
  if (stamp != nullptr) *stamp = stampOfFile(temporary);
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

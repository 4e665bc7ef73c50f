/*
 * Replaces a file by writing the text to a ".tmp" file beside it, syncing that, renaming it over
 * the old one and then syncing the directory, so that the rename itself reaches the disk.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/durableFile.h"

namespace vorn {

namespace {

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

bool replaceFileContent(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* file = fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // The call stands before "&& written" so that it runs even after an earlier failure; fclose in
  // particular must run to release the stream.
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    return false;
  }
  return syncDirectory(directoryOf(path));
}

}  // namespace vorn

#include "fileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ownedFile.h"
#include "platform/safeOpen.h"
#include "platform/win32.h"

namespace vorn {

std::string getAppDataDir() {
  char folder[MAX_PATH] = {0};
  HRESULT result = SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                    SHGFP_TYPE_CURRENT, folder);
  if (FAILED(result)) {
    printf("get COMMON_APPDATA failure..\n");
    return std::string();
  }
  std::string dir = std::string(folder) + kPathSeparator + "zazurudiroz" + kPathSeparator;
  printf("COMMON_APPDATA path=%s.\n", dir.c_str());
  return dir;
}

bool isPathExist(const std::string& path) { return _access(path.c_str(), 0) != -1; }

bool createDir(const std::string& path) {
  if (isPathExist(path)) return true;
  std::string prefix;
  for (size_t i = 0; i < path.size(); ++i) {
    prefix += path[i];
    char next = i + 1 < path.size() ? path[i + 1] : '\0';
    // A level is tried just before a separator or at the end: "a/b" tries "a", then "a/b". Levels
    // that already exist are passed over.
    bool levelEnds = next == '/' || next == '\\' || next == '\0';
    if (levelEnds && !isPathExist(prefix) && _mkdir(prefix.c_str()) != 0) return false;
  }
  return true;
}

outcome readFileText(const std::string& path, std::string& text, long long maxBytes,
                     bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  openedFile opened = openRegularFileForReading(path, maxBytes);
  ownedFile file = std::move(opened.file);
  if (file == nullptr) {
    if (unreadable != nullptr) *unreadable = opened.unreadable;
    return outcome::failure(opened.reason);
  }
  char chunk[65536];
  size_t count;
  errno = 0;
  while ((count = fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, count);
  if (ferror(file.get()) != 0) {
    if (unreadable != nullptr) *unreadable = true;
    return outcome::failure(errno != 0 ? std::string("read error: ") + strerror(errno)
                                       : std::string("read error"));
  }
  return outcome::success();
}

outcome readableWhereThere(const std::string& path) {
  std::string text;
  bool unreadable = false;
  outcome read = readFileText(path, text, kMaxSmallFileBytes, &unreadable);
  return unreadable ? read : outcome::success();
}

std::string getFileName(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

}  // namespace vorn

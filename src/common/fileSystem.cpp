#include "fileSystem.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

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
    bool levelEnds = next == '/' || next == '\\' || next == '\0';
    if (levelEnds && !isPathExist(prefix) && _mkdir(prefix.c_str()) != 0) return false;
  }
  return true;
}

bool readFileText(const std::string& path, std::string& text, std::string* why) {
  openedFile opened = openRegularFileForReading(path, kMaxSmallFileBytes);
  if (opened.file == nullptr) {
    if (why != nullptr) *why = opened.reason;
    return false;
  }
  char chunk[65536];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, opened.file)) > 0) text.append(chunk, count);
  bool complete = ferror(opened.file) == 0;
  fclose(opened.file);
  if (!complete && why != nullptr) *why = "read error";
  return complete;
}

std::string getFileName(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

}  // namespace vorn

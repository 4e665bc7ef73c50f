/*
 * Gives a test its data root and small helpers to read and write files there. The constructor
 * picks one of three roots: the machine-wide folder on Windows, the wine prefix's folder for a
 * Windows host, or else a new temporary folder that ProgramData then names. The first two are
 * shared, so only the zazurudiroz folder below them is removed, before and after the test; the
 * third is deleted whole.
 */
#include "tempDataRoot.h"

#include "fileSystem.h"
#include "platform/win32.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn {
namespace testSupport {

tempDataRoot::tempDataRoot() {
#ifdef _WIN32
  // Windows gives the machine-wide folder itself; the tests share it and clean up.
  char folder[MAX_PATH] = {0};
  SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
  mPath = folder;
  std::error_code ignored;
  std::filesystem::remove_all(mPath + "\\zazurudiroz", ignored);
  return;
#endif
  if (windowsHostUnderTest()) {
    // A Windows host under wine keeps its data in the prefix's C:\ProgramData.
    const char* prefix = getenv("WINEPREFIX");
    const char* home = getenv("HOME");
    // WINEPREFIX wins; otherwise HOME=/home/test gives /home/test/.wine/drive_c/ProgramData.
    mPath = std::string(prefix != nullptr ? prefix : std::string(home ? home : "") + "/.wine") +
            "/drive_c/ProgramData";
    std::error_code ignored;
    std::filesystem::remove_all(mPath + "/zazurudiroz", ignored);
    std::filesystem::create_directories(mPath, ignored);
    return;
  }
#ifndef _WIN32
  std::string pattern = (std::filesystem::temp_directory_path() / "ssoTest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
  // Processes started from here on inherit the variable; it has to be set before a host is
  // launched.
  setenv("ProgramData", mPath.c_str(), 1);
#endif
}

tempDataRoot::~tempDataRoot() {
  std::error_code ignored;
#ifdef _WIN32
  std::filesystem::remove_all(mPath + "\\zazurudiroz", ignored);
#else
  // The environment is asked again here, so SSO_TEST_WINDOWS_HOST must not change during the
  // object's life: it decides between one subfolder and the whole root.
  std::filesystem::remove_all(windowsHostUnderTest() ? mPath + "/zazurudiroz" : mPath, ignored);
#endif
}

bool windowsHostUnderTest() {
  const char* host = getenv("SSO_TEST_WINDOWS_HOST");
  return host != nullptr && *host != '\0';
}

std::string tempDataRoot::configDir() const {
  const std::string sep(1, kPathSeparator);
  return mPath + sep + "zazurudiroz" + sep + "config" + sep + "ssoCustomization" + sep;
}

std::string tempDataRoot::asHostSees(const std::string& path) const {
  // A path that does not begin with the root is returned unchanged.
  if (!windowsHostUnderTest() || path.rfind(mPath, 0) != 0) return path;
  // <root>/zazurudiroz/log/a.txt becomes C:\ProgramData\zazurudiroz\log\a.txt.
  std::string seen = "C:\\ProgramData" + path.substr(mPath.size());
  std::replace(seen.begin(), seen.end(), '/', '\\');
  return seen;
}

std::string tempDataRoot::logDir() const {
  const std::string sep(1, kPathSeparator);
  return mPath + sep + "zazurudiroz" + sep + "log" + sep;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // A missing file and an empty one both give an empty string.
  text << file.rdbuf();
  return text.str();
}

std::string readTextFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> archivesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Throws when the folder does not exist, and yields the names in no particular order.
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    if (name.rfind("TAVILOGFILE_", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace testSupport
}  // namespace vorn

#include "tempDataRoot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn {
namespace testSupport {

tempDataRoot::tempDataRoot() {
  if (windowsHostUnderTest()) {
    // A Windows host under wine keeps its data in the prefix's C:\ProgramData.
    const char* prefix = getenv("WINEPREFIX");
    const char* home = getenv("HOME");
    mPath = std::string(prefix != nullptr ? prefix : std::string(home ? home : "") + "/.wine") +
            "/drive_c/ProgramData";
    std::error_code ignored;
    std::filesystem::remove_all(mPath + "/zazurudiroz", ignored);
    std::filesystem::create_directories(mPath, ignored);
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "ssoTest.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
  setenv("ProgramData", mPath.c_str(), 1);
}

tempDataRoot::~tempDataRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(windowsHostUnderTest() ? mPath + "/zazurudiroz" : mPath, ignored);
}

bool windowsHostUnderTest() {
  const char* host = getenv("SSO_TEST_WINDOWS_HOST");
  return host != nullptr && *host != '\0';
}

std::string tempDataRoot::configDir() const {
  return mPath + "/zazurudiroz/config/ssoCustomization/";
}

std::string tempDataRoot::asHostSees(const std::string& path) const {
  if (!windowsHostUnderTest() || path.rfind(mPath, 0) != 0) return path;
  std::string seen = "C:\\ProgramData" + path.substr(mPath.size());
  std::replace(seen.begin(), seen.end(), '/', '\\');
  return seen;
}

std::string tempDataRoot::logDir() const { return mPath + "/zazurudiroz/log/"; }

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace testSupport
}  // namespace vorn

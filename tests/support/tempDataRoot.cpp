#include "tempDataRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn {
namespace testSupport {

tempDataRoot::tempDataRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ssoTest.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
  setenv("ProgramData", mPath.c_str(), 1);
}

tempDataRoot::~tempDataRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

std::string tempDataRoot::configDir() const {
  return mPath + "/zazurudiroz/config/ssoCustomization/";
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

// A fresh temporary folder that ProgramData points at for the test's lifetime.
#pragma once

#include <string>

namespace vorn {
namespace testSupport {

class tempDataRoot {
 public:
  tempDataRoot();
  ~tempDataRoot();

  const std::string& path() const { return mPath; }
  // <root>/zazurudiroz/config/ssoCustomization/
  std::string configDir() const;
  std::string configFile() const { return configDir() + "SSOconf.ini"; }
  // <root>/zazurudiroz/log/
  std::string logDir() const;

 private:
  std::string mPath;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Creates every level of the directory path.
void makeDirs(const std::string& path);

}  // namespace testSupport
}  // namespace vorn

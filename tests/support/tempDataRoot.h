// A fresh temporary folder that ProgramData points at for the test's lifetime.
#pragma once

#include <string>
#include <vector>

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
  // A path below the root as the host names it in its log (C:\ProgramData\... under wine).
  std::string asHostSees(const std::string& path) const;

 private:
  std::string mPath;
};

// True when the end-to-end tests drive the Windows plugin-host under wine
// (SSO_TEST_WINDOWS_HOST names plugin-host.exe); its data root is then the
// wine prefix's C:\ProgramData, shared, so those tests run one at a time.
bool windowsHostUnderTest();

std::string readFile(const std::string& path);
// The content read in text mode: Windows' CR LF line ends read as LF.
std::string readTextFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Creates every level of the directory path.
void makeDirs(const std::string& path);
// The names of the upload archives (TAVILOGFILE_*) in folder.
std::vector<std::string> archivesIn(const std::string& folder);

}  // namespace testSupport
}  // namespace vorn

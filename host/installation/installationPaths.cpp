/*
 * Asks Windows for the common application-data folder and builds on it the installation's folder
 * and the paths of its two credentials files.
 */
#include "installationPaths.h"

#include "fileSystem.h"
#include "platform/win32.h"

namespace vorn {
namespace host {

std::string installationFolder() {
  char folder[MAX_PATH] = {0};
  if (FAILED(
          SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::string();
  }
  return std::string(folder) + kPathSeparator + kServiceName + kPathSeparator;
}

std::string installedHostSettings() {
  std::string folder = installationFolder();
  // Without this test an unknown folder would give the bare file name, a path relative to the
  // current folder.
  return folder.empty() ? folder : folder + "host.json";
}

std::string installedAdminCredentials() {
  std::string folder = installationFolder();
  return folder.empty() ? folder : folder + "admin.json";
}

}  // namespace host
}  // namespace vorn

#include "pluginLibrary.h"

#include "platform/sharedLibrary.h"

namespace vorn {
namespace host {

pluginLibrary::~pluginLibrary() { close(); }

bool pluginLibrary::open(const std::string& path, const std::string& pluginName,
                         std::string& reason) {
  mHandle = openLibrary(path);
  if (mHandle == nullptr) {
    reason = "cannot load " + path + ": " + lastLoadError();
    return false;
  }
  create = reinterpret_cast<tCreatePluginFunc>(findSymbol(mHandle, pluginName + "_createPlugin"));
  release =
      reinterpret_cast<tReleasePluginFunc>(findSymbol(mHandle, pluginName + "_releasePlugin"));
  if (create == nullptr || release == nullptr) {
    reason = path + " does not export " + pluginName + "_createPlugin and _releasePlugin";
    close();
    return false;
  }
  return true;
}

void pluginLibrary::close() {
  if (mHandle != nullptr) closeLibrary(mHandle);
  mHandle = nullptr;
  create = nullptr;
  release = nullptr;
}

}  // namespace host
}  // namespace vorn

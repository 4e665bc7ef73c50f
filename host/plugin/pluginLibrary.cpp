/*
 * Loads a plug-in library and looks up its two entry points; create and release may be called only
 * between a successful open and close.
 */
#include "pluginLibrary.h"

#include "platform/sharedLibrary.h"

namespace vorn {
namespace host {

pluginLibrary::~pluginLibrary() { close(); }

outcome pluginLibrary::open(const std::string& path, const std::string& pluginName) {
  mHandle = openLibrary(path);
  if (mHandle == nullptr) return outcome::failure("cannot load " + path + ": " + lastLoadError());
  create = reinterpret_cast<tCreatePluginFunc>(findSymbol(mHandle, pluginName + "_createPlugin"));
  release =
      reinterpret_cast<tReleasePluginFunc>(findSymbol(mHandle, pluginName + "_releasePlugin"));
  if (create == nullptr || release == nullptr) {
    // One entry point may have been found: closing unloads the library and sets both pointers back
    // to null.
    close();
    return outcome::failure(path + " does not export " + pluginName +
                            "_createPlugin and _releasePlugin");
  }
  return outcome::success();
}

void pluginLibrary::close() {
  // The destructor calls this again after an explicit close; the null handle then skips the
  // unloading.
  if (mHandle != nullptr) closeLibrary(mHandle);
  mHandle = nullptr;
  create = nullptr;
  release = nullptr;
}

}  // namespace host
}  // namespace vorn

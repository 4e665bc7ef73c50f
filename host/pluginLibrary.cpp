/*
 * Loads a plug-in library by path and resolves its create and release functions, on Windows and
 * POSIX through the same four small helpers. A failed open gives its reason in the last argument
 * and, on a new object, leaves both pointers null. The pointers lead into the library, so they
 * must not be called after close.
 */
#include "pluginLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vorn {
namespace host {

namespace {

#ifdef _WIN32
void* openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* findSymbol(void* library, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string lastLoadError() { return "error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW makes a library with unresolved functions fail here instead of in a later call;
// RTLD_LOCAL keeps its symbols from serving libraries loaded after it.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }
void closeLibrary(void* library) { dlclose(library); }
std::string lastLoadError() {
  // dlerror clears the error as it returns it and gives null when there is none, and a std::string
  // must not be built from null.
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}
#endif

}  // namespace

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

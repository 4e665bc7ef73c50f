/*
 * Wraps the platform's loader behind untyped pointers and finds the folder the program was started
 * from. A handle from openLibrary serves findSymbol until closeLibrary, and lastLoadError must
 * follow a failure directly, since it reads the loader's latest error.
 */
#include "sharedLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

void* openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }

void* findSymbol(void* library, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string lastLoadError() { return "error " + std::to_string(GetLastError()); }

std::string executableDirectory() {
  char path[MAX_PATH] = {0};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  size_t last = text.find_last_of("\\/");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

#else

// RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps the
// library's symbols from later loaded ones.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* findSymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }

void closeLibrary(void* library) { dlclose(library); }

std::string lastLoadError() {
  // dlerror clears the error it returns, so a second call in a row gives "unknown error".
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

std::string executableDirectory() {
  char path[PATH_MAX] = {0};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  // readlink adds no terminator, so the length sets the end; "/opt/a/host" then yields "/opt/a/".
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.find_last_of('/') + 1);
}

#endif

}  // namespace host
}  // namespace vorn

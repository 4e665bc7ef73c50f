// Libraries loaded at run time: LoadLibrary and GetProcAddress on Windows,
// dlopen and dlsym elsewhere.
#pragma once

#include <string>

namespace vorn {
namespace host {

#ifdef _WIN32
constexpr const char* kPluginSuffix = ".dll";
#else
constexpr const char* kPluginSuffix = ".so";
#endif

// Null when the library cannot be loaded; lastLoadError() then says why.
void* openLibrary(const std::string& path);
void* findSymbol(void* library, const std::string& name);
void closeLibrary(void* library);
std::string lastLoadError();

// The folder of the running program, ending in a separator.
std::string executableDirectory();

}  // namespace host
}  // namespace vorn

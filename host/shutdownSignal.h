#pragma once

#include <string>

namespace vorn {
namespace host {

// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) as a request to shut down.
namespace shutdownSignal {
// Call first in main, before any thread starts, so that only wait() sees the signals.
void blockInThisProcess();
// Blocks until a shutdown signal arrives; returns its number.
int wait();
}  // namespace shutdownSignal

// The folder of the running program, ending in a separator.
std::string executableDirectory();

#ifdef _WIN32
constexpr const char* kPluginSuffix = ".dll";
#else
constexpr const char* kPluginSuffix = ".so";
#endif

}  // namespace host
}  // namespace vorn

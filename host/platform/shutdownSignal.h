#pragma once

#include <string>

namespace vorn {
namespace host {

// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) as a request to shut
// down; SIGHUP (POSIX) as one to read the host settings again.
namespace shutdownSignal {
// Call first in main, before any thread starts, so that only wait() sees the signals.
void blockInThisProcess();
// Blocks until a shutdown or reload signal arrives; returns its number.
int wait();
// The number wait() returns for a reload request (none on Windows).
bool isReload(int number);
// Delivers the signal to wait() as if it had arrived from outside (the
// Windows service manager's stop, shutdown and pre-shutdown).
void request(int number);
}  // namespace shutdownSignal

}  // namespace host
}  // namespace vorn

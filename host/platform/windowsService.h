// plugin-host under the Windows service manager (the counterpart of the
// systemd unit): when the manager started the process, the host runs as the
// service, reports SERVICE_START_PENDING until it serves (notifyServiceManager's
// READY=1) and takes stop, shutdown and pre-shutdown as its shutdown request;
// otherwise it runs in the console as before. On POSIX only the console.
#pragma once

#include <string>

namespace vorn {
namespace host {

// Runs hostMain as the service named serviceName when the service manager
// started this process, else at once in the console; returns its exit code.
int runAsServiceOrConsole(const char* serviceName, int argc, char** argv,
                          int (*hostMain)(int, char**));

// Reports the host's state to the service manager when it runs as a
// service: READY=1 is SERVICE_RUNNING, STOPPING=1 SERVICE_STOP_PENDING.
// False when it does not run as one.
bool reportServiceState(const std::string& assignments);

// Sets the service's recovery actions (restart after a failure, again and
// again) and its pre-shutdown time; false with a reason when the service is
// not registered or cannot be changed. POSIX: false.
bool configureServiceRecovery(const char* serviceName, std::string& reason);

}  // namespace host
}  // namespace vorn

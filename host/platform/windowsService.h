// plugin-host under the Windows service manager (the counterpart of the
// systemd unit): started with --service (as the installer registers it), the
// host connects to the manager as the service, reports SERVICE_START_PENDING
// until it serves (notifyServiceManager's READY=1) and takes stop, shutdown
// and pre-shutdown as its shutdown request; otherwise it runs in the console
// as before. The flag, not a failed connection, tells the two apart: wine's
// manager keeps a process that is no service waiting for seconds before it
// says so. On POSIX only the console.
#pragma once

#include <string>

namespace vorn {
namespace host {

// The command-line flag of a host started by the service manager.
constexpr const char* kServiceFlag = "--service";

// Runs hostMain as the service named serviceName when the command line holds
// kServiceFlag, else at once in the console; returns its exit code.
int runAsServiceOrConsole(const char* serviceName, int argc, char** argv,
                          int (*hostMain)(int, char**));

// True while hostMain runs as the service (started by the service manager).
bool runningAsService();

// Reports the host's state to the service manager when it runs as a
// service: READY=1 is SERVICE_RUNNING, STOPPING=1 SERVICE_STOP_PENDING.
// False when it does not run as one.
bool reportServiceState(const std::string& assignments);

// Sets the service's recovery actions (restart 5 s after a failure, again
// and again), also after an exit with a non-zero code, and its pre-shutdown
// time; false with a reason when the service is not registered or its
// recovery actions cannot be set; what else could not be set is added to
// warnings. POSIX: false.
bool configureServiceRecovery(const char* serviceName, std::string& reason, std::string& warnings);

}  // namespace host
}  // namespace vorn

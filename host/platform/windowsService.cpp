#include "windowsService.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <mutex>

#include "shutdownSignal.h"
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

namespace {

// What stop, shutdown and pre-shutdown may take: the host releases the
// plug-in and exits within it.
constexpr DWORD kStopWaitHintMs = 2000;
// Starting loads the plug-in and opens the listener; the manager waits this long.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kRestartDelayMs = 5000;
// 86,400 seconds: after a day without a failure the manager counts from zero again.
constexpr DWORD kFailureCountResetSeconds = 24 * 60 * 60;

// The manager's callbacks have no parameter for the host's data, so it is kept here. The lock
// guards handle and status, which several threads use; name, argc, argv and hostMain are set
// before the dispatcher starts and not changed afterwards.
struct serviceState {
  std::mutex lock;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  const char* name = nullptr;
  int argc = 0;
  char** argv = nullptr;
  int (*hostMain)(int, char**) = nullptr;
  int exitCode = 0;
};
serviceState gService;

// Fills in the whole status and reports it under the lock, so that reports from the control
// handler and the host's threads do not mix. Without a registered handle it does nothing.
void setState(DWORD state, DWORD waitHint, DWORD exitCode = NO_ERROR) {
  std::lock_guard<std::mutex> guard(gService.lock);
  if (gService.handle == nullptr) return;
  SERVICE_STATUS& status = gService.status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Stop requests are accepted only while running, so none is delivered during the start or a
  // second time during the stop.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
          : 0;
  status.dwWaitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
  } else {
    // A growing checkpoint shows the manager progress within a pending state. A start reports 1,
    // running 0, a stop request 1, and the host's own STOPPING=1 then 2.
    ++status.dwCheckPoint;
  }
  if (exitCode != NO_ERROR) {
    // The host's code is not a Windows error number, so it goes into the service-specific field: a
    // return of 3 is reported as ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it.
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
  } else {
    status.dwWin32ExitCode = NO_ERROR;
    status.dwServiceSpecificExitCode = 0;
  }
  SetServiceStatus(gService.handle, &status);
}

// Runs on the dispatcher's thread and must return quickly, so it reports the pending stop, passes
// the request on and does not wait for the host to end.
DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      // Reported before the host is woken; the other way round, a host that ends quickly could
      // have its SERVICE_STOPPED followed by a pending state.
      setState(SERVICE_STOP_PENDING, kStopWaitHintMs);
      shutdownSignal::request(SIGTERM);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, char**) {
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(gService.name, onControl, nullptr);
  if (handle == nullptr) {
    gService.exitCode = 1;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(gService.lock);
    gService.handle = handle;
  }
  setState(SERVICE_START_PENDING, kStartWaitHintMs);
  // The command line is the service's own (its ImagePath), not the start parameters.
  int code = gService.hostMain(gService.argc, gService.argv);
  // Stored before SERVICE_STOPPED is reported, because that report lets the dispatcher return and
  // runAsServiceOrConsole read it.
  gService.exitCode = code;
  // A non-zero code is a failure: the recovery actions restart the service.
  setState(SERVICE_STOPPED, 0, static_cast<DWORD>(code));
}

bool startedAsService(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], kServiceFlag) == 0) return true;
  }
  return false;
}

}  // namespace

// Blocks until the host ends in both cases and returns its exit code, or 1 when the service flag
// is given but no service manager started the process, as when it is typed at a console.
int runAsServiceOrConsole(const char* serviceName, int argc, char** argv,
                          int (*hostMain)(int, char**)) {
  if (!startedAsService(argc, argv)) return hostMain(argc, argv);
  gService.name = serviceName;
  gService.argc = argc;
  gService.argv = argv;
  gService.hostMain = hostMain;
  char* name = const_cast<char*>(serviceName);
  // The entry of nulls marks the end of the table.
  SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return gService.exitCode;
  fprintf(stderr, "plugin-host: %s: no service manager to serve (error %lu)\n", kServiceFlag,
          GetLastError());
  return 1;
}

bool runningAsService() {
  std::lock_guard<std::mutex> guard(gService.lock);
  return gService.handle != nullptr;
}

// True means that the service manager is the one to tell, even if the text holds neither line;
// false lets notifyServiceManager go on to NOTIFY_SOCKET.
bool reportServiceState(const std::string& assignments) {
  {
    // The lock is released before setState, which takes the same mutex; holding it across the call
    // would deadlock.
    std::lock_guard<std::mutex> guard(gService.lock);
    if (gService.handle == nullptr) return false;
  }
  auto has = [&assignments](const char* line) {
    size_t at = assignments.find(line);
    // The match must begin a line: "READY=1\nSTATUS=serving" is found at 0, while in "NOTREADY=1"
    // the character before it is no line break.
    return at != std::string::npos && (at == 0 || assignments[at - 1] == '\n');
  };
  if (has("READY=1")) setState(SERVICE_RUNNING, 0);
  if (has("STOPPING=1")) setState(SERVICE_STOP_PENDING, kStopWaitHintMs);
  return true;
}

// The recovery actions are required and decide the result. The two settings after them are extras:
// a failure there only adds to warnings, and neither is tried once the actions have failed.
bool configureServiceRecovery(const char* serviceName, std::string& reason, std::string& warnings) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    reason = "cannot open the service manager, error " + std::to_string(GetLastError());
    return false;
  }
  // SERVICE_START is needed as well, since Windows demands it of a handle that sets a restart
  // action.
  SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_CHANGE_CONFIG | SERVICE_START);
  if (service == nullptr) {
    reason = std::string("cannot open the service ") + serviceName + ", error " +
             std::to_string(GetLastError());
    CloseServiceHandle(manager);
    return false;
  }
  // Three failures are each answered by a restart after 5 seconds; the manager repeats the last
  // action for further ones.
  SC_ACTION restart[3] = {{SC_ACTION_RESTART, kRestartDelayMs},
                          {SC_ACTION_RESTART, kRestartDelayMs},
                          {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSA actions{};
  actions.dwResetPeriod = kFailureCountResetSeconds;
  actions.cActions = 3;
  actions.lpsaActions = restart;
  bool ok = ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions) != 0;
  if (!ok) reason = "setting the recovery actions failed, error " + std::to_string(GetLastError());
  // An exit with a non-zero code counts as a failure too, not only a crash.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  if (ok && !ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    warnings += "restarting after a non-zero exit could not be set (error " +
                std::to_string(GetLastError()) + "): only a crash restarts the service; ";
  }
  // Pre-shutdown: the manager waits this long for the host before shutting down.
  SERVICE_PRESHUTDOWN_INFO preshutdown{kStopWaitHintMs * 5};
  // 2000 ms times 5 gives the host 10 seconds, well above the wait hint it reports when stopping.
  if (ok && !ChangeServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) {
    warnings +=
        "the pre-shutdown time could not be set (error " + std::to_string(GetLastError()) + "); ";
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

#else

int runAsServiceOrConsole(const char*, int argc, char** argv, int (*hostMain)(int, char**)) {
  return hostMain(argc, argv);
}

bool runningAsService() { return false; }

bool reportServiceState(const std::string&) { return false; }

bool configureServiceRecovery(const char*, std::string& reason, std::string&) {
  reason = "there is no Windows service manager here";
  return false;
}

#endif

}  // namespace host
}  // namespace vorn

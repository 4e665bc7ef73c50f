// plugin-host's command line: what it may be told, with its defaults and
// bounds, and the exit codes it answers with.
#pragma once

#include <string>
#include <vector>

#include "rpc/connectionRegistry.h"
#include "hostLogger.h"

namespace vorn {
namespace host {

// Not used by any common service (and below the range the kernel hands out
// for outgoing connections, so no client can hold it).
constexpr int kDefaultPort = 17380;

// Exit codes: 0 stopped by a signal (or --help, --version, a --check that
// passed); 1 cannot serve (cannot listen, or --check found errors); 2 usage
// or configuration errors; 3 the plug-in could not be loaded or created.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;

struct hostOptions {
  std::string pluginPath;
  std::string address = "127.0.0.1";
  int port = kDefaultPort;
  std::string settingsPath;
  std::string portFile;
  std::string metricsDirectory;  // empty: no metrics file
  // The drop-in folder of managed endpoints, set in the plug-in's settings.json (empty: left as
  // is).
  std::string managedEndpoints;
  // The local admin socket (none when empty) and the group whose members may use it.
  std::string adminSocket;
  std::string adminGroup;
  // Windows: the admin named pipe (none when empty).
  std::string adminPipe;
  int sessionTimeoutSeconds = 1800;
  std::vector<std::string> deviceSources{"pcsc", "rpc"};
  connectionLimits limits;
  logLimits logging;
  bool check = false;
  bool provision = false;
  bool repair = false;
  bool checkReload = false;  // --check-reload: only what a reload reads
  bool pluginGiven = false;  // --plugin on the command line
  std::string usageProblem;  // what was wrong, when parsing answered kExitUsage

  bool wants(const char* deviceSource) const;
};

// Reads the command line into options. Returns -1 to go on, or the exit code
// to end with at once (0 after --help or --version, kExitUsage for a usage
// error, with what was wrong printed).
int parseHostOptions(int argc, char** argv, hostOptions& options);

}  // namespace host
}  // namespace vorn

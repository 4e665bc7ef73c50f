#include "hostOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "addressPort.h"
#include "platform/sharedLibrary.h"
#include "platform/windowsService.h"

namespace vorn {
namespace host {

// Compares the text, not the pointers, so deviceSource must not be null.
bool hostOptions::wants(const char* deviceSource) const {
  return std::find(deviceSources.begin(), deviceSources.end(), deviceSource) != deviceSources.end();
}

int parseHostOptions(int argc, char** argv, hostOptions& options) {
  CLI::App app{"plugin-host: loads the ssoCustomization plug-in and serves its RPC service"};
  options.pluginPath = executableDirectory() + "duzAviDavazi" + kPluginSuffix;
  std::string listen = options.address + ":" + std::to_string(options.port);
  connectionLimits& limits = options.limits;
  int maxConnections = static_cast<int>(limits.maxConnections);
  int adminConnections = static_cast<int>(limits.adminConnections);
  int idleTimeout = static_cast<int>(limits.idleTimeout.count());
  int callTimeout = static_cast<int>(limits.callTimeout.count());
  int callMemoryMiB = static_cast<int>(limits.callMemoryBytes >> 20);
  logLimits& logging = options.logging;
  int logDayMiB = static_cast<int>(logging.dailyBytes >> 20);
  app.add_option("--plugin", options.pluginPath, "plug-in library to load")->capture_default_str();
  app.add_option("--listen", listen,
                 "address:port of the RPC server (port 0 picks a free port; loopback unless "
                 "you name another address)")
      ->capture_default_str();
  app.add_option("--settings", options.settingsPath,
                 "JSON file of the applications allowed to log in: "
                 "{\"applications\": [{\"appName\", \"appID\", \"token\"}]}");
  app.add_option("--session-timeout", options.sessionTimeoutSeconds,
                 "seconds after which an unused client session expires")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400 * 30));
  app.add_option("--admin-socket", options.adminSocket,
                 "also serve on this Unix-domain socket, which only root, plugin-host's own user "
                 "and --admin-group's members may use (checked for each connection)");
  app.add_option("--admin-group", options.adminGroup,
                 "the group whose members may use --admin-socket (default: none)");
  app.add_option("--admin-pipe", options.adminPipe,
                 "Windows: also serve on this named pipe (\\\\.\\pipe\\NAME), which only "
                 "LocalSystem, the Administrators and plugin-host's own user may use (checked for "
                 "each connection); a pipe of that name made by anybody else is never joined: "
                 "the host serves TCP and takes the pipe once it is free");
  app.add_option("--port-file", options.portFile,
                 "write the bound port to this file once listening");
  app.add_option("--metrics-dir", options.metricsDirectory,
                 "folder of node_exporter's textfile collector: sso-customization.prom is "
                 "kept there (replaced whole, at most once a second, and at stop)");
  app.add_option("--managed-endpoints", options.managedEndpoints,
                 "folder of managed endpoints, each *.json an object of appName -> {\"url\", "
                 "\"isHttps\"}: applied into SSOconf.ini at start and reload, and not changed by "
                 "setURL (kept as managedEndpointsDir in the plug-in's settings.json)");
  app.add_option("--devices", options.deviceSources,
                 "where key events come from: pcsc (the smart-card readers), rpc (the devices "
                 "service, for tests and demos)")
      ->delimiter(',')
      ->check(CLI::IsMember({"pcsc", "rpc"}))
      ->capture_default_str();
  app.add_option("--max-connections", maxConnections,
                 "TCP connections served at once: a newcomer past them closes the oldest one "
                 "without a session, or is closed itself when every one has a session (with a "
                 "line); one application's sessions count on at most 128 of them")
      ->capture_default_str()
      ->check(CLI::Range(1, 65536));
  app.add_option("--admin-connections", adminConnections,
                 "connections served at once on the admin socket or pipe, in slots of their own "
                 "beside --max-connections that no TCP client can take")
      ->capture_default_str()
      ->check(CLI::Range(1, 1024));
  app.add_option("--idle-timeout", idleTimeout,
                 "seconds a connection may be silent between calls (the server's own waits "
                 "do not count)")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400 * 30));
  app.add_option("--call-timeout", callTimeout,
                 "seconds within which a call must arrive whole once it has begun")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  app.add_option("--call-memory", callMemoryMiB,
                 "MiB that calls still arriving may hold across all connections")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_option("--log-day-mib", logDayMiB,
                 "MiB a day's log file may take; later lines of that day are counted, not written")
      ->capture_default_str()
      ->check(CLI::Range(1, 65536));
  app.add_option("--log-keep-days", logging.keepDays,
                 "days a dated log file is kept (0: kept for good)")
      ->capture_default_str()
      ->check(CLI::Range(0, 36500));
  app.add_flag("--check", options.check,
               "check the deployment (host settings, the plug-in's settings and endpoints, file "
               "modes, the plug-in library, the PC/SC service, proxies), print each finding and "
               "exit 0 when nothing is wrong, 1 otherwise; without --settings and --plugin it "
               "checks the installed service as its options file sets it");
  bool service = false;
  app.add_flag(kServiceFlag, service,
               "run as the Windows service sso-customization (as the installer registers it); "
               "ignored elsewhere");
  app.add_flag("--provision", options.provision,
               "make this machine's installation (what the Windows installer runs): the data "
               "folders owner-only, then what --repair does for the installation under the "
               "common application-data folder; the lines go to the host's log; then exit");
  app.add_flag("--check-reload", options.checkReload,
               "check only what a reload reads (the host settings, the plug-in's settings and "
               "its endpoints), as --check does; the service's ExecReload runs it before it "
               "signals");
  app.add_flag("--repair", options.repair,
               "make what is missing of the credentials (host settings, admin.json beside them, "
               "the plug-in's settings.json) and mend admin.json and settings.json's login "
               "where they disagree with the host settings, other settings kept; print each "
               "change and exit (the package runs it on every configure)");
  app.set_version_flag("--version", std::string("plugin-host ") + SSO_VERSION +
                                        " (plug-in ssoCustomization " + SSO_VERSION +
                                        ", library duzAviDavazi" + kPluginSuffix + ")");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end here with 0; every usage error with 2.
    int printed = app.exit(error);
    options.usageProblem = error.what();
    return printed == 0 ? 0 : kExitUsage;
  }
  logging.dailyBytes = static_cast<long long>(logDayMiB) << 20;
  options.pluginGiven = app.count("--plugin") > 0;
  if (options.checkReload) options.check = true;

  if (!splitAddressPort(listen, options.address, options.port, 0)) {
    options.usageProblem = "--listen wants address:port, got '" + listen + "'";
    fprintf(stderr, "plugin-host: %s\n", options.usageProblem.c_str());
    return kExitUsage;
  }
  limits.maxConnections = static_cast<size_t>(maxConnections);
  limits.adminConnections = static_cast<size_t>(adminConnections);
  limits.idleTimeout = std::chrono::seconds(idleTimeout);
  limits.callTimeout = std::chrono::seconds(callTimeout);
  limits.callMemoryBytes = static_cast<size_t>(callMemoryMiB) << 20;
  return -1;
}

}  // namespace host
}  // namespace vorn

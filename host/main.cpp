// plugin-host: a stand-in for the security-middleware service. It loads a
// plug-in library, serves its RPC service beside the host's own services,
// keeps client sessions and delivers simulated key-device events.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>

#include "addressPort.h"
#include "deploymentCheck.h"
#include "devicesService.h"
#include "fileSystem.h"
#include "hostLogger.h"
#include "hostService.h"
#include "hostServices.h"
#include "hostSettings.h"
#include "lineRateLimit.h"
#include "pluginHost.h"
#include "pluginLibrary.h"
#include "pluginLoginWatch.h"
#include "serviceNotify.h"
#include "sessionTable.h"
#include "shutdownSignal.h"
#include "smartCardWatch.h"
#include "threadStacks.h"
#include "thriftServer.h"
#include "uploadStatusBoard.h"

using namespace vorn;
using namespace vorn::host;

namespace {

// Not used by any common service (and below the range the kernel hands out
// for outgoing connections, so no client can hold it).
constexpr int kDefaultPort = 17380;
// Exit codes: 0 stopped by a signal (or --help, --version, a --check that
// passed); 1 cannot serve (cannot listen, or --check found errors); 2 usage
// or configuration errors; 3 the plug-in could not be loaded or created.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;
constexpr std::chrono::milliseconds kPluginLoginGrace{10000};

// The Thrift library's own complaints go to the host's log, rate-limited:
// a client can provoke them at will.
hostLogger* gLibraryLog = nullptr;
lineRateLimit gLibraryLines(10);

void libraryLine(const char* text) {
  long suppressed = 0;
  if (gLibraryLog == nullptr || !gLibraryLines.allow(suppressed)) return;
  gLibraryLog->log(16, "thrift: %s%s", text,
                   suppressed > 0 ? (" (" + std::to_string(suppressed) +
                                     " similar line(s) suppressed before)").c_str()
                                  : "");
}

// Routes the library's lines to the log for as long as the log lives.
struct libraryLines {
  explicit libraryLines(hostLogger& logger) {
    gLibraryLog = &logger;
    apache::thrift::GlobalOutput.setOutputFunction(libraryLine);
  }
  ~libraryLines() {
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    gLibraryLog = nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  useSmallThreadStacks();
  shutdownSignal::blockInThisProcess();

  CLI::App app{"plugin-host: loads the ssoCustomization plug-in and serves its RPC service"};
  std::string pluginPath = executableDirectory() + "duzAviDavazi" + kPluginSuffix;
  std::string listen = std::string("127.0.0.1:") + std::to_string(kDefaultPort);
  std::string settingsPath;
  std::string portFile;
  int sessionTimeout = 1800;
  connectionLimits limits;
  int maxConnections = static_cast<int>(limits.maxConnections);
  int idleTimeout = static_cast<int>(limits.idleTimeout.count());
  int callTimeout = static_cast<int>(limits.callTimeout.count());
  int callMemoryMiB = static_cast<int>(limits.callMemoryBytes >> 20);
  std::vector<std::string> deviceSources{"pcsc", "rpc"};
  logLimits logging;
  int logDayMiB = static_cast<int>(logging.dailyBytes >> 20);
  app.add_option("--plugin", pluginPath, "plug-in library to load")->capture_default_str();
  app.add_option("--listen", listen,
                 "address:port of the RPC server (port 0 picks a free port; loopback unless "
                 "you name another address)")
      ->capture_default_str();
  app.add_option("--settings", settingsPath,
                 "JSON file of the applications allowed to log in: "
                 "{\"applications\": [{\"appName\", \"appID\", \"token\"}]}");
  app.add_option("--session-timeout", sessionTimeout,
                 "seconds after which an unused client session expires")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400 * 30));
  app.add_option("--port-file", portFile, "write the bound port to this file once listening");
  app.add_option("--devices", deviceSources,
                 "where key events come from: pcsc (the smart-card readers), rpc (the devices "
                 "service, for tests and demos)")
      ->delimiter(',')
      ->check(CLI::IsMember({"pcsc", "rpc"}))
      ->capture_default_str();
  app.add_option("--max-connections", maxConnections,
                 "connections served at once; more are closed at once with a line")
      ->capture_default_str()
      ->check(CLI::Range(1, 65536));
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
  bool check = false;
  app.add_flag("--check", check,
               "check the deployment (host settings, the plug-in's settings and endpoints, file "
               "modes, the plug-in library), print each finding and exit 0 when nothing is wrong, 1 otherwise");
  app.set_version_flag("--version", std::string("plugin-host ") + SSO_VERSION + " (plug-in ssoCustomization " +
                                        SSO_VERSION + ", library duzAviDavazi" + kPluginSuffix + ")");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end here with 0; every usage error with 2.
    int printed = app.exit(error);
    return printed == 0 ? 0 : kExitUsage;
  }
  logging.dailyBytes = static_cast<long long>(logDayMiB) << 20;
  const char* journal = getenv("JOURNAL_STREAM");
  logging.journal = journal != nullptr && journal[0] != '\0';
  if (check) {
    return checkDeployment({settingsPath, pluginPath, getAppDataDir()}) ? 0 : kExitFailure;
  }

  std::string address;
  int port = 0;
  if (!splitAddressPort(listen, address, port, 0)) {
    fprintf(stderr, "plugin-host: --listen wants address:port, got '%s'\n", listen.c_str());
    return kExitUsage;
  }
  std::vector<applicationCredentials> applications;
  if (!settingsPath.empty()) {
    std::string reason;
    if (!readHostSettings(settingsPath, applications, reason)) {
      fprintf(stderr, "plugin-host: %s\n", reason.c_str());
      return kExitUsage;
    }
  }

  limits.maxConnections = static_cast<size_t>(maxConnections);
  limits.idleTimeout = std::chrono::seconds(idleTimeout);
  limits.callTimeout = std::chrono::seconds(callTimeout);
  limits.callMemoryBytes = static_cast<size_t>(callMemoryMiB) << 20;

  std::string logDirectory = getAppDataDir() + "log" + kPathSeparator;
  createDir(logDirectory);
  hostLogger logger(logDirectory, logging);
  libraryLines routed(logger);
  sessionTable sessions(applications, std::chrono::seconds(sessionTimeout));
  uploadStatusBoard statuses;
  auto mux = std::make_shared<apache::thrift::TMultiplexedProcessor>();
  auto server = std::make_unique<thriftServer>(mux, address, port, limits, &logger);
  pluginHost core(logger, sessions, statuses, port);

  pluginLibrary library;
  std::string reason;
  if (!library.open(pluginPath, "ssoCustomization", reason)) {
    logger.write(16, "plugin-host: " + reason);
    notifyServiceManager("STATUS=the plug-in could not be loaded: " + reason);
    return kExitPlugin;
  }
  iPlugin* plugin = library.create(&core);
  if (plugin == nullptr) {
    logger.write(16, "plugin-host: the plug-in was not created");
    notifyServiceManager("STATUS=the plug-in was not created");
    return kExitPlugin;
  }
  core.attachPlugin(plugin->getName(), plugin);
  logger.log(1, "loaded plug-in %s version %s from %s", plugin->getName(), plugin->getVersion(),
             pluginPath.c_str());
  plugin->registerService(mux.get());
  deviceEvents events(logger, sessions, logDirectory + "skf.log");
  auto wanted = [&](const char* source) {
    return std::find(deviceSources.begin(), deviceSources.end(), source) != deviceSources.end();
  };
  if (wanted("rpc")) {
    mux->registerProcessor("devices", std::make_shared<devicesServiceProcessor>(
                                          std::make_shared<devicesServiceHandler>(sessions, events)));
  }
  auto cards = std::make_unique<smartCardWatch>(
      [&events](int32_t msgType, const std::string& body) { events.deliver(msgType, body); },
      [&logger](int level, const std::string& text) { logger.write(level, text); });
  if (wanted("pcsc")) cards->start();
  auto started = std::chrono::steady_clock::now();
  std::string pluginName = plugin->getName(), pluginVersion = plugin->getVersion();
  auto describe = [&, started, pluginName, pluginVersion]() {
    deviceEvents::removalSeen removal = events.lastRemoval();
    nlohmann::ordered_json sources = nlohmann::ordered_json::object();
    sources["pcsc"] = wanted("pcsc") ? cards->state() : "not used";
    sources["rpc"] = wanted("rpc") ? "the devices service" : "not used";
    nlohmann::ordered_json last = nullptr;
    if (!removal.devNumber.empty()) {
      last = {{"devNumber", removal.devNumber}, {"at", removal.at}, {"sessions", removal.sessions}};
    }
    nlohmann::ordered_json body = {
        {"version", SSO_VERSION},
        {"uptimeSeconds", std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - started).count()},
        {"pluginLoaded", true},
        {"plugin", pluginName + " " + pluginVersion},
        {"pluginLoggedIn", sessions.sessionCount(kPluginApplication) > 0},
        {"deviceSources", sources},
        {"sessions", sessions.sessionCount()},
        {"connections", server->openConnections()},
        {"lastRemoval", last}};
    return body.dump();
  };
  mux->registerProcessor("host", std::make_shared<hostServiceProcessor>(std::make_shared<hostServiceHandler>(
                                     logger, sessions, statuses, port, describe)));

  int status = 0;
  std::unique_ptr<pluginLoginWatch> loginWatch;
  if (!server->start(reason)) {
    logger.write(16, "plugin-host: " + reason);
    notifyServiceManager("STATUS=" + reason);
    status = kExitFailure;
  } else {
    logger.log(1, "listening on %s:%d", address.c_str(), server->port());
    if (!portFile.empty()) std::ofstream(portFile) << server->port() << "\n";
    std::string serving = "serving on " + address + ":" + std::to_string(server->port()) + ", plug-in " +
                          plugin->getName() + " " + plugin->getVersion() + " loaded";
    notifyServiceManager("READY=1\nSTATUS=" + serving);
    std::string dataRoot = getAppDataDir();
    loginWatch = std::make_unique<pluginLoginWatch>(
        kPluginLoginGrace,
        [&sessions, dataRoot]() -> std::string {
          int endpoints = configuredEndpoints(dataRoot);
          if (endpoints == 0 || sessions.sessionCount(kPluginApplication) > 0) return "";
          return "the plug-in has not logged in " + std::to_string(kPluginLoginGrace.count() / 1000) +
                 " s after start although " + std::to_string(endpoints) +
                 " endpoint(s) are configured: key removals are not delivered; check settings.json "
                 "(loginAppID, loginToken) against the host application " + kPluginApplication;
        },
        [&logger](const std::string& finding) {
          logger.write(16, finding);
          notifyServiceManager("STATUS=" + finding);
        });
    for (;;) {
      int received = shutdownSignal::wait();
      if (!shutdownSignal::isReload(received)) {
        logger.log(1, "signal %d received, shutting down", received);
        break;
      }
      // SIGHUP: the applications allowed to log in are read again; sessions stay.
      notifyServiceManager("RELOADING=1");
      std::vector<applicationCredentials> reloaded;
      if (settingsPath.empty()) {
        logger.log(1, "reload requested: no --settings to read again");
      } else if (!readHostSettings(settingsPath, reloaded, reason)) {
        logger.write(16, "reload: " + reason + "; the applications stay as they were");
      } else {
        sessions.replaceApplications(reloaded);
        logger.log(1, "reloaded %s: %d application(s); %d session(s) kept", settingsPath.c_str(),
                   static_cast<int>(reloaded.size()), static_cast<int>(sessions.sessionCount()));
      }
      notifyServiceManager("READY=1\nSTATUS=" + serving);
    }
    notifyServiceManager("STOPPING=1");
    loginWatch.reset();
  }

  // No more waits (so that no call holds the server), no more calls, then
  // the plug-in goes; its processor's registration is dropped before the
  // library is unloaded.
  // A watch stuck in a call to a service that stopped answering is left to
  // the end of the process rather than holding it.
  if (!cards->stop()) cards.release();
  sessions.closeAll();
  statuses.close();
  server->stop();
  core.detachPlugin();
  library.release(plugin);
  server.reset();
  mux.reset();
  logger.log(1, "plug-in released, exiting");
  library.close();
  return status;
}

// plugin-host: a stand-in for the security-middleware service. It loads a
// plug-in library, serves its RPC service beside the host's own services,
// keeps client sessions and delivers simulated key-device events.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

#include "devicesService.h"
#include "fileSystem.h"
#include "hostLogger.h"
#include "hostService.h"
#include "hostServices.h"
#include "hostSettings.h"
#include "pluginHost.h"
#include "pluginLibrary.h"
#include "sessionTable.h"
#include "shutdownSignal.h"
#include "thriftServer.h"
#include "uploadStatusBoard.h"

using namespace vorn;
using namespace vorn::host;

int main(int argc, char** argv) {
  shutdownSignal::blockInThisProcess();

  CLI::App app{"plugin-host: loads the ssoCustomization plug-in and serves its RPC service"};
  std::string pluginPath = executableDirectory() + "duzAviDavazi" + kPluginSuffix;
  std::string listen = "127.0.0.1:9090";
  std::string settingsPath;
  std::string portFile;
  int sessionTimeout = 1800;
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
  CLI11_PARSE(app, argc, argv);

  std::string address;
  int port = 0;
  if (!splitListenAddress(listen, address, port)) {
    fprintf(stderr, "plugin-host: --listen wants address:port, got '%s'\n", listen.c_str());
    return 2;
  }
  std::vector<applicationCredentials> applications;
  if (!settingsPath.empty()) {
    std::string reason;
    if (!readHostSettings(settingsPath, applications, reason)) {
      fprintf(stderr, "plugin-host: %s\n", reason.c_str());
      return 2;
    }
  }

  std::string logDirectory = getAppDataDir() + "log" + kPathSeparator;
  createDir(logDirectory);
  hostLogger logger(logDirectory);
  sessionTable sessions(applications, std::chrono::seconds(sessionTimeout));
  uploadStatusBoard statuses;
  auto mux = std::make_shared<apache::thrift::TMultiplexedProcessor>();
  auto server = std::make_unique<thriftServer>(mux, address, port);
  pluginHost core(logger, sessions, statuses, port);

  pluginLibrary library;
  std::string reason;
  if (!library.open(pluginPath, "ssoCustomization", reason)) {
    logger.write(16, "plugin-host: " + reason);
    return 1;
  }
  iPlugin* plugin = library.create(&core);
  if (plugin == nullptr) {
    logger.write(16, "plugin-host: the plug-in was not created");
    return 1;
  }
  core.attachPlugin(plugin->getName(), plugin);
  logger.log(1, "loaded plug-in %s version %s from %s", plugin->getName(), plugin->getVersion(),
             pluginPath.c_str());
  plugin->registerService(mux.get());
  mux->registerProcessor("host", std::make_shared<hostServiceProcessor>(
                                     std::make_shared<hostServiceHandler>(logger, sessions,
                                                                          statuses, port)));
  mux->registerProcessor("devices", std::make_shared<devicesServiceProcessor>(
                                        std::make_shared<devicesServiceHandler>(
                                            logger, sessions, logDirectory + "skf.log")));

  int status = 0;
  if (!server->start(reason)) {
    logger.write(16, "plugin-host: " + reason);
    status = 1;
  } else {
    logger.log(1, "listening on %s:%d", address.c_str(), server->port());
    if (!portFile.empty()) std::ofstream(portFile) << server->port() << "\n";
    int received = shutdownSignal::wait();
    logger.log(1, "signal %d received, shutting down", received);
  }

  // No more calls, no more waits, then the plug-in goes; its processor's
  // registration is dropped before the library is unloaded.
  server->stop();
  sessions.closeAll();
  statuses.close();
  core.detachPlugin();
  library.release(plugin);
  server.reset();
  mux.reset();
  logger.log(1, "plug-in released, exiting");
  library.close();
  return status;
}

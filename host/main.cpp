// plugin-host: a stand-in for the security-middleware service. It loads a
// plug-in library, serves its RPC service beside the host's own services,
// keeps client sessions and delivers simulated key-device events.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "logLevels.h"
#include "rpc/applicationRights.h"
#include "configuredEndpointCount.h"
#include "deploymentCheck.h"
#include "devices/deviceSource.h"
#include "devices/devicesServiceSource.h"
#include "eventLog/eventLogFeed.h"
#include "fileSystem.h"
#include "hostLogger.h"
#include "hostOptions.h"
#include "hostService.h"
#include "rpc/hostServices.h"
#include "hostSettings.h"
#include "journal/journalFields.h"
#include "hostStatus.h"
#include "installationPaths.h"
#include "maintenanceCommands.h"
#include "lineRateLimit.h"
#include "logText.h"
#include "messageTypes.h"
#include "metrics/hostMetrics.h"
#include "metrics/textfileWriter.h"
#include "platform/adminChannel.h"
#include "platform/eventLogSource.h"
#include "platform/serviceNotify.h"
#include "platform/shutdownSignal.h"
#include "platform/threadStacks.h"
#include "platform/unixDatagram.h"
#include "platform/windowsService.h"
#include "plugin/pluginHost.h"
#include "plugin/pluginLibrary.h"
#include "plugin/pluginLoginWatch.h"
#include "provisioning.h"
#include "plugin/pluginReload.h"
#include "devices/removalHealth.h"
#include "sessions/sessionTable.h"
#include "devices/smartCard/cardMemory.h"
#include "devices/smartCard/smartCardWatch.h"
#include "rpc/thriftServer.h"
#include "sessions/uploadStatusBoard.h"

using namespace vorn;
using namespace vorn::host;

namespace {

// The login watch is given this time, and the health facts compare the time since the start with
// it. The watch's message prints it in seconds, 10000 / 1000 = 10.
constexpr std::chrono::milliseconds kPluginLoginGrace{10000};

// The Thrift library's own complaints go to the host's log, rate-limited:
// a client can provoke them at will.
hostLogger* gLibraryLog = nullptr;
// Ten lines are let through per window, and a new window opens with the first line that comes 1000
// ms or more after the last one opened. If 14 lines come within one window, 4 are refused, and the
// next line let through ends with "(4 similar line(s) suppressed before)".
lineRateLimit gLibraryLines(10);

// The function is handed nothing but the text, so it reaches the log and the limit through the two
// globals. The null test comes first, so a line without a log to go to uses up none of the
// allowance.
void libraryLine(const char* text) {
  long suppressed = 0;
  if (gLibraryLog == nullptr || !gLibraryLines.allow(suppressed)) return;
  // The joined suffix is a temporary string that lives until the whole log call has ended, so the
  // pointer passed for the second %s stays valid. Built in a statement of its own without a named
  // string, it would dangle.
  gLibraryLog->log(
      kLogError, "thrift: %s%s", outsideText(text).c_str(),
      suppressed > 0
          ? (" (" + std::to_string(suppressed) + " similar line(s) suppressed before)").c_str()
          : "");
}

// Routes the library's lines to the log for as long as the log lives.
struct libraryLines {
  // The pointer is set before the function is installed, so the first line routed here already
  // finds its log.
  explicit libraryLines(hostLogger& logger) {
    gLibraryLog = &logger;
    apache::thrift::GlobalOutput.setOutputFunction(libraryLine);
  }
  // The reverse order of the constructor: lines stop coming here before the pointer goes. The
  // empty function discards what the library still says, as its own default output is not put
  // back.
  ~libraryLines() {
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    gLibraryLog = nullptr;
  }
};

// SIGHUP: the applications allowed to log in are read again; sessions stay,
// and a file that cannot be read changes nothing.
void reloadApplications(const std::string& settingsPath, sessionTable& sessions,
                        hostLogger& logger) {
  // The file is read into a separate list, so a failed read has not touched the session table. The
  // outcome starts as success because it is assigned only when there is a path to read.
  std::vector<applicationCredentials> reloaded;
  outcome read = outcome::success();
  if (settingsPath.empty()) {
    logger.log(kLogInfo, "reload requested: no --settings to read again");
  } else if (!(read = readHostSettings(settingsPath, reloaded))) {
    logger.write(kLogError, "reload: " + read.why() + "; the applications stay as they were");
  } else {
    sessions.replaceApplications(reloaded);
    logUnlistedRights(reloaded, logger);
    logger.log(kLogInfo, "reloaded %s: %d application(s); %d session(s) kept", settingsPath.c_str(),
               static_cast<int>(reloaded.size()), static_cast<int>(sessions.sessionCount()));
  }
}

int hostMain(int argc, char** argv) {
  useSmallThreadStacks();
  shutdownSignal::blockInThisProcess();

  // As a service the host tells the system's event log (Windows' Application
  // log) that it started, stopped or could not start, and what became of
  // logouts and uploads; in the console, and on POSIX, it tells nothing there.
  eventLogSource eventLog(kServiceName, runningAsService());
  eventLogFeed systemEvents(
      eventLog.isOpen() ? eventLogFeed::reporter(
                              [&eventLog](const systemEvent& event) { eventLog.report(event); })
                        : nullptr,
      eventLog.isOpen() ? std::make_unique<startFailureMemory>(getAppDataDir() + kStartFailureFile)
                        : nullptr);
  auto cannotStart = [&systemEvents](int code, const std::string& reason) {
    systemEvents.startFailed(reason + " (exit code " + std::to_string(code) + ")");
    return code;
  };

  hostOptions options;
  int early = parseHostOptions(argc, argv, options);
  if (early > 0) return cannotStart(early, options.usageProblem);
  if (early == 0) return early;
  const char* journal = getenv("JOURNAL_STREAM");
  options.logging.journal = journal != nullptr && journal[0] != '\0';
  // Under journald the lines carry fields of their own (which app, which key).
  if (standardErrorIsTheJournal()) options.logging.journalSocket = kJournalSocketPath;
  if (options.provision) return provisionThisMachine() ? 0 : kExitFailure;
  if (options.repair) return runRepair(options) ? 0 : kExitFailure;
  if (options.check) return runCheck(options) ? 0 : kExitFailure;
  std::vector<applicationCredentials> applications;
  if (!options.settingsPath.empty()) {
    outcome read = readHostSettings(options.settingsPath, applications);
    if (!read) {
      fprintf(stderr, "plugin-host: %s\n", read.why().c_str());
      return cannotStart(kExitUsage, read.why());
    }
  }
  const std::string& address = options.address;
  int port = options.port;
  connectionLimits limits = options.limits;

  // Without its data folder the host would keep its log, the plug-in its
  // configuration, relative to the current directory: it does not start.
  if (getAppDataDir().empty()) {
    const char* programData = getenv("ProgramData");
    std::string why = std::string("the application-data folder cannot be had") +
                      (programData != nullptr && programData[0] != '\0'
                           ? std::string(" (ProgramData=") + outsideText(programData) +
                                 " cannot be made or is no folder)"
                           : std::string());
    fprintf(stderr, "plugin-host: %s: nothing is served\n", why.c_str());
    notifyServiceManager("STATUS=" + why);
    return cannotStart(kExitFailure, why);
  }
  std::string logDirectory = getAppDataDir() + "log" + kPathSeparator;
  createDir(logDirectory);
  hostLogger logger(
      logDirectory, options.logging,
      [&systemEvents](int level, const std::string& text) { systemEvents.line(level, text); });
  libraryLines routed(logger);
  sessionTable sessions(
      applications, std::chrono::seconds(options.sessionTimeoutSeconds), systemClock(),
      [&logger](int level, const std::string& text) { logger.write(level, text); });
  logUnlistedRights(applications, logger);
  uploadStatusBoard statuses;
  auto mux = std::make_shared<apache::thrift::TMultiplexedProcessor>();
  auto server = std::make_unique<thriftServer>(mux, address, port, limits, &logger);
  sessions.watch(server->sessionWatchers());
  if (!options.adminSocket.empty()) {
    localSocketAccess access{options.adminGroup};
    std::string refused;
    if (!checkLocalSocketAccess(options.adminSocket, access, refused)) {
      logger.write(kLogError, "plugin-host: --admin-socket: " + refused);
      return cannotStart(kExitUsage, "--admin-socket: " + refused);
    }
    server->addLocalSocket(options.adminSocket, access);
  }
  std::string adminChannel = options.adminSocket;
  if (!options.adminPipe.empty()) {
    outcome named = adminPipeName(options.adminPipe, adminChannel);
    if (!named) {
      logger.write(kLogError, "plugin-host: " + named.why());
      return cannotStart(kExitUsage, named.why());
    }
    server->addLocalSocket(adminChannel, localSocketAccess{});
  }
  pluginHost core(logger, sessions, statuses, port);
  hostCounters counters;
  core.countInto(&counters);

  if (!options.managedEndpoints.empty()) {
    // Before the plug-in is created: it reads the folder's name from its settings at start.
    std::ostringstream said;
    bool set = setManagedEndpointsFolder(getAppDataDir(), options.managedEndpoints, said);
    if (!said.str().empty()) logger.write(set ? kLogInfo : kLogError, "plugin-host: " + said.str());
  }
  pluginLibrary library;
  outcome loaded = library.open(options.pluginPath, "ssoCustomization");
  if (!loaded) {
    logger.write(kLogError, "plugin-host: " + loaded.why());
    notifyServiceManager("STATUS=the plug-in could not be loaded: " + loaded.why());
    return cannotStart(kExitPlugin, loaded.why());
  }
  iPlugin* plugin = library.create(&core);
  if (plugin == nullptr) {
    // The plug-in's own line before this one says why (a file it cannot read).
    logger.write(kLogError, "plugin-host: the plug-in was not created (its line above says why)");
    notifyServiceManager("STATUS=the plug-in was not created: see the log");
    return cannotStart(kExitPlugin, "the plug-in was not created (see the log for why)");
  }
  core.attachPlugin(plugin->getName(), plugin);
  logger.log(kLogInfo, "loaded plug-in %s version %s from %s", plugin->getName(),
             plugin->getVersion(), options.pluginPath.c_str());
  plugin->registerService(mux.get());

  deviceEvents events(logger, sessions, logDirectory + "skf.log");
  events.countInto(&counters);
  std::unique_ptr<removalHealth> health;           // once serving
  std::atomic<removalHealth*> healthNow{nullptr};  // what the sources' threads see of it
  events.onRemovalLost([&healthNow](const std::string& keyNumber) {
    removalHealth* now = healthNow.load();
    if (now != nullptr) now->removalLost(keyNumber);
  });
  auto logLine = [&logger](int level, const std::string& text) { logger.write(level, text); };
  // The cards in the readers outlive the process: one pulled out meanwhile is
  // delivered as a removal once the plug-in is logged in.
  cardMemory cards(getAppDataDir() + kCardMemoryFile, systemClock(), logLine);
  deviceSources sources;
  if (options.wants("rpc"))
    sources.add(std::make_unique<devicesServiceSource>(*mux, sessions, events, logger));
  if (options.wants("pcsc")) {
    cards.load();
    auto watch = std::make_unique<smartCardWatch>(
        [&events, &cards](const deviceEvent& event) {
          cards.observe(event);
          events.deliver(event);
        },
        logLine);
    watch->onReadersSeen(
        [&cards](const std::vector<std::string>& holding) { cards.readersSeen(holding); });
    watch->onCardLeft([&cards](const std::string& reader) { cards.cardLeft(reader); });
    sources.add(std::move(watch));
    cards.start([&sessions] { return sessions.sessionCount(kPluginApplication) > 0; },
                [&events, &cards](const deviceEvent& removal) {
                  cards.observe(removal);
                  events.deliver(removal);
                });
  }
  sources.startAll();

  hostMetrics metrics(metricsSources{
      counters, [&core] { return core.pluginAttached(); },
      [&sessions] { return sessions.sessionCount(kPluginApplication) > 0; },
      [&sources] { return sources.states({"pcsc"})["pcsc"].get<std::string>(); },
      [&core](std::string& body) { return core.askPlugin(kMsgListURL, "{}", body); }});
  std::unique_ptr<textfileWriter> metricsFile;
  if (!options.metricsDirectory.empty()) {
    metricsFile = std::make_unique<textfileWriter>(
        options.metricsDirectory, [&metrics] { return metrics.text(); },
        [&logger](int level, const std::string& text) { logger.write(level, text); });
    metricsFile->start();
  }

  hostStatusParts parts{sessions, events, sources, *server,
                        plugin->getName() + std::string(" ") + plugin->getVersion()};
  auto started = std::chrono::steady_clock::now();
  auto describe = [&parts, started]() { return hostStatusBody(parts, started); };
  mux->registerProcessor(
      "host",
      std::make_shared<hostServiceProcessor>(std::make_shared<hostServiceHandler>(
          logger, sessions, statuses, port, describe, [&metrics] { return metrics.text(); })));

  int status = 0;
  std::string stopRequest;  // what asked the host to stop, once it served
  std::unique_ptr<pluginLoginWatch> loginWatch;
  std::string reason;
  if (!server->start(reason)) {
    logger.write(kLogError, "plugin-host: " + reason);
    notifyServiceManager("STATUS=" + reason);
    status = cannotStart(kExitFailure, reason);
  } else {
    if (server->tcpProblem().empty()) {
      logger.log(kLogInfo, "listening on %s:%d", address.c_str(), server->port());
    } else {
      logger.write(kLogError, "plugin-host: " + server->tcpProblem() + "; serving on " +
                                  adminChannelKind() +
                                  " meanwhile, trying the port again every 5 s");
    }
    if (!server->localProblem().empty()) {
      logger.write(kLogError, "plugin-host: " + server->localProblem() + "; serving on " + address +
                                  ":" + std::to_string(server->port()) +
                                  " meanwhile, trying the admin channel again every 5 s");
    } else if (!adminChannel.empty()) {
      logger.write(kLogInfo,
                   adminChannelServedLine(adminChannel, localSocketAccess{options.adminGroup}));
    }
    if (!options.portFile.empty() && server->port() != 0) {
      std::ofstream(options.portFile) << server->port() << "\n";
    }
    std::string serving =
        (server->tcpProblem().empty()
             ? "serving on " + address + ":" + std::to_string(server->port())
             : "serving on " + adminChannelKind() + " only (" + server->tcpProblem() + ")") +
        ", plug-in " + plugin->getName() + " " + plugin->getVersion() + " loaded";
    notifyServiceManager("READY=1\nSTATUS=" + serving);
    systemEvents.started(serving);
    std::string dataRoot = getAppDataDir();
    bool watchesCards = options.wants("pcsc");
    auto endpointCount = std::make_shared<configuredEndpointCount>(dataRoot);
    health = std::make_unique<removalHealth>(
        [&sessions, &sources, endpointCount, started, watchesCards]() {
          removalFacts facts;
          facts.pluginLoggedIn = sessions.sessionCount(kPluginApplication) > 0;
          facts.endpoints = endpointCount->now();
          facts.loginGraceOver = std::chrono::steady_clock::now() - started >= kPluginLoginGrace;
          if (watchesCards) facts.pcscState = sources.states({"pcsc"})["pcsc"].get<std::string>();
          return facts;
        },
        [serving](const std::string& problem) {
          notifyServiceManager("STATUS=" + (problem.empty() ? serving : problem));
        });
    healthNow = health.get();
    parts.health = health.get();
    loginWatch = std::make_unique<pluginLoginWatch>(
        kPluginLoginGrace,
        [&sessions, endpointCount]() -> std::string {
          int endpoints = endpointCount->now();
          if (endpoints == 0 || sessions.sessionCount(kPluginApplication) > 0) return "";
          return "the plug-in has not logged in " +
                 std::to_string(kPluginLoginGrace.count() / 1000) + " s after start although " +
                 std::to_string(endpoints) +
                 " endpoint(s) are configured: key removals are not delivered; check settings.json "
                 "(loginAppID, loginToken) against the host application " +
                 kPluginApplication;
        },
        [&logger](const std::string& finding) { logger.write(kLogError, finding); });
    for (;;) {
      int received = shutdownSignal::wait();
      if (!shutdownSignal::isReload(received)) {
        logger.log(kLogInfo, "signal %d received, shutting down", received);
        stopRequest = "signal " + std::to_string(received);
        break;
      }
      notifyServiceManager("RELOADING=1");
      reloadApplications(options.settingsPath, sessions, logger);
      reloadPluginConfiguration(*plugin, logger);
      std::string problem = health->problem();
      notifyServiceManager("READY=1\nSTATUS=" + (problem.empty() ? serving : problem));
    }
    notifyServiceManager("STOPPING=1");
    loginWatch.reset();
  }

  // No more waits (so that no call holds the server), no more calls, then
  // the plug-in goes; its processor's registration is dropped before the
  // library is unloaded.
  // A source stuck in a call to a service that stopped answering is left to
  // the end of the process rather than holding it.
  sources.stopAll();
  cards.stop();
  sessions.closeAll();
  statuses.close();
  server->stop();
  healthNow = nullptr;
  parts.health = nullptr;
  health.reset();  // no call reads it any more, no source reports to it
  core.detachPlugin();
  // The plug-in's waits end only now: it finds itself stopping, not logged out.
  sessions.releasingPlugin();
  library.release(plugin);
  metricsFile.reset();  // its last write: the plug-in gone, the figures final
  server.reset();
  mux.reset();
  logger.log(kLogInfo, "plug-in released, exiting");
  if (!stopRequest.empty()) {
    systemEvents.stopped("plug-in released, exiting (" + stopRequest + " received)");
  }
  library.close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Under the Windows service manager as the service it registered, else in the console.
  return runAsServiceOrConsole(kServiceName, argc, argv, hostMain);
}

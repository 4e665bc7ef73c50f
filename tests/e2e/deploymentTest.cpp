// What an administrator and the service manager see of plugin-host: the
// deployment check, the version, the exit codes, the status, the reload on
// SIGHUP, readiness through NOTIFY_SOCKET and priorities under the journal.
// The status runs against the Windows plugin-host under wine too; signals,
// the service manager and the journal are the Linux service's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "eventually.h"
#include "loopbackHttp.h"
#include "messageTypes.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgResponse;

namespace {

class deploymentTest : public e2eTest {
 protected:
  void writePluginLogin(const std::string& appID, const std::string& token) {
    writeFile(root.configDir() + "settings.json",
              nlohmann::json{{"loginAppID", appID}, {"loginToken", token}}.dump());
  }
  commandResult check(const std::vector<std::string>& settingsArguments) {
    // The readers are not watched unless a row asks: these machines run no PC/SC service.
    std::vector<std::string> argv{hostProgram(),      "--check",   "--plugin",
                                  pluginBesideHost(), "--devices", "rpc"};
    argv.insert(argv.end(), settingsArguments.begin(), settingsArguments.end());
    return runCommand(argv);
  }
  static std::string pluginBesideHost() {
    std::string host = hostProgram();
    return host.substr(0, host.rfind('/') + 1) + "duzAviDavazi.so";
  }
};

// A datagram socket standing in for systemd's notification socket.
struct notifySocket {
  notifySocket(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~notifySocket() {
    close(fd);
    unlink(path.c_str());
  }
  std::string next() {
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  std::string path;
  int fd;
};

}  // namespace

TEST_F(deploymentTest, checkPassesForAWholeDeploymentAndNamesWhatIsWrong) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "runs the Linux plugin-host --check";
  std::vector<std::string> settings = hostArguments();
  struct row {
    const char* what;
    std::function<void()> arrange;
    int status;
    std::string finding;
  } rows[] = {
      {"a whole deployment", [] {}, 0, "ok: plug-in"},
      {"the plug-in's token differs from the host's",
       [&] { writePluginLogin(kPluginAppID, "0a1b2c3d-4e5f-4061-8273-000000000000"); }, 1,
       "differ from the host application " + std::string("ZUVOvuzad-IVAVOV") +
           ": the plug-in's login will be refused; repair: dpkg-reconfigure sso-customization"},
      {"no settings.json", [&] { remove((root.configDir() + "settings.json").c_str()); }, 1,
       "the plug-in cannot log in"},
      {"a token not in GUID form", [&] { writePluginLogin(kPluginAppID, "0123456789abcdef"); }, 1,
       "must be texts in GUID form"},
      {"an endpoint that is not http(s)",
       [&] {
         writeFile(root.configFile(), R"({"crm": {"isHttps": "0", "url": "ftp://sso/out"}})");
       },
       1, "the endpoint of crm is not an http(s) URL"},
      {"an application without a rights list",
       [&] {
         writeHostSettings(settings[1],
                           {withAllRights({kAdmin.appName, kAdmin.appID, kAdmin.token}),
                            {"ZUVOvuzad-IVAVOV", kPluginAppID, kPluginToken, "rights"},
                            {"legacy", "legacy-id", "legacy-token"}});
         chmod(settings[1].c_str(), 0600);
       },
       0, "warning: the application legacy has no \"rights\" list"},
      {"an application with a right that does not exist",
       [&] {
         writeHostSettings(settings[1],
                           {{kAdmin.appName, kAdmin.appID, kAdmin.token, "rights",
                             "configureEndpoints", "rebootTheMachine"},
                            {"ZUVOvuzad-IVAVOV", kPluginAppID, kPluginToken, "rights"}});
         chmod(settings[1].c_str(), 0600);
       },
       1, "admin has the unknown right \"rebootTheMachine\""},
      {"an appName given to two applications",
       [&] {
         writeHostSettings(settings[1],
                           {withAllRights({kAdmin.appName, kAdmin.appID, kAdmin.token}),
                            {"ZUVOvuzad-IVAVOV", kPluginAppID, kPluginToken, "rights"},
                            {"ops", "ops-id", "ops-token", "rights", "readStatus"},
                            withAllRights({"ops", "other-id", "other-token"})});
         chmod(settings[1].c_str(), 0600);
       },
       1, "the appName ops is given to more than one application"},
  };
  // And with the readers watched but no PC/SC service to answer (a socket no one serves).
  setenv("PCSCLITE_CSOCK_NAME", (root.path() + "/no-pcscd.comm").c_str(), 1);
  std::vector<std::string> watched = settings;
  watched.insert(watched.end(), {"--devices", "pcsc"});
  commandResult noService = check(watched);
  unsetenv("PCSCLITE_CSOCK_NAME");
  EXPECT_EQ(noService.status, 1) << noService.out;
  EXPECT_NE(noService.out.find("error: no PC/SC service"), std::string::npos) << noService.out;
  // A proxy the service gets is shown, its password masked.
  setenv("https_proxy", "http://user:secret@127.0.0.1:3128", 1);
  commandResult proxied = check(settings);
  unsetenv("https_proxy");
  EXPECT_NE(proxied.out.find("ok: proxy in effect: https_proxy=http://user:***@127.0.0.1:3128"),
            std::string::npos)
      << proxied.out;
  for (const row& r : rows) {
    writePluginLogin(kPluginAppID, kPluginToken);
    writeFile(root.configFile(), R"({"crm": {"isHttps": "0", "url": "http://127.0.0.1:1/out"}})");
    // Secrets owner-only, as the package makes them: the check reports any other mode.
    for (const std::string& secret :
         {settings[1], root.configDir() + "settings.json", root.configFile()}) {
      chmod(secret.c_str(), 0600);
    }
    r.arrange();
    commandResult checked = check(settings);
    EXPECT_EQ(checked.status, r.status) << r.what << "\n" << checked.out;
    EXPECT_NE(checked.out.find(r.finding), std::string::npos) << r.what << "\n" << checked.out;
    EXPECT_EQ(checked.out.find("error:") == std::string::npos, r.status == 0) << r.what << "\n"
                                                                              << checked.out;
  }
}

TEST_F(deploymentTest, repairMakesWhatIsMissingAndBringsThePluginsSettingsInLine) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "the Debian package's repair runs the Linux host";
  std::string hostJson = root.path() + "/etc/host.json",
              adminJson = root.path() + "/etc/admin.json";
  std::string settingsJson = root.configDir() + "settings.json";
  makeDirs(root.path() + "/etc");
  auto repair = [&] { return runCommand({hostProgram(), "--repair", "--settings", hostJson}); };
  auto pluginApplication = [&] {
    nlohmann::json host = nlohmann::json::parse(readFile(hostJson));
    for (const auto& app : host["applications"])
      if (app["appName"] == "ZUVOvuzad-IVAVOV") return nlohmann::json(app);
    return nlohmann::json();
  };
  // What it changed; getAppDataDir's line about the folder it found aside.
  auto changes = [](std::string out) {
    if (out.rfind("COMMON_APPDATA path=", 0) == 0) out.erase(0, out.find('\n') + 1);
    return out;
  };

  // A first installation: everything is made, and the plug-in's login matches.
  remove(settingsJson.c_str());
  commandResult made = repair();
  EXPECT_EQ(made.status, 0) << made.out;
  nlohmann::json plugin = pluginApplication(),
                 settings = nlohmann::json::parse(readFile(settingsJson));
  EXPECT_EQ(settings["loginAppID"], plugin["appID"]);
  EXPECT_EQ(settings["loginToken"], plugin["token"]);
  EXPECT_EQ(settings["logoutRetryMinutes"], 60);
  nlohmann::json admin = nlohmann::json::parse(readFile(adminJson));
  EXPECT_EQ(admin["appName"], "admin");
  for (const std::string& secret : {hostJson, adminJson, settingsJson}) {
    struct stat status {};
    ASSERT_EQ(stat(secret.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << secret;
  }
  // Once in place, nothing changes.
  commandResult again = repair();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(changes(again.out), "");
  commandResult checked = check({"--settings", hostJson});
  EXPECT_EQ(checked.status, 0) << checked.out;

  // A settings.json left from another installation (an old token), with settings of its own.
  writeFile(settingsJson, R"({"loginAppID": "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b",
    "loginToken": "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", "postTimeoutSeconds": "12"})");
  commandResult mended = repair();
  EXPECT_EQ(mended.status, 0);
  EXPECT_NE(mended.out.find("in line with the host application ZUVOvuzad-IVAVOV"),
            std::string::npos)
      << mended.out;
  settings = nlohmann::json::parse(readFile(settingsJson));
  EXPECT_EQ(settings["loginToken"], plugin["token"]);
  EXPECT_EQ(settings["postTimeoutSeconds"], "12") << "its other settings kept";
  EXPECT_FALSE(settings.contains("logoutRetryMinutes")) << "an administrator's choice stays";

  // A damaged settings.json is kept aside; a host.json lost is made again with admin.json kept.
  writeFile(settingsJson, "{not json");
  remove(hostJson.c_str());
  commandResult remade = repair();
  EXPECT_EQ(remade.status, 0) << remade.out;
  EXPECT_NE(remade.out.find("kept aside as " + settingsJson + ".damaged-"), std::string::npos)
      << remade.out;
  EXPECT_EQ(nlohmann::json::parse(readFile(settingsJson))["loginToken"],
            pluginApplication()["token"]);
  EXPECT_EQ(nlohmann::json::parse(readFile(adminJson)), admin);

  // A host.json that is not the host's is the administrator's to mend: left alone, exit 1.
  writeFile(hostJson, "[1, 2]");
  commandResult refused = repair();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("error: " + hostJson), std::string::npos) << refused.out;
  EXPECT_EQ(readFile(hostJson), "[1, 2]");
}

TEST_F(deploymentTest, usageErrorsExitTwoAndBothProgramsTellTheirVersion) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "runs the Linux programs";
  EXPECT_EQ(runCommand({hostProgram(), "--no-such-option"}).status, 2);
  EXPECT_EQ(runCommand({hostProgram(), "--session-timeout", "0"}).status, 2);
  EXPECT_EQ(runCommand({hostProgram(), "--settings", root.path() + "/missing.json"}).status, 2);
  commandResult host = runCommand({hostProgram(), "--version"});
  EXPECT_EQ(host.status, 0);
  EXPECT_NE(host.out.find("plugin-host 1.10.0 (plug-in ssoCustomization 1.10.0"), std::string::npos)
      << host.out;
  commandResult help = runCommand({SSO_SSOCTL_PATH, "help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("set-url"), std::string::npos) << help.out;
  commandResult unknown = runCommand({SSO_SSOCTL_PATH, "--timeout-ms", "5", "statsu"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown subcommand 'statsu'"), std::string::npos) << unknown.err;
  commandResult client = runCommand({SSO_SSOCTL_PATH, "--version"});
  EXPECT_EQ(client.status, 0);
  EXPECT_NE(client.out.find("ssoctl 1.10.0"), std::string::npos) << client.out;
}

TEST_F(deploymentTest, statusShowsThePluginItsLoginTheSourcesAndTheLastRemoval) {
  loopbackHttp endpoint;
  hostProcess host(root.path(), hostArguments());
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url("/out")}).status,
            0);
  // The plug-in logs in once an endpoint exists.
  nlohmann::json status;
  EXPECT_TRUE(eventually(
      [&] {
        status =
            nlohmann::json::parse(ssoctl(host.port(), {"status", "--json"}).out, nullptr, false);
        return status.is_object() && status["pluginLoggedIn"] == true;
      },
      10s));
  ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K42"}).status, 0);
  status = nlohmann::json::parse(ssoctl(host.port(), {"status", "--json"}).out, nullptr, false);
  EXPECT_EQ(status["version"], "1.10.0");
  EXPECT_EQ(status["pluginLoaded"], true);
  EXPECT_EQ(status["plugin"], "ssoCustomization 1.10.0");
  EXPECT_EQ(status["deviceSources"]["rpc"], "the devices service");
  EXPECT_TRUE(status["deviceSources"]["pcsc"].is_string());
  EXPECT_GE(status["sessions"].get<int>(), 1);
  EXPECT_GE(status["connections"].get<int>(), 1);
  EXPECT_EQ(status["lastRemoval"]["devNumber"], "K42");
  EXPECT_GE(status["lastRemoval"]["sessions"].get<int>(), 1) << "the plug-in's session at least";
  EXPECT_TRUE(endpoint.waitForRequests(1, kPatience));
  // A clean stop is no failure of the plug-in's login: it finds itself
  // stopping, and neither logs in again nor writes a failure.
  EXPECT_EQ(host.stop(), 0);
  const std::string output = host.errorOutput();
  EXPECT_EQ(output.find("login failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("registerNotify failed"), std::string::npos) << output;
}

TEST_F(deploymentTest, aHangupReadsTheApplicationsAgainAndKeepsSessions) {
  if (windowsHostUnderTest())
    GTEST_SKIP() << "signals, systemd and the journal: the Linux service only";
  std::vector<std::string> arguments = hostArguments();
  hostProcess host(root.path(), arguments);
  hostConnection admin("127.0.0.1", host.port(), 5000);
  ASSERT_EQ(admin.login(kAdmin).errCode, 0);
  vorn::ssoctl::credentials late{"late", "late-id", "late-token"};
  hostConnection refused("127.0.0.1", host.port(), 5000);
  EXPECT_NE(refused.login(late).errCode, 0);
  writeHostSettings(arguments[1], {{kAdmin.appName, kAdmin.appID, kAdmin.token},
                                   {"ZUVOvuzad-IVAVOV", kPluginAppID, kPluginToken},
                                   {late.appName, late.appID, late.token}});
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(eventually(
      [&] { return host.errorOutput().find("3 application(s)") != std::string::npos; }, kPatience))
      << host.errorOutput();
  hostConnection newcomer("127.0.0.1", host.port(), 5000);
  EXPECT_EQ(newcomer.login(late).errCode, 0);
  msgResponse answer;
  admin.host().status(answer, admin.ticket());
  EXPECT_EQ(answer.errCode, 0) << "the session from before the reload is still live";
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(deploymentTest, aHangupReadsTheEndpointsAgainSoHandEditsTakeEffect) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "signals: the Linux service only";
  loopbackHttp first, added;
  hostProcess host(root.path(), hostArguments({"--devices", "rpc"}));
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", first.url("/out")}).status, 0);
  // An administrator edits SSOconf.ini by hand: crm goes, hr comes.
  writeFile(root.configFile(),
            nlohmann::json{{"hr", {{"isHttps", "0"}, {"url", added.url("/hr")}}}}.dump());
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(waitForHostLog("reload: config file read again, 1 endpoint(s)", 10s)) << hostLog();
  commandResult listed = ssoctl(host.port(), {"endpoints", "--json"});
  EXPECT_NE(listed.out.find("\"hr\""), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\"crm\""), std::string::npos) << listed.out;
  ASSERT_TRUE(eventually(
      [&] {
        return hostLog().find("login of ZUVOvuzad-IVAVOV answered errCode 0") != std::string::npos;
      },
      10s));
  EXPECT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K9"}).status, 0);
  EXPECT_TRUE(added.waitForRequests(1, 10s)) << hostLog();
  EXPECT_TRUE(first.requests().empty()) << "crm's endpoint is gone";

  // A file that cannot be used is handled as at start: kept aside, the endpoints in memory stay.
  writeFile(root.configFile(), "{not json");
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(
      waitForHostLog("reload: the plug-in could not read its configuration file again", 10s))
      << hostLog();
  nlohmann::json replaced = nlohmann::json::parse(readFile(root.configFile()), nullptr, false);
  EXPECT_EQ(replaced["hr"]["url"], added.url("/hr")) << "replaced by the endpoints in memory";
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(deploymentTest, aReadAgainBesideSetURLsKeepsEveryEndpointTheyStored) {
  // Request 22 read the file without its writers' lock: a setURL stored between
  // that read and the end of the reload was taken for gone by hand and dropped.
  hostProcess host(root.path(), hostArguments({"--devices", "rpc"}));
  hostConnection writer("127.0.0.1", host.port(), 10000), reloader("127.0.0.1", host.port(), 10000);
  ASSERT_EQ(writer.login(kAdmin).errCode, 0);
  ASSERT_EQ(reloader.login(kAdmin).errCode, 0);
  constexpr int kEndpoints = 300;
  std::atomic<bool> written{false};
  std::thread reloads([&] {
    while (!written) {
      msgResponse answer;
      reloader.plugin().setURL(answer, reloader.ticket(), rpcRequest(vorn::kMsgReloadURL, "{}"));
    }
  });
  for (int i = 0; i < kEndpoints; ++i) {
    msgResponse answer;
    writer.plugin().setURL(answer, writer.ticket(),
                           rpcRequest(vorn::kMsgSetURL, setUrlBody("app" + std::to_string(i),
                                                                   "http://127.0.0.1:9/out")));
    EXPECT_EQ(answer.errCode, 0) << i;
  }
  written = true;
  reloads.join();
  commandResult listed = ssoctl(host.port(), {"endpoints", "--json"});
  nlohmann::json endpoints = nlohmann::json::parse(listed.out, nullptr, false);
  nlohmann::json file = nlohmann::json::parse(readFile(root.configFile()), nullptr, false);
  int missing = 0;
  for (int i = 0; i < kEndpoints; ++i) {
    std::string name = "app" + std::to_string(i);
    if (listed.out.find("\"" + name + "\"") == std::string::npos || !file.contains(name)) {
      ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << hostLog().substr(0, 4000);
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(deploymentTest, anEndpointAHangupFindsGoneGetsNoFurtherPost) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "signals: the Linux service only";
  loopbackHttp hung, kept;
  hung.hang();
  hostProcess host(root.path(), hostArguments({"--devices", "rpc"}));
  writePluginSettings(", \"postTimeoutSeconds\": 2");
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", hung.url("/out")}).status, 0);
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "hr", "--url", kept.url("/hr")}).status, 0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  ASSERT_EQ(reportRemovals(host.port(), 5, "K"), 5);
  ASSERT_TRUE(hung.waitForRequests(1, kPatience));
  ASSERT_TRUE(kept.waitForRequests(5, kPatience));
  // crm goes by hand while its logouts wait behind the hung post.
  writeFile(root.configFile(),
            nlohmann::json{{"hr", {{"isHttps", "0"}, {"url", kept.url("/hr")}}}}.dump());
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(waitForHostLog("reload: config file read again, 1 endpoint(s)", kPatience))
      << hostLog();
  EXPECT_TRUE(waitForHostLog("SSO posts of crm dropped, its endpoint removed", 0ms)) << hostLog();
  size_t before = hung.requests().size();
  // Its queued logouts would follow one another every 2 s: none does, while hr takes new ones.
  ASSERT_EQ(reportRemovals(host.port(), 3, "L"), 3);
  EXPECT_TRUE(kept.waitForRequests(8, kPatience));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(hung.requests().size(), before);
  hung.release();
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(deploymentTest, theServiceManagerLearnsReadinessAndStopAndTheJournalGetsPriorities) {
  if (windowsHostUnderTest())
    GTEST_SKIP() << "signals, systemd and the journal: the Linux service only";
  notifySocket manager(root.path() + "/notify");
  setenv("NOTIFY_SOCKET", manager.path.c_str(), 1);
  setenv("JOURNAL_STREAM", "8:12345", 1);
  auto host = std::make_unique<hostProcess>(root.path(), hostArguments());
  unsetenv("NOTIFY_SOCKET");
  unsetenv("JOURNAL_STREAM");
  std::string ready = manager.next();
  EXPECT_EQ(ready.rfind("READY=1\nSTATUS=serving on 127.0.0.1:", 0), 0u) << ready;
  EXPECT_NE(ready.find("plug-in ssoCustomization 1.10.0 loaded"), std::string::npos) << ready;
  EXPECT_EQ(host->stop(), 0);
  // Findings about removals (no PC/SC service here, say) may come between.
  std::string next = manager.next();
  while (next.rfind("STATUS=removals are not delivered: ", 0) == 0) next = manager.next();
  EXPECT_EQ(next, "STOPPING=1");
  std::string lines = host->errorOutput();
  EXPECT_NE(lines.find("<6>listening on 127.0.0.1:"), std::string::npos) << lines;
  // An error line: the plug-in's own, at start, about the missing smart-card service or similar.
  EXPECT_EQ(lines.find("[INFO]"), std::string::npos) << "no time or level of its own: " << lines;
}

TEST_F(deploymentTest, aRemovalThatReachesNoPluginSessionIsAnErrorAndTheStatusSaysSoUntilMended) {
  if (windowsHostUnderTest())
    GTEST_SKIP() << "the service manager's status: the Linux service only";
  notifySocket manager(root.path() + "/notify");
  setenv("NOTIFY_SOCKET", manager.path.c_str(), 1);
  // The plug-in's login is refused: its token is not the host's.
  auto host = std::make_unique<hostProcess>(root.path(), hostArguments({"--devices", "rpc"}));
  unsetenv("NOTIFY_SOCKET");
  writePluginLogin(kPluginAppID, "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(manager.next().rfind("READY=1\nSTATUS=serving on ", 0), 0u);
  EXPECT_EQ(ssoctl(host->port(), {"device", "remove", "--number",
                                  "K\x01"
                                  "7"})
                .status,
            0);
  EXPECT_TRUE(waitForHostLog(
      "removal of key K\\x017 reached no session of the plug-in (ZUVOvuzad-IVAVOV is not "
      "logged in): no logout is posted for it",
      10s))
      << hostLog();
  std::string status = manager.next();
  EXPECT_EQ(status.rfind("STATUS=removals are not delivered: the plug-in is not logged in (the "
                         "removal of key K\\x017 reached no plug-in session)",
                         0),
            0u)
      << status;
  nlohmann::json shown =
      nlohmann::json::parse(ssoctl(host->port(), {"status", "--json"}).out, nullptr, false);
  EXPECT_EQ(shown["delivery"].get<std::string>().rfind("removals are not delivered: ", 0), 0u)
      << shown.dump();
  // Mended: the plug-in logs in with the host's token, and the status says it serves again.
  writePluginSettings();
  EXPECT_EQ(
      ssoctl(host->port(), {"set-url", "--app", "crm", "--url", "http://127.0.0.1:9/"}).status, 0);
  std::string mended = manager.next();
  // The plug-in's next login may come after its pause; each wait for a datagram is bounded.
  for (int tries = 0; tries < 12 && mended.rfind("STATUS=serving on ", 0) != 0; ++tries)
    mended = manager.next();
  EXPECT_EQ(mended.rfind("STATUS=serving on ", 0), 0u) << mended;
  EXPECT_EQ(host->stop(), 0);
}

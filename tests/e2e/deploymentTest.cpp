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
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "eventually.h"
#include "loopbackHttp.h"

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
    std::vector<std::string> argv{hostProgram(), "--check", "--plugin", pluginBesideHost()};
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
    const char* finding;
  } rows[] = {
      {"a whole deployment", [] {}, 0, "ok: plug-in"},
      {"the plug-in's token differs from the host's",
       [&] { writePluginLogin(kPluginAppID, "0a1b2c3d-4e5f-4061-8273-000000000000"); }, 1,
       "differ from the host application"},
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
  };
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

TEST_F(deploymentTest, usageErrorsExitTwoAndBothProgramsTellTheirVersion) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "runs the Linux programs";
  EXPECT_EQ(runCommand({hostProgram(), "--no-such-option"}).status, 2);
  EXPECT_EQ(runCommand({hostProgram(), "--session-timeout", "0"}).status, 2);
  EXPECT_EQ(runCommand({hostProgram(), "--settings", root.path() + "/missing.json"}).status, 2);
  commandResult host = runCommand({hostProgram(), "--version"});
  EXPECT_EQ(host.status, 0);
  EXPECT_NE(host.out.find("plugin-host 1.10.0 (plug-in ssoCustomization 1.10.0"), std::string::npos)
      << host.out;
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
  // A clean stop is no failure of the plug-in's login.
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.errorOutput().find("login failed"), std::string::npos) << host.errorOutput();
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
  EXPECT_EQ(manager.next(), "STOPPING=1");
  std::string lines = host->errorOutput();
  EXPECT_NE(lines.find("<6>listening on 127.0.0.1:"), std::string::npos) << lines;
  // An error line: the plug-in's own, at start, about the missing smart-card service or similar.
  EXPECT_EQ(lines.find("[INFO]"), std::string::npos) << "no time or level of its own: " << lines;
}

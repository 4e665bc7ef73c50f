// Who gets a connection and what a session may do, against applications that
// hold credentials but no rights: a flood of their logged-in connections
// over TCP beside an administrator on the admin socket, one session's ticket
// shown on many connections, and host.json entries that share an appName or
// change under open sessions. Linux only: the admin socket and SIGHUP.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn;
using namespace vorn::testSupport;
using vorn::ssoctl::credentials;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgResponse;

namespace {

// An application with credentials and no right at all.
const credentials kNothing{"nothing", "nothing-id", "nothing-token"};
// One that may read the status only, and the same name with every right.
const credentials kOps{"ops", "ops-id", "ops-token"};

nlohmann::json entry(const credentials& who, std::vector<std::string> rights) {
  return {{"appName", who.appName}, {"appID", who.appID}, {"token", who.token}, {"rights", rights}};
}
const std::vector<std::string> kEveryRight{"configureEndpoints", "orderUploads", "readStatus",
                                           "reportDeviceEvents"};

int32_t pluginRequest(hostConnection& client, const ssoctl::sessionTicket& ticket, int32_t msgType,
                      const std::string& body) {
  msgResponse answer;
  client.plugin().setURL(answer, ticket, rpcRequest(msgType, body));
  return answer.errCode;
}
int32_t setUrl(hostConnection& client) {
  return pluginRequest(client, client.ticket(), kMsgSetURL,
                       setUrlBody("crm", "http://127.0.0.1:9/logout"));
}
int32_t status(hostConnection& client) {
  msgResponse answer;
  client.host().status(answer, client.ticket());
  return answer.errCode;
}

// A connection logged in as who, or null when the host did not serve it.
std::unique_ptr<hostConnection> loggedIn(int port, const credentials& who) {
  try {
    auto client = std::make_unique<hostConnection>("127.0.0.1", port, 10000);
    if (client->login(who).errCode == kCodeSuccessful) return client;
  } catch (const std::exception&) {
    // Refused or closed by the host.
  }
  return nullptr;
}

class admissionTest : public e2eTest {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "the admin socket and SIGHUP: Linux only";
  }
  // prepareHost's applications and those given; the host's arguments.
  std::vector<std::string> argumentsWith(const std::vector<nlohmann::json>& applications,
                                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = hostArguments(extra);
    prepared = readFile(hostJson());
    writeApplications(applications);
    return arguments;
  }
  // host.json as prepareHost wrote it, with the applications given added.
  void writeApplications(const std::vector<nlohmann::json>& applications) {
    nlohmann::json document = nlohmann::json::parse(prepared);
    for (const nlohmann::json& app : applications) document["applications"].push_back(app);
    writeFile(hostJson(), document.dump(2));
  }
  std::string hostJson() { return root.path() + "/host.json"; }
  commandResult ssoctlOnSocket(const std::string& socketPath,
                               const std::vector<std::string>& command) {
    std::vector<std::string> argv{SSO_SSOCTL_PATH, "--socket",     socketPath,
                                  "--app-name",    kAdmin.appName, "--app-id",
                                  kAdmin.appID,    "--token",      kAdmin.token};
    argv.insert(argv.end(), command.begin(), command.end());
    return runCommand(argv);
  }
  // Has the running host read host.json again, and waits for the line that says how.
  bool reload(hostProcess& host, const std::string& line) {
    kill(host.pid(), SIGHUP);
    return waitForHostLog(line, kPatience);
  }
  std::string prepared;
};

}  // namespace

// Before: 300 logged-in connections of "nothing" held all 256 slots (the
// session cap ended 128 of their sessions, but their connections still
// counted as having one), and ssoctl on the admin socket got exit 3 until the
// flood ended.
TEST_F(admissionTest, aFloodOfAnApplicationWithoutRightsNeverKeepsTheAdministratorOut) {
  std::string socketPath = root.path() + "/admin.sock";
  hostProcess host(root.path(), argumentsWith({entry(kNothing, {})},
                                              {"--admin-socket", socketPath, "--devices", "rpc"}));
  for (int round = 1; round <= 3; ++round) {
    std::vector<std::unique_ptr<hostConnection>> flood;
    for (int i = 0; i < 300; ++i) flood.push_back(loggedIn(host.port(), kNothing));
    commandResult shown;
    EXPECT_TRUE(eventually(
        [&] {
          shown = ssoctlOnSocket(socketPath, {"status", "--json"});
          return shown.status == 0;
        },
        kPatience))
        << "round " << round << ": " << shown.out << shown.err;
    EXPECT_NE(shown.out.find("\"version\""), std::string::npos) << shown.out;
    commandResult removed;
    EXPECT_TRUE(eventually(
        [&] {
          removed = ssoctlOnSocket(socketPath,
                                   {"device", "remove", "--number", "K" + std::to_string(round)});
          return removed.status == 0;
        },
        kPatience))
        << "round " << round << ": " << removed.out << removed.err;
    // Over TCP too, another application finds room: the flood's connections
    // whose sessions the cap ended are the first closed.
    EXPECT_NE(loggedIn(host.port(), kConsoles[0]), nullptr) << "round " << round;
  }
  EXPECT_TRUE(waitForHostLog("the sessions of nothing reached their cap of 128", kPatience));
  EXPECT_TRUE(waitForHostLog("the oldest connection without a session is closed", kPatience))
      << hostLog();
  EXPECT_EQ(hostLog().find("on the admin socket, the limit is"), std::string::npos)
      << "the administrator was never refused";
}

// One session's ticket shown on more connections than the application may
// hold sessions: past 128 they count as without a session, so a newcomer
// still finds room.
TEST_F(admissionTest, oneSessionShownOnManyConnectionsHoldsNoMoreThanTheSessionCap) {
  hostProcess host(root.path(), argumentsWith({entry(kNothing, {})}, {"--max-connections", "150"}));
  auto owner = loggedIn(host.port(), kNothing);
  ASSERT_NE(owner, nullptr);
  std::vector<std::unique_ptr<hostConnection>> sharing;
  for (int i = 0; i < 150; ++i) {
    try {
      auto client = std::make_unique<hostConnection>("127.0.0.1", host.port(), 10000);
      // msgType 18 needs no right: the session is live, and shown on this connection.
      if (pluginRequest(*client, owner->ticket(), 18, "{}") == kCodeSuccessful) {
        sharing.push_back(std::move(client));
      }
    } catch (const std::exception&) {
      // Closed to make room, or refused.
    }
  }
  EXPECT_TRUE(waitForHostLog("the connections of nothing reached their cap of 128", kPatience))
      << hostLog();
  auto newcomer = loggedIn(host.port(), kAdmin);
  ASSERT_NE(newcomer, nullptr) << "before, 150 connections counting as with a session refused it";
  EXPECT_EQ(setUrl(*newcomer), kCodeSuccessful);
}

TEST_F(admissionTest, anAppNameGivenTwiceKeepsTheHostFromStartingAndFailsTheChecks) {
  std::vector<std::string> arguments =
      argumentsWith({entry(kOps, {"readStatus"}), entry(kOps, kEveryRight)});
  const std::string line =
      "the appName ops is given to more than one application; each needs a name of its own";
  commandResult started = runCommand(
      {hostProgram(), "--listen", "127.0.0.1:0", "--devices", "rpc", arguments[0], arguments[1]});
  EXPECT_EQ(started.status, 2) << started.out << started.err;
  EXPECT_NE(started.err.find(line), std::string::npos) << started.err;
  // (--check's finding is a row of deploymentTest's table.)
  commandResult checked =
      runCommand({hostProgram(), "--check-reload", "--devices", "rpc", arguments[0], arguments[1]});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("error: host settings: " + hostJson() + ": " + line),
            std::string::npos)
      << checked.out;
}

// Before: with a second "ops" of every right added, --check-reload said ok and
// the read-only session had setURL answered 0 after the reload.
TEST_F(admissionTest, noReloadWidensAnOpenSessionsRights) {
  hostProcess host(root.path(), argumentsWith({entry(kOps, {"readStatus"})}));
  auto readOnly = loggedIn(host.port(), kOps);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_EQ(setUrl(*readOnly), kCodeNotAuthorized);

  // A second entry of the name is refused; the table read at start stays.
  writeApplications(
      {entry(kOps, {"readStatus"}), entry(credentials{"ops", "x-id", "x-token"}, kEveryRight)});
  ASSERT_TRUE(reload(host, "reload: " + hostJson() +
                               ": the appName ops is given to more than one "
                               "application"))
      << hostLog();
  EXPECT_NE(hostLog().find("; the applications stay as they were"), std::string::npos);
  EXPECT_EQ(setUrl(*readOnly), kCodeNotAuthorized);
  EXPECT_EQ(pluginRequest(*readOnly, readOnly->ticket(), kMsgRemoveURL, R"({"appName": "crm"})"),
            kCodeNotAuthorized);
  EXPECT_EQ(loggedIn(host.port(), {"ops", "x-id", "x-token"}), nullptr);

  // The entry itself given every right: the open session keeps what it logged
  // in with, a new login has them.
  writeApplications({entry(kOps, kEveryRight)});
  ASSERT_TRUE(reload(host,
                     "open session(s) of ops keep the rights they logged in with "
                     "(readStatus)"))
      << hostLog();
  EXPECT_EQ(setUrl(*readOnly), kCodeNotAuthorized);
  EXPECT_EQ(status(*readOnly), kCodeSuccessful);
  auto renewed = loggedIn(host.port(), kOps);
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(setUrl(*renewed), kCodeSuccessful);
}

// What a reload that narrows or withdraws an application's entry does to its open sessions.
TEST_F(admissionTest, aReloadNarrowsOrEndsTheSessionsOfAnEntryItChangesOrRemoves) {
  struct row {
    const char* what;
    std::vector<nlohmann::json> applications;  // host.json's ops after the reload
    const char* line;
    int32_t status;  // the open session's status request
  } rows[] = {
      {"its rights taken",
       {entry(kOps, {})},
       "open session(s) of ops narrowed to the rights: none",
       kCodeNotAuthorized},
      {"its token changed",
       {entry({"ops", "ops-id", "new-token"}, {"readStatus"})},
       "open session(s) of ops ended: its appID or token changed",
       kCodeSessionMissing},
      {"removed",
       {},
       "open session(s) of ops ended: the application is no longer in the host "
       "settings",
       kCodeSessionMissing},
  };
  for (const row& change : rows) {
    SCOPED_TRACE(change.what);
    hostProcess host(root.path(), argumentsWith({entry(kOps, {"readStatus"})}));
    auto open = loggedIn(host.port(), kOps);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(status(*open), kCodeSuccessful);
    writeApplications(change.applications);
    ASSERT_TRUE(reload(host, change.line)) << hostLog();
    EXPECT_EQ(status(*open), change.status);
    EXPECT_EQ(host.stop(), 0);
  }
}

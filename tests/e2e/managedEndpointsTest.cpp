// Endpoints a fleet's management sets: the drop-in folder (--managed-endpoints)
// and, under wine, Group Policy's registry key. Applied at start, at reload and
// when the policy key changes; a managed application is refused by setURL and
// request 20; a broken file or value is refused with its line while the rest apply.
// Runs against the Windows plugin-host under wine too (loopback only).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn::testSupport;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgResponse;

namespace {

// This key is the parent of kPolicyKey. Host settings such as the proxy are values directly under
// it, while the Endpoints subkey holds one value per application, so deleting this key takes both
// away.
constexpr const char* kPolicySettingsKey = "HKLM\\SOFTWARE\\Policies\\sso-customization";
constexpr const char* kPolicyKey = "HKLM\\SOFTWARE\\Policies\\sso-customization\\Endpoints";

// Each test lays out its endpoints as files in folder or as registry values, starts a host and
// waits for a log line before it looks further. The log line is the synchronisation point: the
// saved configuration, the ssoctl listing and the posts at the loopback servers are checked after
// it, because the host works in its own process.
class managedEndpointsTest : public e2eTest {
 protected:
  void SetUp() override {
    // Under wine the data root's folder is shared by the tests: made afresh.
    folder = root.path() + "/endpoints.d";
    // remove_all on a path that does not exist is no error, so the first run needs no check. Files
    // left in the folder would be counted in the "N managed" figures the tests wait for.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  // The registry key lies outside the test's root folder, so values left there would reach the
  // next test's host. The result of the delete is ignored because most tests never create the key.
  void TearDown() override {
    std::filesystem::remove_all(folder);
    if (windowsHostUnderTest()) runCommand({"wine", "reg", "delete", kPolicySettingsKey, "/f"});
  }
  // The tests of Group Policy and of the proxy call startHost without this option, so the drop-in
  // folder plays no part in them.
  std::unique_ptr<hostProcess> startManagedHost() {
    return startHost({"--devices", "rpc", "--managed-endpoints", folder});
  }
  void dropFile(const std::string& name, const std::string& content) {
    writeFile(folder + "/" + name, content);
  }
  // Gives one member without the outer braces; the callers add these, and one test leaves the
  // closing brace off to get a broken file. Nothing is escaped, so neither argument may hold a
  // quote or a backslash.
  static std::string entry(const std::string& appName, const std::string& url) {
    return "\"" + appName + "\": {\"url\": \"" + url + "\", \"isHttps\": \"0\"}";
  }
  // ssoctl endpoints --json, by application.
  std::map<std::string, nlohmann::json> endpoints(int port) {
    // A listing that does not parse, or is no array, gives an empty map instead of an exception.
    // Look a name up with count() when its absence matters, since operator[] on the map would
    // insert it.
    std::map<std::string, nlohmann::json> byName;
    nlohmann::json list =
        nlohmann::json::parse(ssoctl(port, {"endpoints", "--json"}).out, nullptr, false);
    for (const nlohmann::json& item : list.is_array() ? list : nlohmann::json::array())
      byName[item["appName"]] = item;
    return byName;
  }
  // Logs in on a new connection for each call, since the ticket sent along comes from that login.
  // Whatever msgType is, the message goes through the plugin's setURL call, so setting, removing
  // and reloading share this one path.
  msgResponse request(int port, int32_t msgType, const std::string& body) {
    hostConnection connection("127.0.0.1", port, 10000);
    EXPECT_EQ(connection.login(kAdmin).errCode, 0);
    msgResponse answer;
    connection.plugin().setURL(answer, connection.ticket(), rpcRequest(msgType, body));
    return answer;
  }
  // The host's reload, as SIGHUP (or the service's reload) sends it.
  void reload(int port) { EXPECT_EQ(request(port, vorn::kMsgReloadURL, "{}").errCode, 0); }
  // Text that is not JSON gives a discarded value instead of an exception, and contains() is false
  // on it.
  nlohmann::json savedConfig() {
    return nlohmann::json::parse(readTextFile(root.configFile()), nullptr, false);
  }

  std::string folder;
};

}  // namespace

TEST_F(managedEndpointsTest, theFolderIsAppliedAtStartAndAtReloadAddedChangedAndDropped) {
  loopbackHttp crm, hr, crmMoved, fin;
  dropFile("10-crm.json", "{" + entry("crm", crm.url("/out")) + "}");
  dropFile("20-hr.json", "{" + entry("hr", hr.url("/out")) + "}");
  // The content is a valid endpoint, so it is the name without .json that keeps it out: three
  // files lie in the folder, and 2 managed are expected.
  dropFile("notes.txt", "{" + entry("ignored", "http://127.0.0.1:9/") + "}");
  auto host = startManagedHost();
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 2 managed, 2 changed", kPatience))
      << hostLog();
  nlohmann::json saved = savedConfig();
  EXPECT_EQ(saved["crm"]["url"], crm.url("/out"));
  EXPECT_EQ(saved["crm"]["isHttps"], "0");
  EXPECT_EQ(saved["crm"]["managedBy"].get<std::string>().find("10-crm.json") != std::string::npos,
            true)
      << saved.dump();
  EXPECT_FALSE(saved.contains("ignored"));
  // One removal must reach both applications, which proves that the endpoints are in use and not
  // merely saved.
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(crm.waitForRequests(1, kPatience));
  ASSERT_TRUE(hr.waitForRequests(1, kPatience));

  // Changed, dropped and added, then the host's reload.
  dropFile("10-crm.json", "{" + entry("crm", crmMoved.url("/out")) + "}");
  std::filesystem::remove(folder + "/20-hr.json");
  dropFile("30-fin.json", "{" + entry("fin", fin.url("/out")) + "}");
  reload(host->port());
  // crm has a new URL and fin is new, which makes 2 changed; hr's file is gone, which makes 1
  // removed; crm and fin remain as the 2 managed.
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at reload: 2 managed, 2 changed, 1 removed",
                             kPatience))
      << hostLog();
  EXPECT_TRUE(waitForHostLog("appName = hr is no longer managed", kPatience));
  auto listed = endpoints(host->port());
  EXPECT_EQ(listed.count("hr"), 0u);
  EXPECT_EQ(listed["crm"]["url"], crmMoved.url("/out"));
  EXPECT_NE(listed["fin"]["managedBy"].get<std::string>().find("30-fin.json"), std::string::npos);
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K2"}).status, 0);
  ASSERT_TRUE(crmMoved.waitForRequests(1, kPatience));
  ASSERT_TRUE(fin.waitForRequests(1, kPatience));
  // Still the single post for K1. This is checked after crmMoved and fin have received K2, so that
  // K2 has had its chance to arrive at the old addresses.
  EXPECT_EQ(crm.requests().size(), 1u);
  EXPECT_EQ(hr.requests().size(), 1u);

  // A restart keeps them; a file dropped while the host was down is removed at start.
  EXPECT_EQ(host->stop(), 0);
  std::filesystem::remove(folder + "/30-fin.json");
  host = startManagedHost();
  // crm is the 1 managed, and it counts as 0 changed although this is a new process: its URL
  // equals the one saved by the previous run. fin was saved too but has no file now, hence 1
  // removed.
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 1 managed, 0 changed, 1 removed",
                             kPatience))
      << hostLog();
  EXPECT_FALSE(savedConfig().contains("fin"));
}

TEST_F(managedEndpointsTest, aBrokenFileOrValueIsRefusedWithItsLineAndTheRestApply) {
  loopbackHttp good;
  struct brokenCase {
    const char* file;
    const char* content;
    const char* line;
  };
  // Each case pairs a file with the log text expected for it. The first two differ in kind but
  // share a reason: one is cut off in the middle of a value, the other is valid JSON whose top
  // level is an array.
  const std::vector<brokenCase> cases = {
      {"broken.json", "{\"x\": {\"url\": ", "broken.json refused: not a JSON object"},
      {"array.json", "[1, 2]", "array.json refused: not a JSON object"},
      {"scheme.json", R"({"ftp": {"url": "ftp://127.0.0.1/out", "isHttps": "0"}})",
       "scheme.json refused: appName ftp: the scheme ftp is not http or https"},
      {"flag.json", R"({"flag": {"url": "http://127.0.0.1:9/", "isHttps": "7"}})",
       "flag.json refused: appName flag: isHttps 7 is not \"0\" or \"1\""},
      {"dotted.json", R"({"a.b": {"url": "http://127.0.0.1:9/"}})",
       "dotted.json refused: appName a.b is empty or holds a \".\""},
  };
  for (const brokenCase& broken : cases) dropFile(broken.file, broken.content);
  dropFile("good.json", "{" + entry("good", good.url("/out")) + "}");
  std::vector<std::string> specialLines;
  if (!windowsHostUnderTest()) {
    // Planted: a link to a file the service may read, and a FIFO nobody writes to.
    writeFile(root.path() + "/elsewhere.json", "{" + entry("linked", good.url("/link")) + "}");
    // The link's target is a well-formed endpoint file outside the folder, so its content gives no
    // reason for a refusal; being a link is what is tested.
    std::filesystem::create_symlink(root.path() + "/elsewhere.json", folder + "/link.json");
    // Opening a FIFO for reading normally blocks until a writer appears. A host that opened this
    // one in the plain way would hang at start, and the wait for the "applied at start" line would
    // fail.
    ASSERT_EQ(mkfifo((folder + "/fifo.json").c_str(), 0644), 0);
    // Just the start of the line is compared, not the reason after the colon. The list stays empty
    // for the Windows host, so the loop over it further down then checks nothing.
    specialLines = {"link.json refused: ", "fifo.json refused: "};
  }
  auto host = startManagedHost();
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 1 managed", kPatience))
      << hostLog();
  std::string log = hostLog();
  for (const brokenCase& broken : cases)
    EXPECT_NE(log.find(broken.line), std::string::npos) << broken.file << "\n" << log;
  for (const std::string& line : specialLines)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  auto listed = endpoints(host->port());
  EXPECT_EQ(listed.size(), 1u);
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(good.waitForRequests(1, kPatience));

  // A file that breaks keeps what it managed: a typo loses no endpoint.
  dropFile("good.json", "{" + entry("good", good.url("/out")) + ",");
  reload(host->port());
  // The file now ends in a comma where the closing brace belongs. 0 removed is the point: a file
  // that is deleted gives up its endpoint, as hr's does in the test above, while one that no
  // longer parses does not.
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at reload: 1 managed, 0 changed, 0 removed",
                             kPatience))
      << hostLog();
  EXPECT_EQ(endpoints(host->port()).count("good"), 1u);
}

TEST_F(managedEndpointsTest, aManagedApplicationIsRefusedBySetUrlAndByRemoval) {
  dropFile("crm.json", "{" + entry("crm", "http://127.0.0.1:9/managed") + "}");
  auto host = startManagedHost();
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 1 managed", kPatience));
  // Taken after the managed endpoint was applied, so that the comparison below shows that neither
  // refused request changed a byte of the file.
  const std::string before = readTextFile(root.configFile());
  struct refusedCase {
    int32_t msgType;
    std::string body;
    const char* line;
  };
  for (const refusedCase& refused :
       {refusedCase{vorn::kMsgSetURL, setUrlBody("crm", "http://127.0.0.1:9/local"),
                    "setURL refused, appName=crm: it is managed by"},
        refusedCase{vorn::kMsgRemoveURL, R"({"appName": "crm"})",
                    "removeURL refused, appName=crm: it is managed by"}}) {
    msgResponse answer = request(host->port(), refused.msgType, refused.body);
    // Both requests are expected to give the same code, so a removal is also answered with
    // "appname is existed". The log line is what tells the two refusals apart.
    EXPECT_EQ(answer.errCode, vorn::kCodeAppNameExisted) << refused.msgType;
    EXPECT_NE(answer.jsonBody.find("appname is existed"), std::string::npos) << answer.jsonBody;
    EXPECT_TRUE(waitForHostLog(refused.line, kPatience)) << hostLog();
  }
  EXPECT_EQ(readTextFile(root.configFile()), before);
  EXPECT_EQ(endpoints(host->port())["crm"]["url"], "http://127.0.0.1:9/managed");
  // Others stay the administrator's.
  EXPECT_EQ(
      ssoctl(host->port(), {"set-url", "--app", "hr", "--url", "http://127.0.0.1:9/hr"}).status, 0);
  commandResult table = ssoctl(host->port(), {"endpoints"});
  EXPECT_NE(table.out.find("managed by "), std::string::npos) << table.out;
}

TEST_F(managedEndpointsTest, groupPolicyValuesArePostedToAndARemovedValueIsTaken) {
  if (!windowsHostUnderTest()) GTEST_SKIP() << "Group Policy's registry key: the Windows host only";
  loopbackHttp crm, hr;
  // The value's name is the application and its data is the URL. Both values must exist before the
  // host starts, or the line below would not count 2 managed at start.
  for (auto [app, server] : {std::pair<const char*, loopbackHttp*>{"crm", &crm}, {"hr", &hr}}) {
    commandResult added = runCommand({"wine", "reg", "add", kPolicyKey, "/v", app, "/t", "REG_SZ",
                                      "/d", server->url("/out"), "/f"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  auto host = startHost({"--devices", "rpc"});
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 2 managed, 2 changed", kPatience))
      << hostLog();
  // For an endpoint from the registry managedBy is the plain word "policy", where one from the
  // folder has its file's name in it.
  EXPECT_EQ(savedConfig()["crm"]["managedBy"], "policy");
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(crm.waitForRequests(1, kPatience));
  ASSERT_TRUE(hr.waitForRequests(1, kPatience));
  commandResult refused = ssoctl(host->port(), {"set-url", "--app", "crm", "--url", hr.url("/x")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(waitForHostLog("setURL refused, appName=crm: it is managed by policy", kPatience));

  // The key's change notification takes the removal without a reload.
  ASSERT_EQ(runCommand({"wine", "reg", "delete", kPolicyKey, "/v", "hr", "/f"}).status, 0);
  // Waited for before the saved file is read, because the change arrives by notification and
  // nothing in the test triggers it directly.
  ASSERT_TRUE(waitForHostLog("appName = hr is no longer managed", kPatience)) << hostLog();
  EXPECT_FALSE(savedConfig().contains("hr"));
  EXPECT_EQ(endpoints(host->port()).count("hr"), 0u);
}

// The proxy and the retry window, from settings.json here and from Group
// Policy's key under wine (where a policy value wins over the file).
TEST_F(managedEndpointsTest, theProxyAndTheRetryWindowOfTheSettingsOrThePolicyAreUsed) {
  loopbackHttp proxy;
  auto host = startHost({"--devices", "rpc"});
  if (windowsHostUnderTest()) {
    for (const std::vector<std::string>& value :
         {std::vector<std::string>{"/v", "proxy", "/t", "REG_SZ", "/d", proxy.url("")},
          std::vector<std::string>{"/v", "logoutRetryMinutes", "/t", "REG_DWORD", "/d", "10"}}) {
      std::vector<std::string> command{"wine", "reg", "add", kPolicySettingsKey};
      command.insert(command.end(), value.begin(), value.end());
      command.push_back("/f");
      ASSERT_EQ(runCommand(command).status, 0);
    }
    // The file says 0 while the policy says 10, so the "kept for retry" line at the end can appear
    // only if the policy's value is the one used.
    writePluginSettings(", \"logoutRetryMinutes\": 0");
  } else {
    writePluginSettings(", \"proxy\": \"" + proxy.url("") + "\", \"logoutRetryMinutes\": 10");
  }
  // Nothing listens on port 9: only the proxy can take the post.
  ASSERT_EQ(
      ssoctl(host->port(), {"set-url", "--app", "far", "--url", "http://127.0.0.1:9/out"}).status,
      0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(proxy.waitForRequests(1, kPatience));
  // A client that talks to an HTTP proxy puts the whole URL in the request line instead of the
  // path alone, so this also shows that the post was sent as a proxy request.
  EXPECT_EQ(proxy.requests()[0].path, "http://127.0.0.1:9/out");
  EXPECT_NE(proxy.requests()[0].body.find("keyNumber=K1&"), std::string::npos);

  // A refused logout is kept for retry: the window is not the file's 0 under wine.
  proxy.answerWith(std::vector<int>(30, 403));
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K2"}).status, 0);
  EXPECT_TRUE(waitForHostLog("logout kept for retry, dev[K2], appName = far", kPatience))
      << hostLog();
}

TEST_F(managedEndpointsTest, pastTheCapTheFirstFilesByNameApplyAndAMissingSettingsFileRemovesNone) {
  // More files than the 1000 read: the first by name, however the folder lists them.
  const int files = 1005;
  // Written from the highest number down, so that the order of creation is the reverse of the
  // order by name. The padding to four digits makes name order equal number order: f0999 sorts
  // before f1000, whereas an unpadded f1000 would sort before f2.
  for (int i = files; i >= 1; --i) {
    char name[32];
    snprintf(name, sizeof name, "f%04d.json", i);
    dropFile(name, "{" + entry("app" + std::to_string(i), "http://127.0.0.1:9/x") + "}");
  }
  auto host = startManagedHost();
  ASSERT_TRUE(waitForHostLog("managed endpoints applied at start: 1000 managed", kPatience))
      << hostLog();
  EXPECT_TRUE(waitForHostLog("those after", kPatience));
  nlohmann::json saved = savedConfig();
  // app1 and app1000 are the two ends of the range that applies. app1001 is the first one past the
  // cap and app1005 the last, although those files were created first.
  EXPECT_TRUE(saved.contains("app1") && saved.contains("app1000")) << saved.size();
  EXPECT_FALSE(saved.contains("app1001"));
  EXPECT_FALSE(saved.contains("app1005"));

  // settings.json gone: whether a folder is named is not known, so what the
  // folder managed stays (and its logouts with it).
  EXPECT_EQ(host->stop(), 0);
  std::filesystem::remove(root.configDir() + "settings.json");
  host = startManagedHost();
  // The same 1000 are counted as in the first run, with 0 removed. Had the missing settings file
  // been read as "no folder", they would show up here as removed.
  ASSERT_TRUE(waitForHostLog(
      "managed endpoints applied at start: 1000 managed, 0 changed, 0 removed", kPatience))
      << hostLog();
  EXPECT_TRUE(savedConfig().contains("app1"));
}

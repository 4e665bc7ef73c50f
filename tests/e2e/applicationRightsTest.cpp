// Rights per application: each request type, made over the host's real Thrift
// server by applications holding one right each, none, all, or no rights list.
// Runs against the Windows plugin-host under wine too (loopback only).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn;
using namespace vorn::testSupport;
using vorn::ssoctl::hostConnection;

namespace {

// Each request, made by a logged-in connection; its errCode.
struct requestCase {
  const char* name;
  const char* right;  // null: no right needed
  std::function<int32_t(hostConnection&)> make;
};

int32_t pluginRequest(hostConnection& c, int32_t msgType, const std::string& body) {
  ssoctl::msgResponse answer;
  c.plugin().setURL(answer, c.ticket(), rpcRequest(msgType, body));
  return answer.errCode;
}

const std::vector<requestCase>& requestCases() {
  static const std::vector<requestCase> cases{
      {"setURL (16)", "configureEndpoints",
       [](hostConnection& c) {
         return pluginRequest(c, kMsgSetURL, setUrlBody("crm", "http://127.0.0.1:9/logout"));
       }},
      {"remove an endpoint (20)", "configureEndpoints",
       [](hostConnection& c) {
         return pluginRequest(c, kMsgRemoveURL, R"({"appName": "nobody"})");
       }},
      {"read SSOconf.ini again (22)", "configureEndpoints",
       [](hostConnection& c) { return pluginRequest(c, kMsgReloadURL, "{}"); }},
      {"list the endpoints (21)", "readStatus",
       [](hostConnection& c) { return pluginRequest(c, kMsgListURL, "{}"); }},
      {"uploadLogFile (17)", "orderUploads",
       [](hostConnection& c) {
         ssoctl::msgResponse answer;
         c.plugin().uploadLogFile(
             answer, c.ticket(),
             rpcRequest(kMsgUploadLogFile,
                        R"({"url": "http://127.0.0.1:9/up/", "days": "1", "terminalID": "T"})"));
         return answer.errCode;
       }},
      {"upload-status cursor", "orderUploads",
       [](hostConnection& c) {
         return c.host().uploadStatusCursor(c.ticket()) >= 0 ? kCodeSuccessful : kCodeNotAuthorized;
       }},
      {"wait for an upload status", "orderUploads",
       [](hostConnection& c) {
         ssoctl::msgResponse answer;
         c.host().waitUploadStatus(answer, c.ticket(), "T", 1LL << 40, 1);
         return answer.errCode;
       }},
      {"host status", "readStatus",
       [](hostConnection& c) {
         ssoctl::msgResponse answer;
         c.host().status(answer, c.ticket());
         return answer.errCode;
       }},
      {"host metrics", "readStatus",
       [](hostConnection& c) {
         ssoctl::msgResponse answer;
         c.host().metrics(answer, c.ticket());
         return answer.errCode;
       }},
      {"key-device event", "reportDeviceEvents",
       [](hostConnection& c) {
         ssoctl::msgResponse answer;
         c.devices().deviceEvent(
             answer, c.ticket(),
             rpcRequest(
                 kMsgNotifyerDevin,
                 R"({"devID": "R", "devNumber": "K", "devLable": "L", "providerName": "P"})"));
         return answer.errCode;
       }},
      {"another msgType (18)", nullptr,
       [](hostConnection& c) { return pluginRequest(c, 18, "{}"); }},
  };
  return cases;
}

// An application, its rights (absent: no list at all) and its credentials.
struct application {
  std::string appName;
  bool listed;
  std::set<std::string> rights;
};

const std::vector<application>& applications() {
  static const std::vector<application> list{
      {"everything",
       true,
       {"configureEndpoints", "orderUploads", "readStatus", "reportDeviceEvents"}},
      {"configurer", true, {"configureEndpoints"}},
      {"uploader", true, {"orderUploads"}},
      {"monitor", true, {"readStatus"}},
      {"reporter", true, {"reportDeviceEvents"}},
      {"nothing", true, {}},
      {"unlisted", false, {}},
  };
  return list;
}

class applicationRightsTest : public e2eTest {
 protected:
  // prepareHost's applications, and those above.
  std::unique_ptr<hostProcess> startHostWithRights() {
    std::vector<std::string> arguments = hostArguments({"--devices", "rpc"});
    std::string path = root.path() + "/host.json";
    nlohmann::json document = nlohmann::json::parse(readFile(path));
    for (const application& app : applications()) {
      nlohmann::json entry{{"appName", app.appName},
                           {"appID", app.appName + "-id"},
                           {"token", app.appName + "-token"}};
      if (app.listed) entry["rights"] = app.rights;
      document["applications"].push_back(entry);
    }
    writeFile(path, document.dump());
    return std::make_unique<hostProcess>(root.path(), arguments);
  }
};

}  // namespace

TEST_F(applicationRightsTest, eachRequestTypeIsAllowedOrRefusedByTheApplicationsRights) {
  auto host = startHostWithRights();
  for (const application& app : applications()) {
    hostConnection client("127.0.0.1", host->port(), 10000);
    ASSERT_EQ(client.login({app.appName, app.appName + "-id", app.appName + "-token"}).errCode,
              kCodeSuccessful)
        << app.appName;
    for (const requestCase& request : requestCases()) {
      bool allowed = !app.listed || request.right == nullptr || app.rights.count(request.right);
      int32_t code = request.make(client);
      if (allowed) {
        EXPECT_NE(code, kCodeNotAuthorized) << app.appName << ": " << request.name;
        EXPECT_NE(code, kCodeSessionMissing) << app.appName << ": " << request.name;
      } else {
        EXPECT_EQ(code, kCodeNotAuthorized) << app.appName << ": " << request.name;
      }
    }
  }
  // The first ten refusals of a second are written (the configurer's six among them).
  EXPECT_TRUE(waitForHostLog("refused request 16 of the application uploader (session", kPatience));
  EXPECT_NE(hostLog().find("it lacks the right configureEndpoints"), std::string::npos);
  EXPECT_NE(hostLog().find("the application unlisted has no \"rights\" list"), std::string::npos);
  EXPECT_EQ(hostLog().find("the application admin has"), std::string::npos) << "it has all";
}

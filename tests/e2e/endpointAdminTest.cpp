// Administering endpoints through plugin-host and ssoctl: removing one, and
// the delivery figures of each.
// Runs against the Windows plugin-host under wine too (loopback only).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class endpointAdminTest : public e2eTest {
 protected:
  // ssoctl endpoints --json, by application.
  std::map<std::string, nlohmann::json> endpoints(int port) {
    commandResult listed = ssoctl(port, {"endpoints", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, nlohmann::json> byName;
    nlohmann::json list = nlohmann::json::parse(listed.out, nullptr, false);
    if (!list.is_array()) return byName;
    for (const nlohmann::json& item : list) byName[item["appName"]] = item;
    return byName;
  }
};

}  // namespace

TEST_F(endpointAdminTest, aRemovedEndpointGetsNoLogoutAndStaysRemovedAfterARestart) {
  loopbackHttp a, b;
  std::vector<std::string> arguments = hostArguments();
  auto host = std::make_unique<hostProcess>(root.path(), arguments);
  for (auto [app, endpoint] : {std::pair<const char*, loopbackHttp*>{"a", &a}, {"b", &b}}) {
    ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", app, "--url", endpoint->url()}).status, 0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  commandResult removed = ssoctl(host->port(), {"remove-url", "--app", "a"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_TRUE(waitForHostLog("removeURL ok, appName=a", kPatience));

  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(b.waitForRequests(1, kPatience));
  nlohmann::json saved = nlohmann::json::parse(readTextFile(root.configFile()), nullptr, false);
  EXPECT_FALSE(saved.contains("a")) << saved.dump();
  EXPECT_TRUE(saved.contains("b"));

  EXPECT_EQ(host->stop(), 0);
  host = std::make_unique<hostProcess>(root.path(), arguments);
  ASSERT_TRUE(waitForHostLog("get posturl from cfg ok, mMapURL.size = 1", kPatience));
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K2"}).status, 0);
  ASSERT_TRUE(b.waitForRequests(2, kPatience));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(a.requests().empty());
  auto listed = endpoints(host->port());
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.count("b"), 1u);
}

TEST_F(endpointAdminTest, removingAnApplicationWithoutAnEndpointIsRefusedWithItsOwnCode) {
  hostProcess host(root.path(), hostArguments());
  commandResult removed = ssoctl(host.port(), {"remove-url", "--app", "nobody"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.out.find("errCode: 0x0a00002e (167772206) appname is not existed"),
            std::string::npos)
      << removed.out;
  EXPECT_TRUE(waitForHostLog("removeURL: appName=nobody has no endpoint", kPatience));
}

TEST_F(endpointAdminTest, eachEndpointShowsWhatBecameOfItsLogouts) {
  loopbackHttp good, refusing, hung;
  // Its retries (at random times within their pauses) are refused too.
  refusing.answerWith(std::vector<int>(30, 403));
  hung.hang();
  hostProcess host(root.path(), hostArguments());
  writePluginSettings(", \"postTimeoutSeconds\": 1, \"logoutRetryMinutes\": 10");
  for (auto [app, endpoint] : {std::pair<const char*, loopbackHttp*>{"good", &good},
                               {"hung", &hung},
                               {"refusing", &refusing}}) {
    ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", app, "--url", endpoint->url("/sso")}).status,
              0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  auto before = endpoints(host.port());
  EXPECT_EQ(before["good"]["attempted"], 0);
  EXPECT_TRUE(before["good"]["lastLatencyMs"].is_null());

  ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K1"}).status, 0);
  // The hung endpoint's three attempts of 1 s each, then the retry list.
  ASSERT_TRUE(waitForHostLog("logout kept for retry, dev[K1], appName = hung", kPatience));
  ASSERT_TRUE(waitForHostLog("logout kept for retry, dev[K1], appName = refusing", kPatience));
  auto listed = endpoints(host.port());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed["good"]["url"], good.url("/sso"));
  EXPECT_EQ(listed["good"]["attempted"], 1);
  EXPECT_EQ(listed["good"]["posted"], 1);
  EXPECT_EQ(listed["good"]["failed"], 0);
  EXPECT_EQ(listed["good"]["lastResult"], "HTTP 200");
  EXPECT_GE(listed["good"]["lastLatencyMs"].get<long long>(), 0);
  EXPECT_EQ(listed["good"]["pendingRetries"], 0);
  EXPECT_EQ(listed["refusing"]["posted"], 0);
  EXPECT_GE(listed["refusing"]["failed"], 1);
  EXPECT_EQ(listed["refusing"]["lastResult"], "HTTP 403");
  EXPECT_EQ(listed["refusing"]["pendingRetries"], 1);
  EXPECT_GE(listed["hung"]["failed"], 1);
  EXPECT_EQ(listed["hung"]["lastResult"], "curl 28: Timeout was reached");
  EXPECT_GE(listed["hung"]["lastLatencyMs"].get<long long>(), 900);
  EXPECT_EQ(listed["hung"]["pendingRetries"], 1);
  EXPECT_EQ(listed["hung"]["notKept"], 0) << "the retry file holds it";

  commandResult table = ssoctl(host.port(), {"endpoints"});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("APPLICATION"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("HTTP 403"), std::string::npos) << table.out;

  // Removing an endpoint drops its pending retries: the removal drops it, or,
  // when the retry falls due (at a random time within its pause) just as the
  // endpoint goes, the retry list finds no endpoint for it first.
  ASSERT_EQ(ssoctl(host.port(), {"remove-url", "--app", "refusing"}).status, 0);
  EXPECT_TRUE(eventually(
      [&] {
        std::string log = hostLog();
        return log.find(
                   "logout retries dropped, appName = refusing: its endpoint was removed "
                   "(1)") != std::string::npos ||
               log.find("logout retry dropped, dev[K1], appName = refusing has no endpoint") !=
                   std::string::npos;
      },
      kPatience, std::chrono::milliseconds(50)))
      << hostLog();
  auto after = endpoints(host.port());
  EXPECT_EQ(after.count("refusing"), 0u);
  hung.release();
}

// A hung endpoint (it accepts and never answers) beside a healthy one: the
// hung one fills only its own share of pending logouts, and removing it drops
// its queue at once and frees that share.
TEST_F(endpointAdminTest, aHungEndpointFillsOnlyItsOwnShareAndItsRemovalFreesIt) {
  loopbackHttp healthy, hung;
  hung.hang();
  auto host = startHost();
  writePluginSettings(", \"postTimeoutSeconds\": 1");
  for (auto [app, endpoint] :
       {std::pair<const char*, loopbackHttp*>{"good", &healthy}, {"hung", &hung}}) {
    ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", app, "--url", endpoint->url()}).status, 0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", 8s));
  // In steps the healthy endpoint keeps up with (it posts one at a time, at
  // whatever pace the machine allows), so only the hung one reaches its share.
  for (int sent = 0; sent < 1100; sent += 100) {
    ASSERT_EQ(reportRemovals(host->port(), 100, "K", sent), 100);
    ASSERT_TRUE(
        healthy.waitForRequests(static_cast<size_t>(std::max(0, sent + 100 - 512)), kPatience));
  }
  EXPECT_TRUE(healthy.waitForRequests(1100, kPatience)) << healthy.requests().size();
  auto listed = endpoints(host->port());
  EXPECT_EQ(listed["good"]["refused"], 0);
  EXPECT_EQ(listed["good"]["posted"], 1100);
  // Each hung post holds the queue for three attempts of 1 s; a few may have ended.
  EXPECT_GE(listed["hung"]["refused"].get<long long>(), 1100 - 1024 - 10);
  commandResult status = ssoctl(host->port(), {"status", "--json"});
  nlohmann::json shown = nlohmann::json::parse(status.out, nullptr, false);
  EXPECT_EQ(shown["lastRemovalLosses"]["devNumber"], "K1099") << status.out;
  EXPECT_EQ(shown["lastRemovalLosses"]["refused"], 1) << status.out;
  // (Lines of the removals are written off the thread that hands them over.)
  EXPECT_TRUE(waitForHostLog("refused: its endpoint's pending logouts are at the cap", kPatience));

  ASSERT_EQ(ssoctl(host->port(), {"remove-url", "--app", "hung"}).status, 0);
  size_t before = hung.requests().size();
  EXPECT_TRUE(waitForHostLog("SSO posts of hung dropped, its endpoint removed", 0ms));
  // Its queued logouts would follow one another every 3 s: none does.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(hung.requests().size(), before);
  hung.release();

  // Configured again, it has its whole share.
  ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", "hung", "--url", hung.url()}).status, 0);
  ASSERT_EQ(reportRemovals(host->port(), 20, "L"), 20);
  EXPECT_TRUE(healthy.waitForRequests(1120, 30s));
  EXPECT_TRUE(hung.waitForRequests(before + 20, 30s));
  listed = endpoints(host->port());
  EXPECT_EQ(listed["hung"]["refused"], 0);
  EXPECT_EQ(listed["hung"]["posted"], 20);
}

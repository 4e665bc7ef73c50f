// Bursts of key removals through plugin-host to an endpoint that refuses
// them, with retries on: no removal is lost, and a kill -9 while the retry
// list is being written loses or doubles no kept logout.
// Runs against the Windows plugin-host under wine too (loopback only).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "smallFileSystem.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgResponse;

namespace {

#ifdef SSO_SANITIZED_BUILD
constexpr int kBurst = 1000;
#else
constexpr int kBurst = 4000;
#endif

std::string removalBody(int i) {
  return "{\"devID\": \"r\", \"devNumber\": \"K" + std::to_string(i) +
         "\", \"devLable\": \"key\", \"providerName\": \"p\"}";
}

// The distinct keys that follow marker ("...dev[" ) in text, up to "]".
std::set<std::string> keysAfter(const std::string& text, const std::string& marker) {
  std::set<std::string> keys;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t start = at + marker.size();
    size_t end = text.find(']', start);
    if (end != std::string::npos) keys.insert(text.substr(start, end - start));
  }
  return keys;
}

class logoutBurstTest : public e2eTest {
 protected:
  // A host whose one application's endpoint refuses connections, retries on.
  std::unique_ptr<hostProcess> startRetryingHost() {
    arguments = hostArguments();
    auto host = std::make_unique<hostProcess>(root.path(), arguments);
    writePluginSettings(", \"logoutRetryMinutes\": 10");
    std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/sso";
    EXPECT_EQ(ssoctl(host->port(), {"set-url", "--app", "a", "--url", url}).status, 0);
    EXPECT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
    return host;
  }
  // The removals the host took (it may be killed under them).
  int sendRemovals(int port, int count) {
    int taken = 0;
    try {
      hostConnection client("127.0.0.1", port, 10000);
      if (client.login(kAdmin).errCode != 0) return 0;
      for (int i = 0; i < count; ++i) {
        msgResponse answer;
        client.devices().deviceEvent(answer, client.ticket(),
                                     rpcRequest(vorn::kMsgNotifyerDevOut, removalBody(i)));
        if (answer.errCode == 0) ++taken;
      }
    } catch (const std::exception&) {
      // The host died under the call.
    }
    return taken;
  }
  // The keys the retry file holds, each as often as it is there.
  std::multiset<std::string> keysInRetryFile() {
    std::map<std::string, std::string> live;  // id -> key
    std::string text = readFile(root.configDir() + "SSOlogoutRetry.json");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      start = end + 1;
      if (!line.is_object()) continue;  // the last line, cut short by the kill
      if (line.contains("add")) live[line["add"]] = line["devNumber"];
      if (line.contains("done")) live.erase(line["done"].get<std::string>());
    }
    std::multiset<std::string> keys;
    for (const auto& entry : live) keys.insert(entry.second);
    return keys;
  }

  std::vector<std::string> arguments;
};

}  // namespace

TEST_F(logoutBurstTest, aBurstOfRemovalsToARefusingEndpointLosesNone) {
  auto host = startRetryingHost();
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(sendRemovals(host->port(), kBurst), kBurst);
  std::set<std::string> kept;
  eventually(
      [&] {
        kept = keysAfter(hostLog(), "logout kept for retry, dev[");
        return kept.size() >= static_cast<size_t>(kBurst);
      },
      90s, 200ms);
  printf("%d removals to a refusing endpoint: %zu kept for retry after %.1f s\n", kBurst,
         kept.size(), secondsOf(std::chrono::steady_clock::now() - started));
  EXPECT_EQ(kept.size(), static_cast<size_t>(kBurst));
  std::string log = hostLog();
  // (The sending client's own session, which takes no notification, drops them.)
  size_t dropped = log.find("dropped for a session of ZUVOvuzad-IVAVOV");
  EXPECT_EQ(dropped, std::string::npos)
      << log.substr(dropped == std::string::npos ? 0 : dropped - 200, 400);
  EXPECT_EQ(log.find("logout not posted"), std::string::npos);
  EXPECT_EQ(keysInRetryFile().size(), static_cast<size_t>(kBurst));
}

TEST_F(logoutBurstTest, aKillWhileTheRetryListIsWrittenLosesAndDoublesNothing) {
  auto host = startRetryingHost();
  std::thread sender([&] { sendRemovals(host->port(), 2000); });
  // Killed while removals still arrive and the list is being written.
  eventually([&] { return keysAfter(hostLog(), "logout kept for retry, dev[").size() >= 300; },
             30s);
  host->kill9();
  sender.join();
  std::set<std::string> kept = keysAfter(hostLog(), "logout kept for retry, dev[");
  ASSERT_GE(kept.size(), 300u);
  std::multiset<std::string> inFile = keysInRetryFile();
  for (const std::string& key : kept) EXPECT_EQ(inFile.count(key), 1u) << key;
  EXPECT_EQ(std::set<std::string>(inFile.begin(), inFile.end()).size(), inFile.size())
      << "a key kept twice";
  printf("killed with %zu logouts kept for retry, %zu in the file\n", kept.size(), inFile.size());

  hostProcess restarted(root.path(), arguments);
  ASSERT_TRUE(waitForHostLog("logout retries taken up from", kPatience));
  std::string log = hostLog();
  size_t line = log.find("logout retries taken up from");
  std::string taken = log.substr(line, log.find('\n', line) - line);
  EXPECT_EQ(std::stoul(taken.substr(taken.rfind(": ") + 2)), inFile.size()) << taken;
}

// A stop with 64,000 posts pending (63 endpoints hung, each with its full share)
// and the retry list full: the host still ends at once. The time is reported,
// not asserted; the limit is only there so that a hang fails the test.
TEST_F(logoutBurstTest, stopIsBoundedWith64000PendingPostsAndAFullRetryList) {
  loopbackHttp hung;
  hung.hang();
  constexpr int kHung = 63;
  nlohmann::json endpoints = nlohmann::json::object();
  for (int i = 0; i < kHung; ++i) {
    endpoints["hung" + std::to_string(i)] = {{"isHttps", "0"},
                                             {"url", hung.url("/h" + std::to_string(i))}};
  }
  endpoints["dead"] = {{"isHttps", "0"},
                       {"url", "http://127.0.0.1:" + std::to_string(closedPort()) + "/sso"}};
  arguments = hostArguments();
  makeDirs(root.configDir());
  writeFile(root.configFile(), endpoints.dump());
  writePluginSettings(", \"logoutRetryMinutes\": 60");
  auto host = std::make_unique<hostProcess>(root.path(), arguments);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", 8s));
  ASSERT_EQ(reportRemovals(host->port(), 4200), 4200);
  // Every hung endpoint's share is full (it refused), and so is the retry list.
  bool full = eventually(
      [&] {
        commandResult listed = ssoctl(host->port(), {"endpoints", "--json"});
        nlohmann::json list = nlohmann::json::parse(listed.out, nullptr, false);
        if (!list.is_array()) return false;
        long long retries = 0;
        int refusing = 0;
        for (const nlohmann::json& item : list) {
          retries += item["pendingRetries"].get<long long>();
          if (item["appName"] != "dead" && item["refused"].get<long long>() > 0) ++refusing;
        }
        return refusing == kHung && retries >= 4096;
      },
      60s);
  ASSERT_TRUE(full);
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host->stop(60000ms), 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  RecordProperty("stopMilliseconds", static_cast<int>(took.count()));
  std::cout << "stop with " << kHung * 1024 << " pending posts took " << took.count() << " ms\n";
  EXPECT_TRUE(waitForHostLog("posts not started", 0ms));
  hung.release();
}

TEST_F(logoutBurstTest, aFullDiskKeepsNoLogoutFalselyAndWritesThemOnceSpaceReturns) {
  // The plug-in's folder on a tmpfs of its own that runs full (Linux, root):
  // not under wine, whose data root is the prefix's.
  if (windowsHostUnderTest()) GTEST_SKIP() << "the tmpfs is mounted for the Linux host only";
  smallFileSystem disk(root.configDir(), 256);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto host = startRetryingHost();
  disk.fill();
  ASSERT_EQ(sendRemovals(host->port(), 50), 50);
  const std::string notKept =
      "logout not kept: the retry file could not be written (No space left on device), dev[";
  EXPECT_TRUE(eventually([&] { return keysAfter(hostLog(), notKept).size() >= 50; }, 30s, 100ms));
  std::string log = hostLog();
  EXPECT_EQ(keysAfter(log, "logout kept for retry, dev[").size(), 0u) << "no false kept line";
  EXPECT_NE(log.find("logout retry file not written (No space left on device)"), std::string::npos);
  commandResult listed = ssoctl(host->port(), {"endpoints", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  nlohmann::json endpoints = nlohmann::json::parse(listed.out);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0]["pendingRetries"], 50);
  EXPECT_EQ(endpoints[0]["notKept"], 50);
  EXPECT_EQ(keysInRetryFile().size(), 0u);
  printf("full disk: %zu \"not kept\" lines, %zu \"kept\", retry file %zu bytes\n",
         keysAfter(log, notKept).size(), keysAfter(log, "logout kept for retry, dev[").size(),
         readFile(root.configDir() + "SSOlogoutRetry.json").size());

  disk.release();
  EXPECT_TRUE(
      eventually([&] { return keysAfter(hostLog(), "logout kept for retry, dev[").size() >= 50; },
                 60s, 100ms));
  EXPECT_EQ(keysInRetryFile().size(), 50u);
  listed = ssoctl(host->port(), {"endpoints", "--json"});
  EXPECT_EQ(nlohmann::json::parse(listed.out)[0]["notKept"], 0);
  printf("space back: %zu \"kept\" lines, retry file %zu bytes\n",
         keysAfter(hostLog(), "logout kept for retry, dev[").size(),
         readFile(root.configDir() + "SSOlogoutRetry.json").size());

  host->kill9();
  hostProcess restarted(root.path(), arguments);
  ASSERT_TRUE(waitForHostLog("logout retries taken up from", 8s));
  log = hostLog();
  size_t line = log.find("logout retries taken up from");
  std::string taken = log.substr(line, log.find('\n', line) - line);
  EXPECT_EQ(std::stoul(taken.substr(taken.rfind(": ") + 2)), 50u) << taken;
}

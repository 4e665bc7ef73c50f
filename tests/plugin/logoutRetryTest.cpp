// The logout retry list on a clock of the test's own: its pauses, deadline,
// endpoint look-ups and its file, with posts the test completes by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "inProcessHost.h"
#include "logoutRetry.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;

namespace {

struct testClock : iClock {
  int64_t steady = 5000000;
  int64_t wall = 1800000000;
  int64_t steadyMilliseconds() override { return steady; }
  int64_t wallSeconds() override { return wall; }
  void advanceMs(int64_t ms) {
    steady += ms;
    wall = 1800000000 + (steady - 5000000) / 1000;
  }
};

struct sentPost {
  std::string appName, url, devNumber;
  std::function<void(const postResult&)> done;
};

postResult answered(long status) {
  postResult result;
  result.status = status;
  result.attempts = 3;
  return result;
}

class logoutRetryTest : public ::testing::Test {
 protected:
  logoutRetryTest()
      : retry(
            &host, clock,
            [this](const std::string& appName, postUrlInfo& endpoint) {
              auto found = endpoints.find(appName);
              if (found == endpoints.end()) return false;
              endpoint.url = found->second;
              return true;
            },
            [this](const std::string& appName, const postUrlInfo& endpoint,
                   const std::string& devNumber, std::function<void(const postResult&)> done) {
              sent.push_back(sentPost{appName, endpoint.url, devNumber, std::move(done)});
              return true;
            }) {
    makeDirs(root.configDir());
    retry.open(path());
  }
  std::string path() const { return root.configDir() + "SSOlogoutRetry.json"; }
  // Moves the clock to the next due entry and runs it; false when none waits.
  bool runNext() {
    int64_t wait = retry.runDue();
    if (wait < 0) return false;
    clock.advanceMs(wait);
    retry.runDue();
    return true;
  }
  std::map<uint64_t, retryRecord> inFile() {
    std::map<uint64_t, retryRecord> live;
    size_t skipped = 0;
    tRetryJournal::read(path(), live, skipped);
    EXPECT_EQ(skipped, 0u);
    return live;
  }

  tempDataRoot root;
  inProcessHost host;  // the logger
  testClock clock;
  std::map<std::string, std::string> endpoints{{"a", "http://127.0.0.1:1/a"},
                                               {"b", "http://127.0.0.1:1/b"}};
  std::vector<sentPost> sent;
  tLogoutRetry retry;
};

}  // namespace

TEST_F(logoutRetryTest, pausesDoubleUpToFiveMinutesUntilTheDeadlineThenItIsGivenUp) {
  ASSERT_TRUE(retry.add("a", "K1", 60));
  int64_t added = clock.steady;
  std::vector<int64_t> attemptsAt;
  while (runNext()) {
    if (sent.size() == attemptsAt.size()) continue;  // given up on this turn
    attemptsAt.push_back((clock.steady - added) / 1000);
    sent.back().done(answered(503));
  }
  std::vector<int64_t> expected{5, 15, 35, 75, 155, 315};
  for (int64_t at = 615; at + 300 <= 3600; at += 300) expected.push_back(at);
  expected.push_back(expected.back() + 300);
  EXPECT_EQ(attemptsAt, expected);
  EXPECT_EQ(host.countLines("logout retry failed, dev[K1], appName = a, curl errCode = 0, sso "
                            "ResponseCode = 503, next in 10 s."),
            1u);
  EXPECT_EQ(host.countLines("next in 300 s."), expected.size() - 6);
  EXPECT_EQ(
      host.countLines(
          "logout retry given up, dev[K1], appName = a, curl errCode = 0, sso ResponseCode = 503."),
      1u);
  EXPECT_EQ(retry.size(), 0u);
  retry.flush();
  EXPECT_TRUE(inFile().empty());
}

TEST_F(logoutRetryTest, aRetryGoesToTheEndpointAsConfiguredThenOrIsDroppedWithoutOne) {
  retry.add("a", "K1", 10);
  retry.add("b", "K2", 10);
  endpoints["a"] = "http://127.0.0.1:1/moved";  // set again after the failure
  endpoints.erase("b");                         // and b's endpoint removed
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:1/moved");
  EXPECT_EQ(host.countLines("logout retry dropped, dev[K2], appName = b has no endpoint"), 1u);
  sent[0].done(answered(200));
  EXPECT_EQ(host.countLines("logout retry ok, dev[K1], appName = a, url = "
                            "http://127.0.0.1:1/moved, sso ResponseCode = 200."),
            1u);
  EXPECT_EQ(retry.size(), 0u);
  EXPECT_EQ(retry.runDue(), -1);
}

TEST_F(logoutRetryTest, anApplicationWhosePostsHangDelaysNoOtherApplicationsRetries) {
  retry.add("a", "Ka", 10);
  for (int i = 0; i < 20; ++i) retry.add("b", "Kb" + std::to_string(i), 10);
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 21u);  // a's post is never answered
  for (size_t i = 1; i < sent.size(); ++i) sent[i].done(answered(500));
  // Ten seconds on, b's twenty are due again and go out while a's still hangs.
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 41u);
  for (size_t i = 21; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].appName, "b");
    sent[i].done(answered(200));
  }
  EXPECT_EQ(host.countLines("logout retry ok, dev[Kb"), 20u);
  EXPECT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry.runDue(), -1) << "a's entry waits for its post, with no timer of its own";
}

TEST_F(logoutRetryTest, anEntryIsKeptInTheFileBeforeItsLineAndOnceForAKeyAndApplication) {
  retry.add("a", "K1", 10);
  EXPECT_EQ(host.countLines("logout kept for retry"), 0u) << "the line follows the write";
  retry.add("a", "K1", 20);
  retry.add("b", "K1", 10);
  retry.flush();
  EXPECT_EQ(host.countLines("logout kept for retry, dev[K1], appName = a, for 10 minutes"), 1u);
  EXPECT_EQ(host.countLines("logout kept for retry, dev[K1], appName = a, for 20 minutes"), 1u);
  auto live = inFile();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live.begin()->second.deadline, clock.wall + 20 * 60) << "the later deadline holds";
  EXPECT_EQ(retry.size(), 2u);
}

TEST_F(logoutRetryTest, theFileHoldsTheLiveEntriesWhateverItWentThrough) {
  for (int i = 0; i < 300; ++i) retry.add(i % 2 ? "a" : "b", "K" + std::to_string(i), 10);
  retry.flush();
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 300u);
  // Every third delivered, the others failed: the file follows each change.
  for (size_t i = 0; i < sent.size(); ++i) {
    sent[i].done(answered(i % 3 == 0 ? 200 : 500));
    retry.flush();
  }
  auto live = inFile();
  EXPECT_EQ(live.size(), 200u);
  for (const auto& entry : live) EXPECT_NE(std::stoi(entry.second.devNumber.substr(1)) % 3, 0);
  // A line cut short by a crash is ignored, and the list taken up again whole.
  FILE* file = fopen(path().c_str(), "ab");
  fputs("{\"add\": \"999\", \"appName\": \"a\", \"devN", file);
  fclose(file);
  std::map<uint64_t, retryRecord> read;
  size_t skipped = 0;
  tRetryJournal::read(path(), read, skipped);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(read.size(), 200u);
  testClock later;
  tLogoutRetry restarted(
      &host, later, [](const std::string&, postUrlInfo&) { return false; },
      [](const std::string&, const postUrlInfo&, const std::string&,
         std::function<void(const postResult&)>) { return false; });
  restarted.open(path());
  EXPECT_EQ(restarted.size(), 200u);
  EXPECT_EQ(inFile().size(), 200u) << "rewritten without the broken line";
}

TEST_F(logoutRetryTest, theFileOfAnEarlierVersionIsTakenUp) {
  writeFile(path(),
            "{\n    \"retries\": [\n        {\n            \"appName\": \"a\",\n"
            "            \"devNumber\": \"K7\",\n            \"deadline\": \"1900000000\",\n"
            "            \"nextAttempt\": \"1\",\n            \"pauseSeconds\": \"40\"\n        "
            "}\n    ]\n}");
  retry.open(path());
  ASSERT_EQ(retry.size(), 1u);
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].devNumber, "K7");
  ASSERT_EQ(inFile().size(), 1u);
  EXPECT_EQ(inFile().begin()->second.deadline, 1900000000);
}

TEST_F(logoutRetryTest, fourThousandLogoutsKeptAndDeliveredWriteLittle) {
  // The worst case for the file: one write per change.
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(retry.add("a", "K" + std::to_string(i), 10));
    retry.flush();
  }
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 4000u);
  for (sentPost& post : sent) {
    post.done(answered(200));
    retry.flush();
  }
  EXPECT_TRUE(inFile().empty());
  printf("bytes written for 4000 kept and delivered: %llu\n",
         static_cast<unsigned long long>(retry.bytesWritten()));
  EXPECT_LE(retry.bytesWritten(), 64u << 20);
}

TEST_F(logoutRetryTest, aFullListRefusesWithALineAndAClosedOneToo) {
  for (size_t i = 0; i < kMaxRetryEntries; ++i)
    ASSERT_TRUE(retry.add("a", "K" + std::to_string(i), 10));
  EXPECT_FALSE(retry.add("a", "Kmore", 10));
  EXPECT_EQ(
      host.countLines("logout retry list full (4096 entries), dev[Kmore] not kept, appName = a"),
      1u);
  retry.stop();
  EXPECT_FALSE(retry.add("a", "Klate", 10));
  EXPECT_EQ(host.countLines("logout retry list closed, dev[Klate] not kept, appName = a"), 1u);
  EXPECT_EQ(inFile().size(), kMaxRetryEntries) << "stop writes what was kept";
}

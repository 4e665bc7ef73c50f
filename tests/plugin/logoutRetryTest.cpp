// The logout retry list on a clock of the test's own: its pauses, deadline,
// endpoint look-ups and its file, with posts the test completes by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "inProcessHost.h"
#include "logoutRetry.h"
#include "smallFileSystem.h"
#include "tempDataRoot.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;

namespace {

// Drives the logout retry list by hand. The fixture gives it a look-up that reads `endpoints`, a
// sender that only records each post in `sent`, and a random source that asks `pick`. A test adds
// logouts, moves the test clock on, then calls a stored `done` with an answer of its choice, which
// delivers the entry, sets its next pause or gives it up. As the sender returns before any answer
// is known, an entry can stay in flight for as long as a test likes. The outcome is read from the
// log lines, the list's size and the journal file.
struct sentPost {
  std::string appName, url, devNumber;
  std::function<void(const postResult&)> done;
};

// `code` is left at its default, which the log lines show as curl errCode = 0: the server did
// answer, and the status alone tells a delivery (200) from a failure (500, 503).
postResult answered(long status) {
  postResult result;
  result.status = status;
  result.attempts = 3;
  return result;
}

class logoutRetryTest : public ::testing::Test {
 protected:
  // The callbacks hold `this` and read the members when they are called, so a test may change
  // `endpoints` or `pick` after the list is made and the list follows.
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
              // Returning true tells the list that the post is under way. The entry then waits for
              // `done`, which the test calls when it wants, or not at all.
              sent.push_back(sentPost{appName, endpoint.url, devNumber, std::move(done)});
              return true;
            },
            [this](int64_t upTo) { return pick(upTo); }) {
    makeDirs(root.configDir());
    EXPECT_TRUE(retry.open(path()).ok());
  }
  std::string path() const { return root.configDir() + "SSOlogoutRetry.json"; }
  // Moves the clock to the next due entry and runs it; false when none waits.
  bool runNext() {
    // Runs what is due already and gives the milliseconds to the next due entry, negative when
    // none waits on the clock. Advancing by exactly that much makes the second call send it, along
    // with any others due at the same moment.
    int64_t wait = retry.runDue();
    if (wait < 0) return false;
    clock.advanceMs(wait);
    retry.runDue();
    return true;
  }
  // Reads the disk, not the list's memory, so a test must flush or stop first to see its latest
  // changes. It also expects that no line is unreadable.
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
  // The pauses' random part: the whole back-off unless a test says otherwise.
  std::function<int64_t(int64_t)> pick = [](int64_t upTo) { return upTo; };
  // Declared last, so that it is made after the clock, the logger and `pick` it works with, and
  // destroyed before them.
  tLogoutRetry retry;

  // Keeps K1 of a for 60 minutes and fails each of its posts with 503 until
  // it is given up: the seconds after the add at which they went out, and
  // the pauses before each. The calendar steps by stepSeconds after the
  // first attempt.
  std::vector<int64_t> failUntilGivenUp(int64_t stepSeconds = 0,
                                        std::vector<int64_t>* pausesMs = nullptr) {
    EXPECT_TRUE(retry.add("a", "K1", 60));
    int64_t added = clock.steadyMilliseconds();
    int64_t last = added;
    std::vector<int64_t> attemptsAt;
    while (runNext()) {
      if (sent.size() == attemptsAt.size()) continue;  // given up on this turn
      attemptsAt.push_back((clock.steadyMilliseconds() - added) / 1000);
      if (pausesMs != nullptr) pausesMs->push_back(clock.steadyMilliseconds() - last);
      last = clock.steadyMilliseconds();
      if (attemptsAt.size() == 1) clock.stepWall(stepSeconds);
      // The entry gets its next due time only once its post has ended, so the answer must come
      // before the next runNext. After the give-up no entry waits and the loop ends.
      sent.back().done(answered(503));
    }
    return attemptsAt;
  }
  // The designed schedule of a 60-minute window: 5 s, doubling to 300 s.
  static std::vector<int64_t> sixtyMinuteSchedule() {
    // Running sums of the pauses: 5, then +10, +20, +40, +80 and +160 give 315. From there each
    // pause is 300 s: 615, 915 and so on to 3015 in the loop, and 3315 after it. The next would
    // fall at 3615, past the 3600 s window, so there are 16 attempts.
    std::vector<int64_t> expected{5, 15, 35, 75, 155, 315};
    for (int64_t at = 615; at + 300 <= 3600; at += 300) expected.push_back(at);
    expected.push_back(expected.back() + 300);
    return expected;
  }
};

}  // namespace

TEST_F(logoutRetryTest, pausesDoubleUpToFiveMinutesUntilTheDeadlineThenItIsGivenUp) {
  std::vector<std::string> givenUp;
  retry.onGivenUp([&](const retryRecord& record) { givenUp.push_back(record.devNumber); });
  std::vector<int64_t> expected = sixtyMinuteSchedule();
  EXPECT_EQ(failUntilGivenUp(), expected);
  EXPECT_EQ(givenUp, std::vector<std::string>{"K1"}) << "the loss is told once";
  EXPECT_EQ(host.countLines("logout retry failed, dev[K1], appName = a, curl errCode = 0, sso "
                            "ResponseCode = 503, next in 10 s."),
            1u);
  // Of the 16 failures the first five announce 10, 20, 40, 80 and 160 s, and the last gives up
  // instead of naming a pause: 16 - 6 = 10 lines.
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
  // Both entries came due in the same turn, but only a's was sent: b's look-up returned false,
  // which ends its entry without a post.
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

// Ka is added first and so is sent[0]; the loops below start after it to leave it unanswered. Its
// open post must not block the turn in which b's entries are sent again.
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
  // The same key and application again: no second entry is made, but the deadline moves from 10 to
  // 20 minutes and this add gets a line of its own. The same key for b is a separate entry.
  retry.add("a", "K1", 20);
  retry.add("b", "K1", 10);
  retry.flush();
  EXPECT_EQ(host.countLines("logout kept for retry, dev[K1], appName = a, for 10 minutes"), 1u);
  EXPECT_EQ(host.countLines("logout kept for retry, dev[K1], appName = a, for 20 minutes"), 1u);
  auto live = inFile();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live.begin()->second.deadline, clock.wallSeconds() + 20 * 60)
      << "the later deadline holds";
  EXPECT_EQ(retry.size(), 2u);
}

TEST_F(logoutRetryTest, theFileHoldsTheLiveEntriesWhateverItWentThrough) {
  for (int i = 0; i < 300; ++i) retry.add(i % 2 ? "a" : "b", "K" + std::to_string(i), 10);
  retry.flush();
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 300u);
  // Every third delivered, the others failed: the file follows each change.
  for (size_t i = 0; i < sent.size(); ++i) {
    // Posts go out in the order of the adds, so sent[i] belongs to Ki. 100 of the 300 (K0, K3,
    // K6...) are delivered and leave the file; the other 200 stay, none with a number divisible by
    // three.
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
  EXPECT_TRUE(restarted.open(path()).ok());
  EXPECT_EQ(restarted.size(), 200u);
  EXPECT_EQ(inFile().size(), 200u) << "rewritten without the broken line";
}

// The older form is one JSON object spread over many lines, with its numbers as strings. Opening
// the same list again on it must take up the entry and keep its absolute deadline.
TEST_F(logoutRetryTest, theFileOfAnEarlierVersionIsTakenUp) {
  writeFile(path(),
            "{\n    \"retries\": [\n        {\n            \"appName\": \"a\",\n"
            "            \"devNumber\": \"K7\",\n            \"deadline\": \"1900000000\",\n"
            "            \"nextAttempt\": \"1\",\n            \"pauseSeconds\": \"40\"\n        "
            "}\n    ]\n}");
  EXPECT_TRUE(retry.open(path()).ok());
  ASSERT_EQ(retry.size(), 1u);
  ASSERT_TRUE(runNext());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].devNumber, "K7");
  // The post has no answer yet, so the entry must still be on disk: a stop of the host at this
  // point would otherwise lose the logout.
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
  // 64u << 20 is 67,108,864 bytes, about 8,400 for each of the 8000 flushes. With some 2000
  // entries live on average, that leaves about 4 bytes an entry, so writing the whole list at each
  // change would not fit.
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
  // No flush came before the stop, so these 4096 entries are in the file through the stop alone.
  // The two refused logouts are not among them.
  EXPECT_EQ(inFile().size(), kMaxRetryEntries) << "stop writes what was kept";
}

// The step is twice the 60-minute window. Judged by the calendar, a step forward would end the
// retries after the first attempt and a step back would stretch them by two hours; the schedule
// must be the same in both cases.
TEST_F(logoutRetryTest, aStepOfTheCalendarNeitherEndsNorHoldsBackTheRetries) {
  // An NTP correction either way: the pauses and the window run on the steady clock.
  for (int64_t step : {int64_t{2 * 3600}, int64_t{-2 * 3600}}) {
    SCOPED_TRACE(step);
    // failUntilGivenUp compares the size of `sent` with its own count, which starts at zero, so
    // the posts of the round before must go.
    sent.clear();
    EXPECT_EQ(failUntilGivenUp(step), sixtyMinuteSchedule());
    EXPECT_EQ(retry.size(), 0u);
  }
}

TEST_F(logoutRetryTest, aRestartTakesNoMoreOfTheWindowThanTheEntryHadWhateverTheCalendarSays) {
  // Kept for 10 minutes; the calendar then set back by a day while the host was down.
  retry.add("a", "K1", 10);
  retry.flush();
  testClock later;
  // By this calendar the stored deadline seems a day and ten minutes away. The list must cut that
  // down to the ten minutes the entry was given.
  later.stepWall(-24 * 3600);
  tLogoutRetry restarted(
      &host, later,
      [](const std::string&, postUrlInfo& endpoint) {
        endpoint.url = "http://127.0.0.1:1/a";
        return true;
      },
      [&](const std::string&, const postUrlInfo&, const std::string&,
          std::function<void(const postResult&)> done) {
        // The answer comes inside the send call itself, so the list must cope with `done` running
        // before the sender has returned.
        done(answered(503));
        return true;
      },
      [](int64_t upTo) { return upTo; });
  EXPECT_TRUE(restarted.open(path()).ok());
  ASSERT_EQ(restarted.size(), 1u);
  int64_t start = later.steadyMilliseconds();
  for (int64_t wait = restarted.runDue(); wait >= 0; wait = restarted.runDue()) {
    later.advanceMs(wait);
  }
  EXPECT_LE(later.steadyMilliseconds() - start, 10 * 60 * 1000)
      << "given up within its ten minutes";
  EXPECT_EQ(host.countLines("logout retry given up, dev[K1]"), 1u);
}

// The back-off still doubles from 5 s to its longest, but each actual pause is drawn between 0 and
// that back-off, so entries that failed together do not all come back together.
TEST_F(logoutRetryTest, eachPauseIsARandomLengthUpToTheBackOff) {
  // Full jitter: a seeded source shows where the pauses fall.
  std::mt19937_64 engine(20261224);
  pick = [&](int64_t upTo) { return std::uniform_int_distribution<int64_t>(0, upTo)(engine); };
  std::vector<int64_t> pauses;
  failUntilGivenUp(0, &pauses);
  ASSERT_GT(pauses.size(), 12u) << "a window of 60 minutes takes more attempts with shorter pauses";
  int64_t backoff = 5000;
  std::set<int64_t> distinct;
  for (int64_t pause : pauses) {
    EXPECT_GE(pause, 0);
    EXPECT_LE(pause, backoff);
    distinct.insert(pause);
    // Doubles from the back-off and not from the pause drawn: after a 5 s back-off the next limit
    // is 10 s, even if the pause itself was only 1 s.
    backoff = std::min<int64_t>(backoff * 2, kLongestRetryPauseSeconds * 1000);
  }
  EXPECT_GT(distinct.size(), pauses.size() / 2) << "spread, not in step";
  EXPECT_EQ(host.countLines("logout retry given up, dev[K1]"), 1u);
  // A source that answers out of range is kept to it.
  pick = [](int64_t upTo) { return upTo * 3; };
  // The source answers 12000 for a limit of 4000 and is cut to 4000; below, -7 is raised to 0. A
  // limit of 0 leaves only 0.
  EXPECT_EQ(fullJitterMs(4000, pick), 4000);
  pick = [](int64_t) { return -7; };
  EXPECT_EQ(fullJitterMs(4000, pick), 0);
  EXPECT_EQ(fullJitterMs(0, pick), 0);
}

TEST_F(logoutRetryTest, aFullDiskKeepsNoEntryYetLosesNoneAndWritesThemOnceSpaceReturns) {
  // A real file system that runs full: a tmpfs of a few pages over the folder.
  std::string folder = root.path() + "/small/";
  // Made before the list that writes to it, so that the list is destroyed, and finished with its
  // file, while the disk is still there.
  smallFileSystem disk(folder, 64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::string file = folder + "SSOlogoutRetry.json";
  tLogoutRetry onSmallDisk(
      &host, clock, [](const std::string&, postUrlInfo&) { return false; },
      [](const std::string&, const postUrlInfo&, const std::string&,
         std::function<void(const postResult&)>) { return false; },
      [](int64_t upTo) { return upTo; });
  EXPECT_TRUE(onSmallDisk.open(file).ok());
  disk.fill();
  // The add succeeds on a full disk because the entry is taken into memory first; only the flush
  // finds out whether the file can hold it.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(onSmallDisk.add("a", "K" + std::to_string(i), 60));
  onSmallDisk.add("b", "K0", 60);
  onSmallDisk.flush();
  EXPECT_EQ(host.countLines("logout kept for retry"), 0u);
  EXPECT_EQ(host.countLines("logout retry file not written (No space left on device)"), 1u);
  EXPECT_EQ(host.countLines("logout not kept: the retry file could not be written (No space left "
                            "on device), dev[K7], appName = a, for 60 minutes; it is retried from "
                            "memory and written once the disk takes it"),
            1u);
  EXPECT_EQ(host.countLines("logout not kept: "), 51u);
  // K0 counts once for each application, as it is an entry of a and another of b: 50 + 1 = 51, the
  // number of "not kept" lines.
  EXPECT_EQ(onSmallDisk.notKeptByApplication(),
            (std::map<std::string, size_t>{{"a", 50}, {"b", 1}}));
  EXPECT_EQ(onSmallDisk.pendingByApplication()["a"], 50u);
  EXPECT_EQ(readFile(file), "") << "nothing half-written";
  // Still full: tried again, no line repeated.
  onSmallDisk.flush();
  EXPECT_EQ(host.countLines("logout not kept: "), 51u);
  EXPECT_EQ(host.countLines("logout retry file not written"), 1u);

  disk.release();
  onSmallDisk.flush();
  // The two refused writes are the two flushes on the full disk. One write now brings in all 51
  // entries, and each gets the "kept" line that was withheld until it was true.
  EXPECT_EQ(host.countLines("logout retry file written again after 2 refused write(s): 51 entries"),
            1u);
  EXPECT_EQ(host.countLines("logout kept for retry, dev[K7], appName = a, for 60 minutes"), 1u);
  EXPECT_EQ(host.countLines("logout kept for retry"), 51u);
  EXPECT_TRUE(onSmallDisk.notKeptByApplication().empty());
  std::map<uint64_t, retryRecord> live;
  size_t skipped = 0;
  tRetryJournal::read(file, live, skipped);
  EXPECT_EQ(live.size(), 51u);
  EXPECT_EQ(skipped, 0u);
}

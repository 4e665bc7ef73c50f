// What reaches the system's event log: each kind of line its event, a burst
// capped and counted, failed starts remembered across starts in a real file,
// and (under wine) the Windows event source taking the events.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "eventLog/eventLogFeed.h"
#include "platform/eventLogSource.h"
#include "fileSystem.h"
#include "tempDataRoot.h"
#include "testClock.h"

using namespace vorn::host;
using namespace vorn::testSupport;

namespace {

// Collects what the feed reports.
struct reported {
  // Guards events while the reporter appends. The tests read the vector without it, after the
  // feed's call has returned.
  std::mutex lock;
  std::vector<systemEvent> events;
  // The returned function keeps a pointer to this object, so a reported must be declared before
  // the feed that uses it and outlive it.
  eventLogFeed::reporter reporter() {
    return [this](const systemEvent& event) {
      std::lock_guard<std::mutex> guard(lock);
      events.push_back(event);
    };
  }
};

// The failed-start memory's file where the host keeps it, in the test's data root.
std::string memoryFile(const tempDataRoot& root) {
  // The folder has to exist before a feed runs: a memory that cannot write its file holds no
  // failed start back, and the counts across starts would be lost.
  std::string dataRoot = root.path() + "/zazurudiroz/";
  makeDirs(dataRoot);
  return dataRoot + kStartFailureFile;
}

// Used wherever a test needs a line that surely becomes a kEventLogoutFailed event; the event's
// text repeats it whole.
const char* kFailedLine =
    "[err=0][logoutDispatcher.cpp:87]>> logout failed, dev[K1], appName = mail, url = "
    "http://127.0.0.1:9/, curl errCode = 7, ResponseCode = 0";

}  // namespace

TEST(eventLogFeed, eachKindOfLineBecomesItsEventAndOtherLinesNone) {
  // The cases pin the text that decides the event. An upload counts as done only when upLoadStatus
  // is exactly "1": "10" is a failure, and spacing or escaped line breaks around the member make
  // no difference. For id 0 the level is a filler that is not compared.
  struct {
    std::string text;
    int id;  // 0: no event
    eventLevel level;
  } cases[] = {
      {kFailedLine, kEventLogoutFailed, eventLevel::warning},
      {"[err=0][x.cpp:1]>> logout retry failed, dev[K1], appName = mail, url = u",
       kEventLogoutFailed, eventLevel::warning},
      {"[logoutRetry.cpp:316 func=f]>> logout kept for retry, dev[K2], appName = crm, for 60 "
       "minutes",
       kEventLogoutKept, eventLevel::warning},
      {"[err=0][x.cpp:1]>> logout not posted, dev[K3], appName = hr, url = u", kEventLogoutDropped,
       eventLevel::error},
      {"[err=0][x.cpp:1]>> logout of dev[K4] refused: 1024 removals are pending",
       kEventLogoutDropped, eventLevel::error},
      {"notification from plug-in: msgType=0x0fff0041, jsonBody={\\n    \"terminalID\": \"t1\",\\n"
       "    \"upLoadStatus\": \"1\"\\n}",
       kEventUploadSucceeded, eventLevel::information},
      {"notification from plug-in: msgType=0x0fff0041, jsonBody={\\n    \"terminalID\": \"t1\",\\n"
       "    \"upLoadStatus\": \"0\",\\n    \"reason\": \"HTTP 403, url=u\"\\n}",
       kEventUploadFailed, eventLevel::error},
      {"notification from plug-in: msgType=0x0fff0041, jsonBody={\"upLoadStatus\":\"1\"}",
       kEventUploadSucceeded, eventLevel::information},
      {"notification from plug-in: msgType=0x0fff0041, jsonBody={\"upLoadStatus\": \"10\"}",
       kEventUploadFailed, eventLevel::error},
      // A terminal ID cannot make a failed upload read as done: its quotes come escaped.
      {"notification from plug-in: msgType=0x0fff0041, jsonBody={\\n    \"terminalID\": "
       "\"\\\\\"upLoadStatus\\\\\": \\\\\"1\\\\\"\",\\n    \"upLoadStatus\": \"0\"\\n}",
       kEventUploadFailed, eventLevel::error},
      {"[x.cpp:1 func=f]>> logout posted, dev[K1], appName = crm, url = u", 0, eventLevel::error},
      {"key removed: devID=r1, devNumber=0000BEEF, devLable=x, providerName=PC/SC, delivered", 0,
       eventLevel::error},
      {"listening on 127.0.0.1:17380", 0, eventLevel::error},
  };
  for (const auto& c : cases) {
    reported got;
    testClock clock;
    // A new feed for each case keeps the cap per kind from holding back an event because of the
    // cases before it.
    eventLogFeed feed(got.reporter(), nullptr, clock);
    // The level is 16 for every case, even those that give no event, so the event and its level
    // must come from the text.
    feed.line(16, c.text);
    if (c.id == 0) {
      EXPECT_TRUE(got.events.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(got.events.size(), 1u) << c.text;
    EXPECT_EQ(got.events[0].id, c.id) << c.text;
    EXPECT_EQ(got.events[0].level, c.level) << c.text;
    EXPECT_EQ(got.events[0].text, c.text);
  }
}

TEST(eventLogFeed, aBurstIsCappedPerKindAndCountedInTheNextEventOfItsKindAndAtStop) {
  reported got;
  testClock clock;
  eventLogFeed feed(got.reporter(), nullptr, clock);
  // The clock stands still here, so all 1000 lines fall in one window: kEventsPerWindow are
  // reported and the others only counted.
  for (int i = 0; i < 1000; ++i) feed.line(16, kFailedLine);
  feed.line(1, "[x.cpp:1 func=f]>> logout kept for retry, dev[K2], appName = crm, for 60 minutes");
  ASSERT_EQ(got.events.size(), static_cast<size_t>(kEventsPerWindow) + 1)
      << "the failures capped, the other kind not held back by them";
  EXPECT_EQ(got.events.back().id, kEventLogoutKept);

  // Moving on by a whole window opens the next one. The first failure in it is reported again and
  // carries the number held back, 1000 - kEventsPerWindow.
  clock.advanceMs(kEventWindowMs);
  feed.line(16, kFailedLine);
  ASSERT_EQ(got.events.size(), static_cast<size_t>(kEventsPerWindow) + 2);
  EXPECT_EQ(got.events.back().id, kEventLogoutFailed);
  EXPECT_NE(got.events.back().text.find(std::string(kFailedLine) + " (" +
                                        std::to_string(1000 - kEventsPerWindow) + " more event"),
            std::string::npos)
      << got.events.back().text;

  // Held back at stop: reported before the stop itself.
  for (int i = 0; i < kEventsPerWindow + 3; ++i) feed.line(16, kFailedLine);
  // The failure that opened this window already took one place, so of the kEventsPerWindow + 3
  // lines just sent, kEventsPerWindow - 1 were reported and 4 held back.
  size_t before = got.events.size();
  feed.stopped("plug-in released, exiting (signal 15 received)");
  // Two events come from the stop: the count still owed for the failures, then the stop itself. In
  // the other order the count would follow the last line about the run.
  ASSERT_EQ(got.events.size(), before + 2);
  EXPECT_EQ(got.events[before].id, kEventLogoutFailed);
  EXPECT_EQ(got.events[before].text.rfind("4 more event(s) of this kind", 0), 0u)
      << got.events[before].text;
  EXPECT_EQ(got.events[before + 1].id, kEventStopped);
  EXPECT_EQ(got.events[before + 1].level, eventLevel::information);
  EXPECT_EQ(got.events[before + 1].text,
            "sso-customization stopped: plug-in released, exiting (signal 15 received)");
}

TEST(eventLogFeed, oneFailedStartIsReportedPerWindowAndTheRestCountedAcrossStarts) {
  tempDataRoot root;
  std::string file = memoryFile(root);
  testClock clock;
  reported got;
  // Each start is a process of its own: a feed and its memory made afresh.
  auto start = [&](bool succeeds) {
    // The memory is a new object over the same file each time, so whatever holds a report back
    // must have been read from that file.
    eventLogFeed feed(got.reporter(), std::make_unique<startFailureMemory>(file, clock), clock);
    if (succeeds) {
      feed.started("serving on 127.0.0.1:17380");
    } else {
      feed.startFailed("--listen wants address:port, got 'x' (exit code 2)");
    }
    // Fifty starts at this pace cover 250 seconds, which stays within one window, so the first is
    // reported and 49 are counted.
    clock.advanceMs(5000);  // the recovery actions' pause
  };
  for (int i = 0; i < 50; ++i) start(false);
  ASSERT_EQ(got.events.size(), 1u) << "one in the first ten minutes";
  EXPECT_EQ(got.events[0].id, kEventStartFailed);
  EXPECT_EQ(got.events[0].level, eventLevel::error);
  EXPECT_EQ(got.events[0].text,
            "sso-customization could not start: --listen wants address:port, got 'x' (exit code "
            "2)");

  // Once a full window has passed since the report, the next failure is news again and brings the
  // 49 along.
  clock.advanceMs(kStartFailureWindowSeconds * 1000);
  start(false);
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_NE(got.events[1].text.find("(49 more failed start(s) before this one"), std::string::npos)
      << got.events[1].text;

  // This failure falls in the window just opened and is only counted. The successful start after
  // it reports that one and clears the memory.
  start(false);
  start(true);
  ASSERT_EQ(got.events.size(), 3u);
  EXPECT_EQ(got.events[2].id, kEventStarted);
  EXPECT_EQ(got.events[2].text,
            "sso-customization started: serving on 127.0.0.1:17380 (1 more failed start(s) before "
            "this one were not reported in the event log: see the host's log)");

  start(false);
  EXPECT_EQ(got.events.size(), 4u) << "after a start that succeeded, the next failure is news";
  // The last report now lies ahead of the wall clock. If such a time counted as recent, failed
  // starts would stay silent until the clock caught up.
  clock.stepWall(-3600);
  start(false);
  EXPECT_EQ(got.events.size(), 5u) << "a clock set back holds no report back";
}

TEST(eventLogFeed, aMemoryThatCannotBeWrittenHoldsNoFailedStartBack) {
  tempDataRoot root;
  testClock clock;
  reported got;
  for (int i = 0; i < 3; ++i) {
    // The folders in this path are never made, so no start can leave a trace for the next. Each
    // failure is then reported, since repeating one is better than losing it.
    eventLogFeed feed(
        got.reporter(),
        std::make_unique<startFailureMemory>(root.path() + "/missing/folder/x.json", clock), clock);
    feed.startFailed("the plug-in was not created (exit code 3)");
  }
  EXPECT_EQ(got.events.size(), 3u);
}

TEST(eventLogFeed, withoutAReporterItReportsNothingAndRemembersNothing) {
  tempDataRoot root;
  std::string file = memoryFile(root);
  // A file could be written here, because memoryFile made its folder. Its absence at the end
  // therefore shows that the feed left the memory alone.
  eventLogFeed feed(nullptr, std::make_unique<startFailureMemory>(file));
  feed.startFailed("x");
  feed.line(16, kFailedLine);
  feed.started("y");
  feed.stopped("z");
  EXPECT_FALSE(vorn::isPathExist(file));
}

// The host's source outside a service: closed, nothing written (on Windows too).
TEST(eventLogSource, staysClosedUnlessAsked) {
  // With false as the second argument the source does not open, and report answers false instead
  // of failing in some other way.
  eventLogSource source("sso-customization-test", false);
  EXPECT_FALSE(source.isOpen());
  EXPECT_FALSE(source.report({kEventStarted, eventLevel::information, "x"}));
}

#ifdef _WIN32
// Windows' (wine's) event log takes an event of every level from the source.
TEST(eventLogSource, reportsEachLevelToTheSystemsLog) {
  eventLogSource source("sso-customization-test", true);
  ASSERT_TRUE(source.isOpen());
  for (eventLevel level : {eventLevel::information, eventLevel::warning, eventLevel::error}) {
    // The same event id goes out with each level, so the level must be taken from the event and
    // not from its id. The text ends in a non-ASCII letter to take the conversion along. Only the
    // return value is checked; the log is not read back.
    EXPECT_TRUE(source.report({kEventLogoutFailed, level, "an event from eventLogTests, ü"}));
  }
}
#endif

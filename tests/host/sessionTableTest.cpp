// The host's per-session notification queue: what it keeps when a session
// takes nothing, and what it tells about what it had to drop.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "eventually.h"
#include "sessions/sessionTable.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::host;
using vorn::testSupport::testClock;

namespace {

notification arrival(int i) {
  return notification{kMsgNotifyerDevin, "{\"n\": " + std::to_string(i) + "}", ""};
}
notification removal(const std::string& key) {
  return notification{kMsgNotifyerDevOut, "{\"devNumber\": \"" + key + "\"}", key};
}

class sessionTableTest : public ::testing::Test {
 protected:
  sessionTableTest() : table({{"app", "id", "token"}}, std::chrono::seconds(600)) {
    newSession created{};
    EXPECT_EQ(table.login("app", "id", "token", created), kCodeSuccessful);
    ticket.sessionID = created.sessionID;
    ticket.ticket = created.ticket;
  }
  // The notifications the session holds, oldest first.
  std::vector<std::string> drain(size_t count) {
    std::vector<std::string> bodies;
    for (size_t i = 0; i < count; ++i) {
      tMsgResponse record;
      EXPECT_TRUE(table.registerNotify(ticket, &record));
      bodies.push_back(record.jsonBody->toString());
    }
    return bodies;
  }

  sessionTable table;
  tSessionTicket ticket;
};

}  // namespace

TEST_F(sessionTableTest, aFullQueueDropsArrivalsBeforeAnyRemoval) {
  table.broadcast(removal("K0"));
  for (size_t i = 1; i < kMaxPendingNotifications; ++i)
    table.broadcast(arrival(static_cast<int>(i)));
  // Full: every further removal costs the oldest arrival, never a removal.
  for (int i = 1; i <= 10; ++i) {
    broadcastResult sent = table.broadcast(removal("K" + std::to_string(i)));
    EXPECT_EQ(sent.dropped, 1u);
    EXPECT_TRUE(sent.droppedRemovals.empty());
  }
  // An arrival into a full queue costs an arrival too.
  EXPECT_TRUE(table.broadcast(arrival(9999)).droppedRemovals.empty());
  std::vector<std::string> held = drain(kMaxPendingNotifications);
  EXPECT_EQ(held.front(), removal("K0").jsonBody);
  size_t removals = 0;
  for (const std::string& body : held) removals += body.find("devNumber") != std::string::npos;
  EXPECT_EQ(removals, 11u);
  EXPECT_EQ(held.back(), arrival(9999).jsonBody);
}

TEST_F(sessionTableTest, removalsAreKeptPastTheCountAndDroppedOnlyPastTheBytesAndNamed) {
  // A burst of small removals: past the count of 1024, all are kept.
  for (int i = 0; i < 4000; ++i) {
    EXPECT_TRUE(table.broadcast(removal("S" + std::to_string(i))).droppedRemovals.empty()) << i;
  }
  EXPECT_EQ(drain(4000).back(), removal("S3999").jsonBody);
  // Removals of 1000 bytes: past 1 MiB the oldest goes, named.
  auto large = [](int i) {
    std::string key = "L" + std::to_string(i) + std::string(990, 'x');
    return removal(key);
  };
  size_t fit = 0;
  while (table.broadcast(large(static_cast<int>(fit))).droppedRemovals.empty()) ++fit;
  EXPECT_GT(fit, 1000u);
  broadcastResult sent = table.broadcast(large(99999));
  ASSERT_EQ(sent.droppedRemovals.size(), 1u);
  EXPECT_EQ(sent.droppedRemovals[0].keyNumber, large(1).keyNumber);
  EXPECT_EQ(sent.droppedRemovals[0].appName, "app");
  // An arrival into a queue of removals is itself the one that goes.
  sent = table.broadcast(arrival(1));
  EXPECT_EQ(sent.dropped, 1u);
  EXPECT_TRUE(sent.droppedRemovals.empty());
}

namespace {

// A table on a test clock whose lines are kept.
struct clockedTable {
  explicit clockedTable(std::vector<applicationCredentials> applications)
      : table(std::move(applications), std::chrono::seconds(600), clock,
              [this](int, const std::string& text) { lines.push_back(text); }) {}
  tSessionTicket login(const std::string& appName) {
    newSession created{};
    EXPECT_EQ(table.login(appName, "id", "token", created), kCodeSuccessful) << appName;
    return tSessionTicket{created.sessionID, created.ticket};
  }
  testClock clock{1000000, 1800001000};
  std::vector<std::string> lines;
  sessionTable table;
};

std::vector<applicationCredentials> applicationsNamed(std::vector<std::string> names) {
  std::vector<applicationCredentials> applications;
  for (const std::string& name : names) applications.push_back({name, "id", "token"});
  return applications;
}

}  // namespace

TEST(sessionTableCaps, aFullApplicationsLeastRecentlyUsedSessionMakesRoomWithALine) {
  clockedTable sessions(applicationsNamed({"a", "b"}));
  std::vector<tSessionTicket> opened;
  for (size_t i = 0; i < kMaxSessionsPerApplication; ++i) {
    opened.push_back(sessions.login("a"));
    sessions.clock.advanceMs(1000);
  }
  tSessionTicket other = sessions.login("b");
  // The oldest was used since: the second is the least recently used.
  EXPECT_TRUE(sessions.table.isLive(opened[0]));
  sessions.clock.advanceMs(1000);
  EXPECT_TRUE(sessions.lines.empty());

  sessions.login("a");  // before, 0xa000032 until the sessions expired
  EXPECT_FALSE(sessions.table.isLive(opened[1])) << "the least recently used made room";
  EXPECT_TRUE(sessions.table.isLive(opened[0]));
  EXPECT_TRUE(sessions.table.isLive(opened[2]));
  EXPECT_TRUE(sessions.table.isLive(other)) << "another application's session stays";
  EXPECT_EQ(sessions.table.sessionCount("a"), kMaxSessionsPerApplication);
  ASSERT_EQ(sessions.lines.size(), 1u);
  EXPECT_EQ(sessions.lines[0], "the sessions of a reached their cap of 128: session " +
                                   std::to_string(opened[1].sessionID) +
                                   ", unused for 128 s, is ended to make room for a new login");

  // A logout still frees its place without ending anybody.
  ASSERT_TRUE(sessions.table.logout(opened[2]));
  sessions.login("a");
  EXPECT_TRUE(sessions.table.isLive(opened[3]));
  EXPECT_EQ(sessions.lines.size(), 1u);
}

TEST(sessionTableCaps, aFullTableTakesRoomFromTheApplicationHoldingTheMost) {
  clockedTable sessions(applicationsNamed({"a", "b", "c", "d", "e"}));
  std::map<std::string, std::vector<tSessionTicket>> opened;
  for (const char* name : {"b", "a", "c", "d"}) {
    size_t count =
        std::string(name) == "d" ? kMaxSessionsPerApplication - 1 : kMaxSessionsPerApplication;
    for (size_t i = 0; i < count; ++i) {
      opened[name].push_back(sessions.login(name));
      sessions.clock.advanceMs(1000);
    }
  }
  opened["e"].push_back(sessions.login("e"));
  ASSERT_EQ(sessions.table.sessionCount(), kMaxSessions);
  ASSERT_TRUE(sessions.lines.empty());

  // e holds 1, d 127: a, b and c hold the most; b's oldest is the least recently used.
  sessions.login("e");
  EXPECT_FALSE(sessions.table.isLive(opened["b"][0]));
  EXPECT_EQ(sessions.table.sessionCount("b"), kMaxSessionsPerApplication - 1);
  EXPECT_EQ(sessions.table.sessionCount("e"), 2u);
  EXPECT_EQ(sessions.table.sessionCount(), kMaxSessions);
  ASSERT_EQ(sessions.lines.size(), 1u);
  EXPECT_NE(sessions.lines[0].find("the sessions of b are the most of the full session table"),
            std::string::npos)
      << sessions.lines[0];

  // a and c hold the most now: a's oldest goes; then d is at its own cap and pays itself.
  sessions.login("d");
  EXPECT_FALSE(sessions.table.isLive(opened["a"][0]));
  EXPECT_TRUE(sessions.table.isLive(opened["c"][0]));
  sessions.login("d");
  EXPECT_FALSE(sessions.table.isLive(opened["d"][0]));
  EXPECT_TRUE(sessions.table.isLive(opened["c"][0]));
  EXPECT_EQ(sessions.table.sessionCount("d"), kMaxSessionsPerApplication);
  EXPECT_EQ(sessions.table.sessionCount(), kMaxSessions);
}

TEST(sessionTableCaps, sessionsExpireByTheTestClock) {
  clockedTable sessions(applicationsNamed({"a"}));
  tSessionTicket first = sessions.login("a");
  sessions.clock.advanceMs(600 * 1000);
  tSessionTicket second = sessions.login("a");
  EXPECT_TRUE(sessions.table.isLive(first)) << "600 s unused is the limit, not past it";
  sessions.clock.advanceMs(600 * 1000 + 1);
  EXPECT_FALSE(sessions.table.isLive(first));
  EXPECT_FALSE(sessions.table.isLive(second));
  EXPECT_EQ(sessions.table.sessionCount(), 0u);
}

TEST(sessionTableCaps, notificationsWaitingInAllSessionsStayWithinTheirCap) {
  sessionTable table({{"a", "id", "token"}}, std::chrono::seconds(600));
  newSession created{};
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(table.login("a", "id", "token", created), kCodeSuccessful);
  std::string body(4000, 'x');
  // 100 sessions would hold up to 1 MiB each: 100 MiB.
  for (int i = 0; i < 300; ++i) table.broadcast(notification{kMsgNotifyerDevin, body, ""});
  EXPECT_LE(table.pendingBytes(), kMaxAllPendingNotificationBytes);
  EXPECT_GT(table.pendingBytes(), kMaxAllPendingNotificationBytes / 2);
}

// A reload keeps an open session to the entry it logged in with: rights are
// only ever taken away, and credentials withdrawn end it (which the
// connections it was shown on are told).
TEST(sessionTableReload, anOpenSessionKeepsAtMostItsRightsAndEndsWithItsCredentials) {
  const std::set<std::string> status{"readStatus"};
  const std::set<std::string> statusAndUploads{"readStatus", "orderUploads"};
  struct row {
    const char* what;
    applicationCredentials before, after;
    sessionRight readStatus, orderUploads;  // what the open session may then do
  } rows[] = {
      {"rights added",
       {"a", "id", "token", true, status},
       {"a", "id", "token", true, statusAndUploads},
       sessionRight::allowed,
       sessionRight::refused},
      {"a rights list added where there was none",
       {"a", "id", "token"},
       {"a", "id", "token", true, status},
       sessionRight::allowed,
       sessionRight::refused},
      {"the rights list taken away",
       {"a", "id", "token", true, status},
       {"a", "id", "token"},
       sessionRight::allowed,
       sessionRight::refused},
      {"a right taken",
       {"a", "id", "token", true, statusAndUploads},
       {"a", "id", "token", true, {"orderUploads"}},
       sessionRight::refused,
       sessionRight::allowed},
      {"another token",
       {"a", "id", "token", true, status},
       {"a", "id", "new", true, status},
       sessionRight::missing,
       sessionRight::missing},
      {"another appID",
       {"a", "id", "token", true, status},
       {"a", "new", "token", true, status},
       sessionRight::missing,
       sessionRight::missing},
      {"the application gone",
       {"a", "id", "token", true, status},
       {"b", "id", "token"},
       sessionRight::missing,
       sessionRight::missing},
  };
  for (const row& change : rows) {
    SCOPED_TRACE(change.what);
    clockedTable sessions({change.before});
    std::vector<int64_t> shown, ended;
    sessions.table.watch({[&](int64_t id, const std::string&) { shown.push_back(id); },
                          [&](int64_t id) { ended.push_back(id); }});
    tSessionTicket open = sessions.login("a");
    sessions.table.replaceApplications({change.after});
    std::string appName;
    EXPECT_EQ(sessions.table.authorize(open, "readStatus", appName), change.readStatus);
    EXPECT_EQ(sessions.table.authorize(open, "orderUploads", appName), change.orderUploads);
    EXPECT_EQ(shown.front(), open.sessionID);
    bool gone = change.readStatus == sessionRight::missing;
    EXPECT_EQ(ended, gone ? std::vector<int64_t>{open.sessionID} : std::vector<int64_t>{});
    EXPECT_EQ(sessions.lines.size(), 1u) << "what became of it is said";
  }
}

// At the host's stop the plug-in's wait must not look like a lost session
// (it would log in again and be refused): it ends with no notification once
// the plug-in's release begins, or after a bounded wait if that never comes.
TEST(sessionTableClosing, aWaitOnAClosedTableEndsWithNoNotificationAtTheReleaseOrItsLimit) {
  for (bool released : {true, false}) {
    clockedTable sessions(applicationsNamed({"app"}));
    tSessionTicket ticket = sessions.login("app");
    tMsgResponse record;
    record.msgType = -1;
    std::atomic<bool> answered{false}, taken{false};
    std::thread waiter([&] {
      taken = sessions.table.registerNotify(ticket, &record);
      answered = true;
    });
    // The wait began before the close or after it: either way it waits on.
    sessions.table.closeAll();
    ASSERT_TRUE(vorn::testSupport::eventually([&] { return sessions.clock.waiting() > 0; },
                                              vorn::testSupport::kPatience));
    EXPECT_FALSE(answered) << "the close alone ends no wait";
    if (released) {
      sessions.table.releasingPlugin();
    } else {
      sessions.clock.advanceMs(sessionTable::kReleaseWaitMs);
    }
    waiter.join();
    EXPECT_TRUE(taken) << released;
    EXPECT_EQ(record.msgType, 0) << released;
    EXPECT_EQ(record.errCode, kCodeSuccessful) << released;
    EXPECT_EQ(record.jsonBody->toString(), "") << released;
    if (released) {
      tMsgResponse again;
      EXPECT_TRUE(sessions.table.registerNotify(ticket, &again)) << "later waits end at once";
    }
  }
}

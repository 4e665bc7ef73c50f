// The host's per-session notification queue: what it keeps when a session
// takes nothing, and what it tells about what it had to drop.
#include <gtest/gtest.h>

#include "sessionTable.h"

using namespace vorn;
using namespace vorn::host;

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

TEST(sessionTableCaps, loginsPastTheCapsAreRefusedAndALogoutMakesRoom) {
  std::vector<applicationCredentials> applications;
  for (const char* name : {"a", "b", "c", "d", "e"}) applications.push_back({name, "id", "token"});
  sessionTable table(applications, std::chrono::seconds(600));
  newSession created{};
  for (size_t i = 0; i < kMaxSessionsPerApplication; ++i)
    ASSERT_EQ(table.login("a", "id", "token", created), kCodeSuccessful);
  EXPECT_EQ(table.login("a", "id", "token", created), kCodeOutOfMaximum) << "per application";
  tSessionTicket last{created.sessionID, created.ticket};
  ASSERT_TRUE(table.logout(last));
  EXPECT_EQ(table.login("a", "id", "token", created), kCodeSuccessful);
  for (const char* other : {"b", "c", "d"}) {
    for (size_t i = 0; i < kMaxSessionsPerApplication; ++i)
      ASSERT_EQ(table.login(other, "id", "token", created), kCodeSuccessful);
  }
  EXPECT_EQ(table.login("e", "id", "token", created), kCodeOutOfMaximum) << "in all";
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

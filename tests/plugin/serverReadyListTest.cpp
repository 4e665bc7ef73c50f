// Which queue's post starts next: servers take turns, each server's queues
// take turns, the cap per server holds, a held server keeps its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serverReadyList.h"

using vorn::ssoCustomization::tServerReadyList;

namespace {

// The queues started until none may start, as "queue@server".
std::vector<std::string> drain(tServerReadyList& ready,
                               const std::function<bool(const std::string&)>& mayStart = nullptr) {
  // Nothing here calls finished(), so whatever a drain starts stays in flight. That is how the cap
  // shows up in the results: with a cap of 2, a server's third queue is missing from the list.
  std::vector<std::string> started;
  std::string queue, server;
  while (ready.next(queue, server, mayStart)) started.push_back(queue + "@" + server);
  return started;
}

using order = std::vector<std::string>;

}  // namespace

TEST(serverReadyListTest, serversTakeTurnsAndEachServersQueuesInTheOrderTheyBecameReady) {
  tServerReadyList ready(32);
  for (const char* queue : {"a1", "a2", "a3"}) ready.add(queue, "A");
  ready.add("b1", "B");
  ready.add("c1", "C");
  ready.add("b2", "B");
  // Three rounds over the servers: a1, b1, c1, then a2, b2, then a3 alone. B's second queue was
  // added after C's first, yet it waits for B's next turn.
  EXPECT_EQ(drain(ready), (order{"a1@A", "b1@B", "c1@C", "a2@A", "b2@B", "a3@A"}));
}

TEST(serverReadyListTest, theCapPerServerHoldsItsQueuesUntilASlotIsFree) {
  tServerReadyList ready(2);
  for (const char* queue : {"a1", "a2", "a3", "a4"}) ready.add(queue, "A");
  ready.add("b1", "B");
  // A's second turn fills its two slots, so a3 and a4 stay listed and the drain ends with them
  // still waiting.
  EXPECT_EQ(drain(ready), (order{"a1@A", "b1@B", "a2@A"}));
  EXPECT_EQ(ready.inFlight("A"), 2u);
  ready.finished("A");
  EXPECT_EQ(drain(ready), (order{"a3@A"}));
  ready.finished("A");
  // a2 and a3 were in flight, and both end here before a4 starts.
  ready.finished("A");
  EXPECT_EQ(drain(ready), (order{"a4@A"}));
}

TEST(serverReadyListTest, aQueueReadyAgainGoesBehindItsServersOtherQueues) {
  tServerReadyList ready(1);
  ready.add("a1", "A");
  ready.add("a2", "A");
  EXPECT_EQ(drain(ready), (order{"a1@A"}));
  ready.finished("A");
  ready.add("a1", "A");  // a1's next post
  EXPECT_EQ(drain(ready), (order{"a2@A"}));
  ready.finished("A");
  EXPECT_EQ(drain(ready), (order{"a1@A"}));
}

TEST(serverReadyListTest, aHeldServerKeepsItsPlacesWhileOthersGoOn) {
  tServerReadyList ready(32);
  ready.add("s1", "https://A");
  ready.add("p1", "http://B");
  ready.add("s2", "https://A");
  auto plainOnly = [](const std::string& server) { return server.rfind("http://", 0) == 0; };
  // The cap of 32 is far off; only the predicate keeps s1 and s2 back.
  EXPECT_EQ(drain(ready, plainOnly), (order{"p1@http://B"}));
  ready.releaseHeld();
  EXPECT_EQ(drain(ready), (order{"s1@https://A", "s2@https://A"}));
}

TEST(serverReadyListTest, aRemovedQueueNeverStartsAndIdleServersAreForgotten) {
  tServerReadyList ready(32);
  ready.add("a1", "A");
  ready.add("a2", "A");
  ready.remove("a1", "A");
  EXPECT_EQ(drain(ready), (order{"a2@A"}));
  ready.finished("A");
  // The count falls to zero only after a1 is removed and a2 has both started and finished.
  EXPECT_EQ(ready.servers(), 0u);
}

// The cards remembered across the host's runs, on a clock of the test's own
// and a real file: what a restart finds gone is delivered once (after the
// plug-in's login), what is still there is not, and the file survives any
// point at which the process could die. Also the status finding of removals
// that cannot be delivered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "devices/removalHealth.h"
#include "devices/smartCard/cardIdentity.h"
#include "devices/smartCard/cardMemory.h"
#include "tHostRecords.h"
#include "tempDataRoot.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::host;
using namespace vorn::testSupport;

namespace {

deviceEvent card(deviceChange change, const std::string& reader, const std::string& key) {
  cardIdentity identity;
  identity.keyNumber = key;
  identity.label = "OpenPGP card";
  identity.hasSerial = true;
  return cardEvent(change, reader, identity);
}
deviceEvent arrival(const std::string& reader, const std::string& key) {
  return card(deviceChange::insertion, reader, key);
}
deviceEvent removal(const std::string& reader, const std::string& key) {
  return card(deviceChange::removal, reader, key);
}

std::vector<std::string> keysOf(const std::vector<deviceEvent>& removals) {
  std::vector<std::string> keys;
  for (const auto& removal : removals) {
    EXPECT_EQ(removal.change, deviceChange::removal);
    keys.push_back(removal.devNumber);
  }
  return keys;
}

class cardMemoryTest : public ::testing::Test {
 protected:
  tempDataRoot root;
  testClock clock{1000000, 1800000000};
  std::string path = root.path() + "/cardsPresent.json";
  std::vector<std::string> lines;

  std::unique_ptr<cardMemory> run() {
    auto memory =
        std::make_unique<cardMemory>(path, clock, [this](int level, const std::string& text) {
          lines.push_back(std::to_string(level) + " " + text);
        });
    memory->load();
    return memory;
  }
  // One run of the host that sees these cards arrive, then stops (or dies: the same to the file).
  void runWithCards(const std::vector<std::pair<std::string, std::string>>& cards) {
    auto memory = run();
    std::vector<std::string> readers;
    for (const auto& one : cards) readers.push_back(one.first);
    memory->readersSeen(readers);
    for (const auto& one : cards) memory->observe(arrival(one.first, one.second));
  }
  bool saidSomething(const std::string& part) {
    for (const auto& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(cardMemoryTest, ACardPulledOutWhileTheHostWasDownIsRemovedOnceAfterThePluginLogsIn) {
  runWithCards({{"Reader 0", "0000BEEF"}, {"Reader 1", "0000CAFE"}});

  auto memory = run();
  EXPECT_TRUE(memory->pending());
  // Reader 0 is empty now; Reader 1 still holds its card.
  memory->readersSeen({"Reader 1"});
  EXPECT_TRUE(memory->dueRemovals(false).empty()) << "nothing before the plug-in's login";
  std::vector<deviceEvent> due = memory->dueRemovals(true);
  EXPECT_EQ(keysOf(due), std::vector<std::string>{"0000BEEF"});
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].devID, "Reader 0");
  EXPECT_TRUE(
      saidSomething("smart card 0000BEEF was pulled out of Reader 0 while the host was "
                    "not running"));
  EXPECT_TRUE(memory->dueRemovals(true).empty()) << "once only";
  // Reader 1's card is read again: the same key, no event.
  memory->observe(arrival("Reader 1", "0000CAFE"));
  clock.advanceMs(kConfirmLimitMs * 2);
  EXPECT_TRUE(memory->dueRemovals(true).empty());
  EXPECT_FALSE(memory->pending());

  // And the next start remembers only what is present.
  memory.reset();
  auto next = run();
  next->readersSeen({});
  EXPECT_EQ(keysOf(next->dueRemovals(true)), std::vector<std::string>{"0000CAFE"});
}

TEST_F(cardMemoryTest, WhatTheReadersShowAtStartDecides) {
  struct scenario {
    const char* what;
    std::vector<std::string> holding;  // readers holding a card at start
    std::vector<std::pair<std::string, std::string>> arrivals;
    int64_t waitMs;
    std::vector<std::string> removed;
    const char* emptied = nullptr;  // a reader whose card left before it was read
  } scenarios[] = {
      // Pulled just before the start, while PC/SC still showed it in: gone at once, not in 30 s.
      {"its reader empties before the card is read", {"R0"}, {}, 0, {"K1"}, "R0"},
      {"another reader empties", {"R0"}, {}, 0, {}, "R1"},
      {"still in its reader", {"R0"}, {{"R0", "K1"}}, 0, {}},
      {"moved to another reader before delivery", {"R1"}, {{"R1", "K1"}}, 0, {}},
      {"another card in its reader", {"R0"}, {{"R0", "K2"}}, 0, {"K1"}},
      {"its reader's card never read", {"R0"}, {}, kConfirmLimitMs, {"K1"}},
      {"its reader's card still being read", {"R0"}, {}, kConfirmLimitMs - 1, {}},
      {"no reader at all", {}, {}, 0, {"K1"}},
  };
  for (const scenario& one : scenarios) {
    SCOPED_TRACE(one.what);
    std::remove(path.c_str());
    runWithCards({{"R0", "K1"}});
    auto memory = run();
    memory->readersSeen(one.holding);
    for (const auto& shown : one.arrivals) memory->observe(arrival(shown.first, shown.second));
    if (one.emptied != nullptr) memory->cardLeft(one.emptied);
    clock.advanceMs(one.waitMs);
    EXPECT_EQ(keysOf(memory->dueRemovals(true)), one.removed);
  }
}

TEST_F(cardMemoryTest, ARemovalFoundDueSurvivesAnotherCrashBeforeItIsDelivered) {
  runWithCards({{"R0", "K1"}});
  {
    auto memory = run();
    memory->readersSeen({});
    // Gone, and the plug-in never logged in before the process died.
    EXPECT_TRUE(memory->dueRemovals(false).empty());
  }
  auto memory = run();
  memory->readersSeen({"R0"});  // the view no longer matters for it: it left already
  EXPECT_EQ(keysOf(memory->dueRemovals(true)), std::vector<std::string>{"K1"});
}

TEST_F(cardMemoryTest, WithoutALoginTheRemovalIsDeliveredAfterTheWaitSoItsLossIsLoud) {
  runWithCards({{"R0", "K1"}});
  auto memory = run();
  memory->readersSeen({});
  clock.advanceMs(kLoginWaitLimitMs - 1);
  EXPECT_TRUE(memory->dueRemovals(false).empty());
  clock.advanceMs(1);
  EXPECT_EQ(keysOf(memory->dueRemovals(false)), std::vector<std::string>{"K1"});
  EXPECT_TRUE(
      saidSomething("16 smart card K1 was pulled out while the host was not running, and "
                    "the plug-in has not logged in"));
}

TEST_F(cardMemoryTest, AnUnusableFileIsSaidAndCountsAsNoCards) {
  for (const char* content : {"", "not json", "{\"cards\": 3}", "[]"}) {
    SCOPED_TRACE(content);
    lines.clear();
    writeFile(path, content);
    auto memory = run();
    EXPECT_FALSE(memory->pending());
    EXPECT_TRUE(saidSomething("16 the cards present at the last stop are not known"));
  }
  std::remove(path.c_str());
  lines.clear();
  auto memory = run();
  EXPECT_TRUE(lines.empty()) << "a first start says nothing";
}

TEST_F(cardMemoryTest, TheFileIsOwnerOnlyAndHoldsThePresentCards) {
  runWithCards({{"R0", "K1"}});
  nlohmann::json saved = nlohmann::json::parse(readFile(path));
  ASSERT_EQ(saved["cards"].size(), 1u);
  EXPECT_EQ(saved["cards"][0]["devNumber"], "K1");
  EXPECT_EQ(saved["cards"][0]["devID"], "R0");
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
  auto memory = run();
  memory->readersSeen({"R0"});
  memory->observe(removal("R0", "K1"));
  memory->observe(arrival("R0", "K1"));
  memory->observe(removal("R0", "K1"));
  EXPECT_TRUE(nlohmann::json::parse(readFile(path))["cards"].empty());
}

TEST(removalProblemTest, NamesWhatKeepsRemovalsFromTheEndpoints) {
  struct row {
    removalFacts facts;
    const char* expected;  // a part of the finding; "" for none
  } rows[] = {
      {{true, 2, true, "", "watching the readers"}, ""},
      {{false, 0, true, "", "watching the readers"}, ""},   // no endpoint: nothing to post
      {{false, 2, false, "", "watching the readers"}, ""},  // still logging in
      {{false, 2, true, "", ""}, "the plug-in has not logged in although 2 endpoint(s)"},
      {{false, 0, false, "K\n1", ""}, "the removal of key K\\n1 reached no plug-in session"},
      {{true, 1, true, "", "no service since 2026-12-24 10:00:00"}, "no PC/SC service"},
  };
  for (const row& one : rows) {
    std::string found = removalProblem(one.facts);
    if (std::string(one.expected).empty()) {
      EXPECT_EQ(found, "");
    } else {
      EXPECT_EQ(found.rfind("removals are not delivered: ", 0), 0u) << found;
      EXPECT_NE(found.find(one.expected), std::string::npos) << found;
    }
  }
}

}  // namespace

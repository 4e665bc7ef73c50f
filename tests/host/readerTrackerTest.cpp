// The smart-card watch's reader tracker without pcscd: a table of what the
// readers show and what the reads of key numbers find, against what is
// delivered, on a clock of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/smartCard/readerTracker.h"
#include "testClock.h"

using namespace vorn::host;
using vorn::testSupport::testClock;

namespace {

// Runs steps, one a text:
//   card R N    reader R shows a card, its event count N
//   mute R N    reader R shows a card that does not answer its reset
//   bare R N    reader R shows a card without an ATR
//   empty R     reader R shows no card
//   listed R..  the readers there are now
//   lost        the service went away
//   key R K     the last read started for R found the key number K
//   nokey R     the last read started for R found no key
//   held R      the last read started for R could not read it yet
//   wait MS     the clock moves on
// and gives what happened, in order: "read R" (a read started), "in R K",
// "out R K" (deliveries), "left R" (a card left its reader).
class trackerRun {
 public:
  trackerRun()
      : mTracker(
            mClock,
            [this](const deviceEvent& event) {
              bool removal = event.change == deviceChange::removal;
              mHappened.push_back((removal ? "out " : "in ") + event.devID + " " + event.devNumber);
            },
            [this](int, const std::string& text) { mLines.push_back(text); }) {
    mTracker.onCardLeft(
        [this](const std::string& reader) { mHappened.push_back("left " + reader); });
  }

  std::vector<std::string> run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      std::istringstream words(step);
      std::string verb, reader;
      words >> verb >> reader;
      if (verb == "card" || verb == "mute" || verb == "bare") {
        readerView view;
        view.present = true;
        words >> view.eventCount;
        view.mute = verb == "mute";
        if (verb != "bare") view.atr = {0x3b, 0x80, 0x80, 0x01, 0x01};
        mTracker.readerChanged(reader, view);
      } else if (verb == "empty") {
        mTracker.readerChanged(reader, readerView{});
      } else if (verb == "listed") {
        std::vector<std::string> readers;
        for (std::string name = reader; !name.empty(); name.clear(), words >> name)
          readers.push_back(name);
        mTracker.readersListed(readers);
      } else if (verb == "lost") {
        mTracker.serviceLost();
      } else if (verb == "key" || verb == "nokey" || verb == "held") {
        readOutcome outcome;
        if (verb == "key") {
          outcome.what = readOutcome::identified;
          words >> outcome.identity.keyNumber;
          outcome.identity.label = "OpenPGP card";
          outcome.identity.hasSerial = true;
        } else if (verb == "nokey") {
          outcome.what = readOutcome::notAKey;
          outcome.why = "does not answer (mute or not powered)";
        } else {
          outcome.why = "another application holds the card exclusively";
        }
        EXPECT_EQ(mStarted.count(reader), 1u) << "no read was started for " << reader;
        mTracker.readFinished(reader, mStarted[reader], outcome);
      } else if (verb == "wait") {
        mClock.advanceMs(std::stoll(reader));
      } else {
        ADD_FAILURE() << "unknown step " << step;
      }
      for (const readerTracker::readOrder& order : mTracker.readsDue()) {
        mStarted[order.reader] = order.readId;
        mHappened.push_back("read " + order.reader);
      }
    }
    return mHappened;
  }
  bool said(const std::string& part) const {
    for (const std::string& line : mLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  readerTracker& tracker() { return mTracker; }
  testClock& clock() { return mClock; }

 private:
  testClock mClock;
  std::vector<std::string> mHappened;
  std::vector<std::string> mLines;
  std::map<std::string, uint64_t> mStarted;  // the last read started, by reader
  readerTracker mTracker;
};

using list = std::vector<std::string>;

}  // namespace

TEST(readerTracker, readerEventsGiveTheirDeliveries) {
  struct row {
    const char* what;
    list steps;
    list happened;
    const char* line = nullptr;  // a line that says it
  } rows[] = {
      {"a card is read and reported; its pull is delivered by the same key number",
       {"card R0 1", "key R0 0000BEEF", "empty R0"},
       {"read R0", "in R0 0000BEEF", "left R0", "out R0 0000BEEF"},
       "smart card in R0: OpenPGP card, serial 0000BEEF"},
      {"a card in use (its reader's state changes, its count not) is no new card",
       {"card R0 1", "key R0 0000BEEF", "card R0 1"},
       {"read R0", "in R0 0000BEEF"}},
      {"another card in its place",
       {"card R0 1", "key R0 0000AAAA", "card R0 3", "key R0 0000BBBB"},
       {"read R0", "in R0 0000AAAA", "left R0", "out R0 0000AAAA", "read R0", "in R0 0000BBBB"}},
      {"a card that cannot be read yet is read again 300 ms later",
       {"card R0 1", "held R0", "wait 299", "wait 1", "key R0 0000BEEF"},
       {"read R0", "read R0", "in R0 0000BEEF"},
       "the key number of the smart card in R0 is read now"},
      {"a held card that leaves unread delivers nothing",
       {"card R0 1", "held R0", "empty R0"},
       {"read R0", "left R0"},
       "a smart card left R0 before its key number could be read (another application holds "
       "the card exclusively): no logout is posted for it"},
      {"a read over 2 s is given up; the next one waits for its thread; its late outcome does not "
       "count",
       {"card R0 1", "wait 2000", "wait 1", "wait 5000", "key R0 0000DEAD", "key R0 0000BEEF"},
       {"read R0", "read R0", "in R0 0000BEEF"},
       "reading the key number of the smart card in R0 took over 2 s"},
      {"a card that never answers delays nothing in the other reader",
       {"card R1 1", "card R0 1", "key R0 0000BEEF", "wait 2001", "empty R0", "empty R1"},
       {"read R1", "read R0", "in R0 0000BEEF", "left R0", "out R0 0000BEEF", "left R1"},
       "a smart card left R1 before its key number could be read (the card did not answer "
       "within 2 s)"},
      {"a mute card is no key and is never read",
       {"mute R0 1", "wait 1000", "empty R0"},
       {"left R0"},
       "smart card in R0 does not answer (mute or not powered): not a key"},
      {"a card without an ATR is no key", {"bare R0 1", "empty R0"}, {"left R0"}},
      {"a card that reads as no key is not read again",
       {"card R0 1", "nokey R0", "wait 1000", "empty R0"},
       {"read R0", "left R0"},
       "smart card in R0 does not answer (mute or not powered): not a key"},
      {"the service comes back with the same card: no event",
       {"card R0 1", "key R0 0000CAFE", "lost", "card R0 1", "key R0 0000CAFE", "empty R0"},
       {"read R0", "in R0 0000CAFE", "read R0", "left R0", "out R0 0000CAFE"},
       "smart card 0000CAFE is still in R0"},
      {"the service comes back with another card",
       {"card R0 1", "key R0 0000AAAA", "lost", "card R0 1", "key R0 0000BBBB"},
       {"read R0", "in R0 0000AAAA", "read R0", "left R0", "out R0 0000AAAA", "in R0 0000BBBB"}},
      {"the service comes back with the reader empty",
       {"card R0 1", "key R0 0000F00D", "lost", "empty R0"},
       {"read R0", "in R0 0000F00D", "left R0", "out R0 0000F00D"}},
      {"the service comes back without the reader",
       {"card R0 1", "key R0 0000F00D", "lost", "listed R1"},
       {"read R0", "in R0 0000F00D", "left R0", "out R0 0000F00D"}},
      {"the service comes back with a card that is no key: the key reported went",
       {"card R0 1", "key R0 0000CAFE", "lost", "card R0 1", "nokey R0", "empty R0"},
       {"read R0", "in R0 0000CAFE", "read R0", "left R0", "out R0 0000CAFE", "left R0"}},
      {"a card not yet read when the service went is read afresh, with no removal",
       {"card R0 1", "lost", "card R0 1", "key R0 0000BEEF"},
       {"read R0", "read R0", "in R0 0000BEEF"}},
      {"a read running when the service goes does not count; the next waits for its thread",
       {"card R0 1", "key R0 0000CAFE", "lost", "card R0 2", "lost", "card R0 2", "key R0 0000BBBB",
        "key R0 0000CAFE"},
       {"read R0", "in R0 0000CAFE", "read R0", "read R0"},
       "smart card 0000CAFE is still in R0"},
      {"readers that stay keep their cards",
       {"card R0 1", "key R0 0000BEEF", "listed R0 R1"},
       {"read R0", "in R0 0000BEEF"}},
  };
  for (const row& r : rows) {
    trackerRun run;
    EXPECT_EQ(run.run(r.steps), r.happened) << r.what;
    if (r.line != nullptr) {
      EXPECT_TRUE(run.said(r.line)) << r.what << ": " << r.line;
    }
  }
}

TEST(readerTracker, waitsUntilTheNextReadIsDueOrOneRunningIsOverdue) {
  trackerRun run;
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 1000) << "no card";
  run.run({"card R0 1"});
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 1000) << "a read running, overdue after 2 s";
  run.run({"wait 1500"});
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 501);
  run.run({"held R0"});
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 300) << "read again 300 ms later";
  run.run({"wait 100"});
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 200);
  run.run({"wait 200", "key R0 0000BEEF"});
  EXPECT_EQ(run.tracker().msUntilNextRead(1000), 1000) << "known: nothing to read";
}

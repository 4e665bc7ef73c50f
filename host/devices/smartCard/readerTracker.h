// What the smart-card watch knows of the cards in the readers, without PC/SC:
// fed what the readers show and what each read of a card's key number found,
// it gives the events to deliver and the reads to start. Each card is reported
// once its key number is known and its removal only then; one that cannot be
// read yet is read again every 300 ms while it stays; a read that takes over
// 2 s is given up (its thread may still end; the next read of that reader
// waits for it). When the service goes away the cards reported stay known:
// once it is back, a reader that shows a card again has it read, and only
// another key number (or none) is a removal.
//
// Used by one thread (the watch's); its time is the clock's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cardIdentity.h"
#include "devices/deviceEvent.h"
#include "iClock.h"

namespace vorn {
namespace host {

// A card's key number that could not be read is read again after this long.
constexpr int64_t kReadAgainMs = 300;
// A read that takes longer is given up; the card is read again while it stays.
constexpr int64_t kReadLimitMs = 2000;

// What one read of a card's key number found.
struct readOutcome {
  enum kind { identified, notReadable, notAKey } what = notReadable;
  cardIdentity identity;
  std::string why;  // for notReadable and notAKey
};

// A reader as PC/SC shows it.
struct readerView {
  bool present = false;  // holds a card
  bool mute = false;     // the card does not answer its reset
  long eventCount = 0;   // the reader's count of insertions and removals
  std::vector<uint8_t> atr;
};

class readerTracker {
 public:
  using deliverFunction = std::function<void(const deviceEvent&)>;
  using logFunction = std::function<void(int, const std::string&)>;
  using leftFunction = std::function<void(const std::string& reader)>;

  readerTracker(iClock& clock, deliverFunction deliver, logFunction log);

  // Told of every card that leaves its reader (or gives way to another), read or not.
  void onCardLeft(leftFunction left) { mCardLeft = std::move(left); }

  // The readers there are now: the cards of the others went with them.
  void readersListed(const std::vector<std::string>& readers);
  // A reader's state changed.
  void readerChanged(const std::string& reader, const readerView& view);
  // The service went away: the cards reported are looked for again once it
  // is back, the others are forgotten (read afresh then).
  void serviceLost();

  // A read to start on a thread of its own; its outcome comes back with its id.
  struct readOrder {
    std::string reader;
    uint64_t readId;
  };
  // The reads due now, counted as running from now on. A read running for
  // over 2 s is given up here (with a line).
  std::vector<readOrder> readsDue();
  // A read ended (one given up on included).
  void readFinished(const std::string& reader, uint64_t readId, const readOutcome& outcome);
  // Milliseconds until a read is due or one running is overdue, at most limit.
  int64_t msUntilNextRead(int64_t limit);

 private:
  // Where a card in a reader stands.
  enum class cardState {
    unread,      // its key number is not known yet; nothing reported
    notAKey,     // mute, not powered, or not a key: never reported
    reported,    // its arrival was delivered: its identity holds
    unseen,      // reported; the service went away and has not shown its reader since
    confirming,  // reported, shown again since the service came back: read to know if it stayed
  };
  // Where the read of its key number stands.
  enum class readState {
    idle,
    running,    // its outcome counts (readId)
    abandoned,  // given up on; its thread has not ended yet
  };
  struct readerCard {
    cardState state = cardState::unread;
    readState read = readState::idle;
    long eventCount = 0;  // the reader's event count when seen
    std::vector<uint8_t> atr;
    cardIdentity identity;  // when reported
    uint64_t readId = 0;    // the read running
    int64_t readStartedMs = 0;
    int64_t nextReadMs = 0;
    std::string whyUnread;  // the last reason its key number could not be read
  };

  static bool wantsRead(const readerCard& card);
  static bool wasReported(const readerCard& card);
  void cardLeft(const std::string& reader);
  void report(const std::string& reader, readerCard& card, const cardIdentity& identity);

  iClock& mClock;
  deliverFunction mDeliver;
  logFunction mLog;
  leftFunction mCardLeft;
  std::map<std::string, readerCard> mCards;  // by reader name
  uint64_t mLastReadId = 0;
};

}  // namespace host
}  // namespace vorn

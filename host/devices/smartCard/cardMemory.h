// Which cards (key numbers) are in the readers, kept in a small file in the
// data root, so that a card pulled out while the host was not running
// (stopped, upgraded, killed, the machine off) is still delivered as a
// removal. At start the cards remembered by the last run wait for the
// readers' first view: one whose reader is empty now, or holds another card,
// is gone; one whose reader holds a card that cannot be read again within
// kConfirmLimit is taken as gone too (a logout too many is safer than one
// lost). A card that is still there is no event. The removals of cards found
// gone are handed out once the plug-in is logged in (or after
// kLoginWaitLimit without it, so that the host's lines about undelivered
// removals name them), each with a line.
//
// The file holds the cards present and the removals not yet handed out,
// rewritten durably on every change, so a crash at any point loses none.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/deviceEvent.h"
#include "iClock.h"

namespace vorn {
namespace host {

// The file in the data root.
constexpr const char* kCardMemoryFile = "cardsPresent.json";
// A remembered card waits this long for its reader's card to be read again.
constexpr int64_t kConfirmLimitMs = 30000;
// Removals of cards found gone wait this long for the plug-in's login.
constexpr int64_t kLoginWaitLimitMs = 60000;
// At most this many cards are remembered (readers are few; the rest is refused with a line).
constexpr size_t kMaxRememberedCards = 256;
// The file's largest size read.
constexpr long long kMaxCardMemoryBytes = 256 * 1024;

class cardMemory {
 public:
  using logFunction = std::function<void(int, const std::string&)>;

  // path: the file; it need not exist.
  cardMemory(std::string path, iClock& clock, logFunction log);
  ~cardMemory();

  // Reads the cards the last run left; a file that cannot be used is said in
  // a line and counts as none.
  void load();

  // An event of the smart-card watch, before it is delivered.
  void observe(const deviceEvent& event);
  // The watch's first view of the readers: those that hold a card now.
  void readersSeen(const std::vector<std::string>& holdingCard);
  // A card left the reader (one never read included): a remembered card
  // still awaited there is gone.
  void cardLeft(const std::string& reader);

  // The removals due now; pluginLoggedIn says whether they can reach the
  // plug-in. Each one handed out is gone from the file.
  std::vector<deviceEvent> dueRemovals(bool pluginLoggedIn);
  // True while remembered cards wait for the readers or removals wait to be handed out.
  bool pending();

  // Hands the due removals to deliver from a thread of its own, looking every
  // 250 ms while something is pending; stop() ends it within that.
  void start(std::function<bool()> pluginLoggedIn, std::function<void(const deviceEvent&)> deliver);
  void stop();

 private:
  struct card {
    std::string reader;
    std::string keyNumber;
    std::string label;
  };
  enum class waiting { view, read, gone };
  struct remembered {
    card which;
    waiting state = waiting::view;
    int64_t since = 0;  // steady ms: when its wait began
  };

  void save();  // under mLock
  static deviceEvent removalOf(const card& which);
  void markGone(remembered& entry, const std::string& why);  // under mLock

  std::string mPath;
  iClock& mClock;
  logFunction mLog;
  std::mutex mLock;
  std::condition_variable mWake;
  std::map<std::string, card> mPresent;        // by key number; under mLock
  std::map<std::string, remembered> mPending;  // by key number; under mLock
  bool mViewSeen = false;                      // under mLock
  bool mStopping = false;                      // under mLock
  std::thread mThread;
};

}  // namespace host
}  // namespace vorn

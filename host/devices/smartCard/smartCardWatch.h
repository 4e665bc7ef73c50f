// The host's source of real key events: it watches every smart-card reader
// through PC/SC (pcsc-lite here, WinSCard on Windows), reads the key's serial
// when a card arrives and reports the arrival, and reports the removal with the
// same serial when the card (or its reader) goes.
//
// The watch only watches: each card's key number is read on a thread of its
// own, with a context of its own, so a card that never answers or a card that
// another application holds delays no removal in any reader. A card is
// reported only once its key number is known; one that cannot be read yet (held
// exclusively by another application, or slow) is tried again every few
// hundred ms while it stays. A card that does not answer its reset (mute, not
// powered) is no key.
//
// Without a PC/SC service it says so once and tries again every 5 s. When the
// service goes away under the watch, the cards it knew are kept; once it is
// back, each is looked for again: a reader that holds a card with the same key
// number again is no removal, an empty or vanished reader or another card is.
//
// Here are the PC/SC calls and the threads; what each reader's card is and
// what to deliver is the reader tracker's (readerTracker.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/deviceSource.h"
#include "iClock.h"
#include "readerTracker.h"

namespace vorn {
namespace host {

// Its state while the service answers and the readers are watched.
constexpr const char* kSmartCardWatching = "watching the readers";

class smartCardWatch : public iDeviceSource {
 public:
  // deliver(event) sends a device notification; log(level, text) writes a line.
  using deliverFunction = readerTracker::deliverFunction;
  using logFunction = readerTracker::logFunction;

  // clock: the time of reads and pauses.
  smartCardWatch(deliverFunction deliver, logFunction log, iClock& clock = systemClock());
  ~smartCardWatch() override;

  // Told once per PC/SC context, after its first look at the readers, which
  // of them hold a card (set before start()).
  using viewFunction = std::function<void(const std::vector<std::string>&)>;
  void onReadersSeen(viewFunction seen) { mReadersSeen = std::move(seen); }
  // Told of every card that leaves its reader (or gives way to another),
  // read or not (set before start()).
  void onCardLeft(readerTracker::leftFunction left) { mTracker.onCardLeft(std::move(left)); }

  const char* name() const override { return "pcsc"; }
  void start() override;
  // Ends the watch within a second; true once its thread has ended. No PC/SC
  // call runs on the calling thread. A PC/SC service that stops answering in
  // the middle of a call cannot be interrupted: after 1 s the thread is left
  // behind (false, with a line) so that the host can still exit, and the
  // caller must then keep this object.
  bool stop() override;
  // What the watch is doing, for the host's status: "not started", "watching
  // the readers", "no service since YYYY-MM-DD HH:MM:SS".
  std::string state() override;

 private:
  void setState(const std::string& state);

  // What the reading threads hand to the watch; it outlives a watch left behind.
  struct readerMail {
    std::mutex lock;
    struct delivered {
      std::string reader;
      uint64_t readId;
      readOutcome outcome;
    };
    std::deque<delivered> outcomes;
    uintptr_t context = 0;  // the watch's context, to wake its status wait
    bool haveContext = false;
  };

  void run();
  void watchUntilStopped();
  // Watches until the service is lost (false) or the watch stops (true).
  bool watch();
  // Hands the reads' outcomes to the tracker and starts the reads due.
  void takeOutcomes();
  void startReads();
  void pause(int64_t milliseconds);
  static readOutcome readCard(const std::string& reader);

  logFunction mLog;
  iClock& mClock;
  viewFunction mReadersSeen;
  std::atomic<bool> mRunning{false};
  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mEnded;
  bool mFinished = false;
  // The PC/SC context while one is established.
  uintptr_t mContext = 0;
  std::shared_ptr<readerMail> mMail = std::make_shared<readerMail>();
  readerTracker mTracker;              // the watch thread's own
  std::string mState = "not started";  // under mLock
};

}  // namespace host
}  // namespace vorn

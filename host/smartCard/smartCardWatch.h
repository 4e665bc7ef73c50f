// The host's source of real key events: it watches every smart-card reader
// through PC/SC (pcsc-lite here, WinSCard on Windows), reads the key's serial
// when a card arrives and reports the arrival, and reports the removal with the
// same serial when the card (or its reader) goes.
//
// Without a PC/SC service it says so once and tries again every 5 s. When the
// service goes away under the watch, the cards it knew are kept; once it is
// back, each is looked for again: a reader that holds a card with the same key
// number again is no removal, an empty or vanished reader or another card is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardIdentity.h"

namespace vorn {
namespace host {

class smartCardWatch {
 public:
  // deliver(msgType, jsonBody) sends a device notification; log(level, text) writes a line.
  using deliverFunction = std::function<void(int32_t, const std::string&)>;
  using logFunction = std::function<void(int, const std::string&)>;

  smartCardWatch(deliverFunction deliver, logFunction log);
  ~smartCardWatch();

  void start();
  // Ends the watch, normally within a second; true once its thread has ended.
  // A PC/SC service that stops answering in the middle of a call cannot be
  // interrupted: after 1 s the thread is left behind (false, with a line) so
  // that the host can still exit, and the caller must then keep this object.
  bool stop();

 private:
  struct knownCard {
    cardIdentity identity;
    // The reader's event count when the card was seen; -1 after the service
    // came back, until the card has been looked for again.
    long eventCount = -1;
  };

  void run();
  void watchUntilStopped();
  // Watches until the service is lost (false) or the watch stops (true).
  bool watch();
  void readerChanged(const std::string& reader, unsigned long state, const std::vector<uint8_t>& atr);
  void cardArrived(const std::string& reader, long eventCount, const std::vector<uint8_t>& atr);
  void cardLeft(const std::string& reader);
  cardIdentity readIdentity(const std::string& reader, const std::vector<uint8_t>& atr);
  void pause(std::chrono::milliseconds time);

  deliverFunction mDeliver;
  logFunction mLog;
  std::atomic<bool> mRunning{false};
  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mEnded;
  bool mFinished = false;
  // The PC/SC context while one is established (guarded by mLock for cancel).
  uintptr_t mContext = 0;
  bool mHaveContext = false;
  std::map<std::string, knownCard> mCards;  // by reader name
};

}  // namespace host
}  // namespace vorn

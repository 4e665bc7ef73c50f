// Lines that an outside party can cause (refused connections, time-outs,
// library complaints) are rate-limited so that nobody can fill the log.
#pragma once

#include <cstdint>
#include <mutex>

#include "iClock.h"

namespace vorn {
namespace host {

class lineRateLimit {
 public:
  // clock: the steady time the seconds are counted by (a test lends its own).
  explicit lineRateLimit(int linesPerSecond, iClock& clock = systemClock())
      : mLinesPerSecond(linesPerSecond), mClock(clock) {}

  // True when a line may be written now; suppressed then holds how many were
  // refused since the last line that was allowed (for a summary).
  bool allow(long& suppressed) {
    std::lock_guard<std::mutex> guard(mLock);
    int64_t now = mClock.steadyMilliseconds();
    if (!mWindowOpen || now - mWindowStartMs >= 1000) {
      mWindowOpen = true;
      mWindowStartMs = now;
      mInWindow = 0;
    }
    if (mInWindow >= mLinesPerSecond) {
      ++mSuppressed;
      return false;
    }
    ++mInWindow;
    suppressed = mSuppressed;
    mSuppressed = 0;
    return true;
  }

 private:
  std::mutex mLock;
  int mLinesPerSecond;
  iClock& mClock;
  bool mWindowOpen = false;
  int64_t mWindowStartMs = 0;
  int mInWindow = 0;
  long mSuppressed = 0;
};

}  // namespace host
}  // namespace vorn

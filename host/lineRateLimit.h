// Lines that an outside party can cause (refused connections, time-outs,
// library complaints) are rate-limited so that nobody can fill the log; so
// are the events a burst would otherwise pour into the system's event log.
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
      : lineRateLimit(linesPerSecond, 1000, clock) {}
  // At most lines in each window of windowMs.
  lineRateLimit(int lines, int64_t windowMs, iClock& clock)
      : mLinesPerWindow(lines), mWindowMs(windowMs), mClock(clock) {}

  // True when a line may be written now; suppressed then holds how many were
  // refused since the last line that was allowed (for a summary).
  bool allow(long& suppressed) {
    std::lock_guard<std::mutex> guard(mLock);
    int64_t now = mClock.steadyMilliseconds();
    if (!mWindowOpen || now - mWindowStartMs >= mWindowMs) {
      mWindowOpen = true;
      mWindowStartMs = now;
      mInWindow = 0;
    }
    if (mInWindow >= mLinesPerWindow) {
      ++mSuppressed;
      return false;
    }
    ++mInWindow;
    suppressed = mSuppressed;
    mSuppressed = 0;
    return true;
  }

  // How many were refused since the last line allowed, counted from now on afresh.
  long takeSuppressed() {
    std::lock_guard<std::mutex> guard(mLock);
    long suppressed = mSuppressed;
    mSuppressed = 0;
    return suppressed;
  }

 private:
  std::mutex mLock;
  int mLinesPerWindow;
  int64_t mWindowMs;
  iClock& mClock;
  bool mWindowOpen = false;
  int64_t mWindowStartMs = 0;
  int mInWindow = 0;
  long mSuppressed = 0;
};

}  // namespace host
}  // namespace vorn

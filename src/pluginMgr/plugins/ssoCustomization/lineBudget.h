// At most so many lines of one kind a second, so a flood of the same loss
// cannot flood the log: those over the budget are counted, and the count is
// written with the next line let through (or by takeSuppressed at the end).
#pragma once

#include <cstdint>
#include <mutex>

#include "iClock.h"

namespace vorn {
namespace ssoCustomization {

class tLineBudget {
 public:
  tLineBudget(iClock& clock, int perSecond) : mClock(clock), mPerSecond(perSecond) {}

  // True when a line may be written now; then suppressed holds how many were
  // not written since the last one let through.
  bool allow(uint64_t& suppressed) {
    std::lock_guard<std::mutex> guard(mLock);
    int64_t second = mClock.steadyMilliseconds() / 1000;
    if (second != mSecond) {
      mSecond = second;
      mUsed = 0;
    }
    if (mUsed >= mPerSecond) {
      ++mSuppressed;
      return false;
    }
    ++mUsed;
    suppressed = mSuppressed;
    mSuppressed = 0;
    return true;
  }
  // The lines not written since the last one let through (and forgets them).
  uint64_t takeSuppressed() {
    std::lock_guard<std::mutex> guard(mLock);
    uint64_t count = mSuppressed;
    mSuppressed = 0;
    return count;
  }

 private:
  iClock& mClock;
  const int mPerSecond;
  std::mutex mLock;
  int64_t mSecond = -1;
  int mUsed = 0;
  uint64_t mSuppressed = 0;
};

}  // namespace ssoCustomization
}  // namespace vorn

// At most so many lines a second for lines of a few kinds together, so a flood
// of the same loss cannot flood the log. The lines over the budget are held
// back and counted by kind, and the counts are always written: the next line
// let through takes them, and when none comes, a thread waiting in
// waitForHeldBack() gets them kHeldBackCountMs after the first held back.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "iClock.h"

namespace vorn {
namespace ssoCustomization {

class tLineBudget {
 public:
  static constexpr size_t kKinds = 2;
  using counts = std::array<uint64_t, kKinds>;
  // Held-back lines are counted in a line at most this long after the first.
  static constexpr int64_t kHeldBackCountMs = 1000;

  tLineBudget(iClock& clock, int perSecond) : mClock(clock), mPerSecond(perSecond) {}

  // True when a line of the kind may be written now; then heldBack holds the
  // lines held back before it (and they are forgotten). Otherwise it is counted.
  bool allow(size_t kind, counts& heldBack) {
    std::lock_guard<std::mutex> guard(mLock);
    int64_t now = mClock.steadyMilliseconds();
    int64_t second = now / 1000;
    if (second != mSecond) {
      mSecond = second;
      mUsed = 0;
    }
    if (mUsed >= mPerSecond) {
      if (none(mHeldBack)) {
        mFirstHeldBackMs = now;
        mWake.notify_all();
      }
      ++mHeldBack[kind % kKinds];
      return false;
    }
    ++mUsed;
    heldBack = takeLocked();
    return true;
  }
  // The lines held back so far (and forgets them).
  counts takeHeldBack() {
    std::lock_guard<std::mutex> guard(mLock);
    return takeLocked();
  }
  // Waits until held-back lines have waited kHeldBackCountMs with no line
  // let through to take them, and hands them over; false once stopped.
  bool waitForHeldBack(counts& heldBack) {
    std::unique_lock<std::mutex> guard(mLock);
    while (!mStopping) {
      int64_t wait = -1;
      if (!none(mHeldBack)) {
        wait = mFirstHeldBackMs + kHeldBackCountMs - mClock.steadyMilliseconds();
        if (wait <= 0) {
          heldBack = takeLocked();
          return true;
        }
      }
      uint64_t taken = mTaken;
      bool wasNone = none(mHeldBack);
      mClock.waitFor(guard, mWake, wait,
                     [&] { return mStopping || mTaken != taken || wasNone != none(mHeldBack); });
    }
    return false;
  }
  // Ends waitForHeldBack() (what is held back stays for takeHeldBack()).
  void stop() {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    mWake.notify_all();
  }

  static bool none(const counts& some) {
    for (uint64_t count : some) {
      if (count != 0) return false;
    }
    return true;
  }

 private:
  counts takeLocked() {
    counts taken = mHeldBack;
    if (none(taken)) return taken;
    mHeldBack.fill(0);
    ++mTaken;
    mWake.notify_all();
    return taken;
  }

  iClock& mClock;
  const int mPerSecond;
  std::mutex mLock;
  std::condition_variable mWake;
  int64_t mSecond = -1;
  int mUsed = 0;
  counts mHeldBack{};
  int64_t mFirstHeldBackMs = 0;
  uint64_t mTaken = 0;  // times the counts were handed over
  bool mStopping = false;
};

}  // namespace ssoCustomization
}  // namespace vorn

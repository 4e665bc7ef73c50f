// A clock the test moves by hand. Its calendar follows its steady time, shifted
// by the steps the test makes. A worker waiting on it wakes when its condition
// holds or when the test has advanced the clock past its deadline; `waiting()`
// tells the test that a worker is parked, so it can advance without a sleep.
#pragma once

#include <atomic>
#include <chrono>

#include "iClock.h"

namespace vorn::testSupport {

class testClock final : public iClock {
 public:
  explicit testClock(int64_t steadyStart = 5000000, int64_t wallStart = 1800000000)
      : mSteadyStart(steadyStart), mWallStart(wallStart), mSteady(steadyStart) {}

  int64_t steadyMilliseconds() override { return mSteady.load(); }
  int64_t wallSeconds() override {
    return mWallStart + mWallSteps.load() + (mSteady.load() - mSteadyStart) / 1000;
  }
  bool waitFor(std::unique_lock<std::mutex>& guard, std::condition_variable& wake,
               int64_t milliseconds, const std::function<bool()>& done) override {
    const int64_t deadline = milliseconds < 0 ? -1 : mSteady.load() + milliseconds;
    ++mWaiting;
    bool held = done();
    // A short real slice keeps the wait lossless: an advance needs no hold of
    // the waiter's mutex to be seen.
    while (!held && (deadline < 0 || mSteady.load() < deadline)) {
      wake.wait_for(guard, std::chrono::milliseconds(1));
      held = done();
    }
    --mWaiting;
    return held;
  }

  void advanceMs(int64_t milliseconds) { mSteady += milliseconds; }
  // Sets the calendar forward or back without moving the steady clock.
  void stepWall(int64_t seconds) { mWallSteps += seconds; }
  // Workers now inside waitFor().
  int waiting() const { return mWaiting.load(); }

 private:
  const int64_t mSteadyStart;
  const int64_t mWallStart;
  std::atomic<int64_t> mSteady;
  std::atomic<int64_t> mWallSteps{0};
  std::atomic<int> mWaiting{0};
};

}  // namespace vorn::testSupport

/*
 * Implements iClock on the system's clocks, with one shared instance handed out by systemClock.
 */
#include <chrono>
#include <ctime>

#include "iClock.h"

namespace vorn {

namespace {

class tSystemClock final : public iClock {
 public:
  int64_t steadyMilliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t wallSeconds() override { return static_cast<int64_t>(time(nullptr)); }
  bool waitFor(std::unique_lock<std::mutex>& guard, std::condition_variable& wake,
               int64_t milliseconds, const std::function<bool()>& done) override {
    // A negative time waits without limit, so the answer can only be true.
    if (milliseconds < 0) {
      wake.wait(guard, done);
      return true;
    }
    // False only when the time ran out with done still false; waking without cause does not end
    // the wait.
    return wake.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
  }
};

}  // namespace

iClock& systemClock() {
  static tSystemClock clock;
  return clock;
}

}  // namespace vorn

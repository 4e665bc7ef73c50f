// Time as the workers see it: a steady clock for pauses and time limits, the
// calendar for what outlives the process, and the waits measured on that same
// steady clock. Tests lend their own clock, so a pause passes when the test
// advances it rather than when the machine gets round to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vorn {

class iClock {
 public:
  virtual ~iClock() = default;
  // Milliseconds of a clock that never goes back; only differences mean anything.
  virtual int64_t steadyMilliseconds() = 0;
  // Seconds since 1970 (UTC).
  virtual int64_t wallSeconds() = 0;
  // Waits on `wake` with `guard` held until `done()` holds or `milliseconds`
  // of this clock have passed; a negative time waits for `done()` alone.
  // Returns `done()`. Whoever makes `done()` true notifies `wake` under the
  // same mutex, as with any condition variable.
  virtual bool waitFor(std::unique_lock<std::mutex>& guard, std::condition_variable& wake,
                       int64_t milliseconds, const std::function<bool()>& done) = 0;
};

// The process's real clock.
iClock& systemClock();

}  // namespace vorn

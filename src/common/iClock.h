// Time as the workers see it: a steady clock for pauses and time limits, and
// the calendar for what outlives the process. Tests lend their own clock.
#pragma once

#include <cstdint>

namespace vorn {

class iClock {
 public:
  virtual ~iClock() = default;
  // Milliseconds of a clock that never goes back; only differences mean anything.
  virtual int64_t steadyMilliseconds() = 0;
  // Seconds since 1970 (UTC).
  virtual int64_t wallSeconds() = 0;
};

// The process's real clock.
iClock& systemClock();

}  // namespace vorn

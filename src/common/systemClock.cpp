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
};

}  // namespace

iClock& systemClock() {
  static tSystemClock clock;
  return clock;
}

}  // namespace vorn

#include "retryJitter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <random>

namespace vorn {
namespace ssoCustomization {

randomSource systemRandomSource() {
  struct seeded {
    std::mutex lock;
    std::mt19937_64 engine;
  };
  auto state = std::make_shared<seeded>();
  // The clock too, in case a platform's random device is not random (or not there).
  unsigned fromDevice[2] = {0, 0};
  try {
    std::random_device device;
    fromDevice[0] = device();
    fromDevice[1] = device();
  } catch (const std::exception&) {
  }
  std::seed_seq seed{
      fromDevice[0], fromDevice[1],
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  state->engine.seed(seed);
  return [state](int64_t upTo) {
    std::lock_guard<std::mutex> hold(state->lock);
    return std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(upTo, 0))(state->engine);
  };
}

int64_t fullJitterMs(int64_t backoffMs, const randomSource& random) {
  if (backoffMs <= 0) return 0;
  return std::clamp<int64_t>(random(backoffMs), 0, backoffMs);
}

}  // namespace ssoCustomization
}  // namespace vorn

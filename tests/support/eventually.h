// Waiting in tests for something that happens on another thread or in
// another process: checked every 10 ms (or every given interval) until it
// holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace vorn {
namespace testSupport {

// How long a test waits for what another thread or process is to do. Generous,
// since a wait ends as soon as its condition holds: parallel tests, sanitizers
// and a busy machine make every step slower, and only a failing test waits it
// out. (A window in which something must NOT happen stays short.)
constexpr std::chrono::seconds kPatience{30};

// True as soon as holds() is; false once limit has passed without it.
template <typename predicate>
bool eventually(predicate holds, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace testSupport
}  // namespace vorn

// Waiting in tests for something that happens on another thread or in
// another process: checked every 10 ms (or every given interval) until it
// holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace vorn {
namespace testSupport {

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

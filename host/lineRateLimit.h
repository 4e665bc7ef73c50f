// Lines that an outside party can cause (refused connections, time-outs,
// library complaints) are rate-limited so that nobody can fill the log.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace vorn {
namespace host {

class lineRateLimit {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // now: the time source (the steady clock unless a test gives its own).
  explicit lineRateLimit(int linesPerSecond, clock now = std::chrono::steady_clock::now)
      : mLinesPerSecond(linesPerSecond), mNow(std::move(now)) {}

  // True when a line may be written now; suppressed then holds how many were
  // refused since the last line that was allowed (for a summary).
  bool allow(long& suppressed) {
    std::lock_guard<std::mutex> guard(mLock);
    auto now = mNow();
    if (now - mWindowStart >= std::chrono::seconds(1)) {
      mWindowStart = now;
      mInWindow = 0;
    }
    if (mInWindow >= mLinesPerSecond) {
      ++mSuppressed;
      return false;
    }
    ++mInWindow;
    suppressed = mSuppressed;
    mSuppressed = 0;
    return true;
  }

 private:
  std::mutex mLock;
  int mLinesPerSecond;
  clock mNow;
  std::chrono::steady_clock::time_point mWindowStart{};
  int mInWindow = 0;
  long mSuppressed = 0;
};

}  // namespace host
}  // namespace vorn

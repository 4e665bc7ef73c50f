/*
 * Runs one delayed check on its own thread, which the destructor cuts short or waits for.
 */
#include "pluginLoginWatch.h"

namespace vorn {
namespace host {

pluginLoginWatch::pluginLoginWatch(std::chrono::milliseconds delay,
                                   std::function<std::string()> looksWrong,
                                   std::function<void(const std::string&)> report) {
  mThread =
      std::thread([this, delay, looksWrong = std::move(looksWrong), report = std::move(report)] {
        std::unique_lock<std::mutex> guard(mLock);
        // True once mStopping is set, even if that happened before the wait began; false means the
        // delay ran out.
        if (mStop.wait_for(guard, delay, [this] { return mStopping; })) return;
        guard.unlock();
        std::string finding = looksWrong();
        if (!finding.empty()) report(finding);
      });
}

pluginLoginWatch::~pluginLoginWatch() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
  }
  mStop.notify_all();
  // A check already running is waited for, so whatever the callbacks use must live until here.
  mThread.join();
}

}  // namespace host
}  // namespace vorn

#include "pauseWaiter.h"

namespace vorn {
namespace ssoCustomization {

void tPauseWaiter::wait(unsigned milliseconds, bool& news) {
  std::unique_lock<std::mutex> guard(mMutex);
  mClock.waitFor(guard, mWake, milliseconds, [&] { return !mRunning.load() || news; });
  // Consumed even after a timeout; news set before the wait ends it at once.
  news = false;
}

void tPauseWaiter::pause(unsigned milliseconds) { wait(milliseconds, mNoNews); }

void tPauseWaiter::waitForEndpoint(unsigned milliseconds) {
  std::unique_lock<std::mutex> guard(mMutex);
  ++mEndpointWaiters;
  mClock.waitFor(guard, mWake, milliseconds, [&] { return !mRunning.load() || mEndpointAdded; });
  --mEndpointWaiters;
  mEndpointAdded = false;
}

void tPauseWaiter::waitForUploadOrder(unsigned milliseconds) { wait(milliseconds, mUploadQueued); }

void tPauseWaiter::endpointAdded() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mEndpointAdded = true;
    // Only the monitor's wait for a first endpoint ends at this news: with
    // no one in it, the other waits are left asleep.
    if (mEndpointWaiters == 0) return;
  }
  mWake.notify_all();
}

void tPauseWaiter::uploadQueued() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mUploadQueued = true;
  }
  mWake.notify_all();
}

void tPauseWaiter::stop() {
  {
    // Though atomic, it changes under the mutex: a waiter between its test and its sleep would
    // miss the notify.
    std::lock_guard<std::mutex> guard(mMutex);
    mRunning = false;
  }
  mWake.notify_all();
}

}  // namespace ssoCustomization
}  // namespace vorn

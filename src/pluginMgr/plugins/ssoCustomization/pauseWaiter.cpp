/*
 * Timed waits share one mutex and condition variable, differing only in the flag that, besides
 * release, ends them early.
 */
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

void tPauseWaiter::waitForEndpoint(unsigned milliseconds) { wait(milliseconds, mEndpointAdded); }

void tPauseWaiter::waitForUploadOrder(unsigned milliseconds) { wait(milliseconds, mUploadQueued); }

void tPauseWaiter::endpointAdded() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mEndpointAdded = true;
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

// The workers' pauses, on the plug-in's clock: each ends early once the
// plug-in is being released, and the idle waits also when their news comes
// (a first endpoint for the monitor, an order for the upload thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "iClock.h"

namespace vorn {
namespace ssoCustomization {

class tPauseWaiter {
 public:
  // running is the plug-in's flag: the waits end once it is cleared through stop().
  tPauseWaiter(iClock& clock, std::atomic<bool>& running) : mClock(clock), mRunning(running) {}
  tPauseWaiter(const tPauseWaiter&) = delete;
  tPauseWaiter& operator=(const tPauseWaiter&) = delete;

  // Waits up to the given time; ends early on release.
  void pause(unsigned milliseconds);
  // The monitor's wait while no endpoint is configured: ends early when one is, or on release.
  void waitForEndpoint(unsigned milliseconds);
  // The upload thread's idle wait: ends early when an order is queued or on release.
  void waitForUploadOrder(unsigned milliseconds);
  void endpointAdded();
  void uploadQueued();
  // Clears the running flag and ends every wait.
  void stop();

 private:
  void wait(unsigned milliseconds, bool& news);

  iClock& mClock;
  std::atomic<bool>& mRunning;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mUploadQueued = false;   // under mMutex
  bool mEndpointAdded = false;  // under mMutex
  int mEndpointWaiters = 0;     // in waitForEndpoint, under mMutex
  bool mNoNews = false;         // never set: what a plain pause waits for besides release
};

}  // namespace ssoCustomization
}  // namespace vorn

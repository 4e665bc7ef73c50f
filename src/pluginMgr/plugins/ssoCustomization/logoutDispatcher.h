// The logout posts of key removals, run side by side on a small pool of
// worker threads so that no endpoint and no removal waits for another.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tThread.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

class ssoCustomization;

// One endpoint to be told of one removed key.
struct logoutJob {
  std::string appName;
  std::string devNumber;
  postUrlInfo endpoint;
};

// At most this many posts are in flight at once.
constexpr size_t kMaxLogoutWorkers = 32;
// At most this many removals wait for or run their posts; a removal over it is refused.
constexpr size_t kMaxPendingRemovals = 1024;

class tLogoutDispatcher {
 public:
  explicit tLogoutDispatcher(ssoCustomization* plugin);
  ~tLogoutDispatcher();
  tLogoutDispatcher(const tLogoutDispatcher&) = delete;
  tLogoutDispatcher& operator=(const tLogoutDispatcher&) = delete;

  // Queues the posts of one removal, started in the given order; false (and
  // nothing queued) when kMaxPendingRemovals removals are pending or the
  // dispatcher has stopped.
  bool submit(std::vector<logoutJob> jobs);
  // Takes no more work and waits for the workers; the plug-in aborts the
  // transfers in flight first. Posts not yet started are handed to the retry
  // list when retries are on, else logged as not posted.
  void stop();

 private:
  struct queuedJob {
    logoutJob job;
    std::shared_ptr<size_t> removalJobsLeft;  // shared by the jobs of one removal
  };
  static unsigned __stdcall workerMain(void* thread);
  void work();
  void finish(const queuedJob& done);

  ssoCustomization* mPlugin;
  std::mutex mLock;
  std::condition_variable mWake;
  std::deque<queuedJob> mQueue;
  size_t mPendingRemovals = 0;
  size_t mIdleWorkers = 0;
  bool mStopping = false;
  std::vector<std::unique_ptr<tThread>> mWorkers;
};

}  // namespace ssoCustomization
}  // namespace vorn

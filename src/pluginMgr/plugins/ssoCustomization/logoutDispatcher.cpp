#include "logoutDispatcher.h"

#include "pluginLog.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

tLogoutDispatcher::tLogoutDispatcher(ssoCustomization* plugin) : mPlugin(plugin) {}

tLogoutDispatcher::~tLogoutDispatcher() { stop(); }

bool tLogoutDispatcher::submit(std::vector<logoutJob> jobs) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mStopping || mPendingRemovals >= kMaxPendingRemovals) return false;
  if (jobs.empty()) return true;
  auto left = std::make_shared<size_t>(jobs.size());
  ++mPendingRemovals;
  for (logoutJob& job : jobs) mQueue.push_back(queuedJob{std::move(job), left});
  // One worker per job in flight, up to the limit; idle ones are reused.
  size_t wanted = std::min(kMaxLogoutWorkers, mWorkers.size() - mIdleWorkers + mQueue.size());
  while (mWorkers.size() < wanted) {
    mWorkers.push_back(std::make_unique<tThread>(tThreadParam{"ssoLogoutPost", this}));
    mWorkers.back()->start(workerMain);
  }
  mWake.notify_all();
  return true;
}

void tLogoutDispatcher::stop() {
  std::deque<queuedJob> unstarted;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return;
    mStopping = true;
    unstarted.swap(mQueue);
    mWake.notify_all();
  }
  for (auto& worker : mWorkers) worker->join();
  for (const queuedJob& queued : unstarted) mPlugin->logoutNotPosted(queued.job);
}

unsigned __stdcall tLogoutDispatcher::workerMain(void* thread) {
  static_cast<tLogoutDispatcher*>(static_cast<tThread*>(thread)->param())->work();
  return 0;
}

void tLogoutDispatcher::work() {
  std::unique_lock<std::mutex> guard(mLock);
  while (true) {
    ++mIdleWorkers;
    mWake.wait(guard, [this] { return mStopping || !mQueue.empty(); });
    --mIdleWorkers;
    if (mStopping) return;
    queuedJob next = std::move(mQueue.front());
    mQueue.pop_front();
    guard.unlock();
    mPlugin->postLogout(next.job);
    guard.lock();
    finish(next);
  }
}

void tLogoutDispatcher::finish(const queuedJob& done) {
  if (--*done.removalJobsLeft == 0) --mPendingRemovals;
}

}  // namespace ssoCustomization
}  // namespace vorn

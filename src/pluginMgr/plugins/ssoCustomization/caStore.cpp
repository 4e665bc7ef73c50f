#include "caStore.h"

#include "logText.h"
#include "pluginLog.h"

namespace vorn {
namespace ssoCustomization {

tCaStore::tCaStore(iLogger* logger, std::function<void()> loaded)
    : mLogger(logger), mLoaded(std::move(loaded)) {}

tCaStore::~tCaStore() { stop(); }

uint64_t tCaStore::check(const std::string& path) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return mWanted;
    if (!mThread) {
      mThread = std::make_unique<tThread>(tThreadParam{"ssoCaStore", this});
      mThread->start(threadMain);
    }
    mWantedPath = path;
    number = ++mWanted;
  }
  mWake.notify_one();
  return number;
}

bool tCaStore::checked(uint64_t number) {
  std::lock_guard<std::mutex> guard(mLock);
  return mDone >= number;
}

bool tCaStore::loadedFor(const std::string& path) {
  std::lock_guard<std::mutex> guard(mLock);
  return mHaveResult && mPath == path;
}

std::shared_ptr<const loadedTrust> tCaStore::trusted() {
  std::lock_guard<std::mutex> guard(mLock);
  return mTrust;
}

std::shared_ptr<const loadedTrust> tCaStore::acquire(const std::string& path) {
  std::lock_guard<std::mutex> checking(mCheckLock);
  refreshLocked(path);
  return trusted();
}

uint64_t tCaStore::loads() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLoads;
}

void tCaStore::stop() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
  }
  mWake.notify_one();
  // Joined without mLock, which the worker needs in order to see mStopping and leave.
  if (mThread) {
    mThread->join();
    mThread.reset();
  }
}

unsigned __stdcall tCaStore::threadMain(void* thread) {
  static_cast<tCaStore*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tCaStore::run() {
  while (true) {
    std::string path;
    uint64_t number = 0;
    {
      std::unique_lock<std::mutex> guard(mLock);
      mWake.wait(guard, [this] { return mStopping || mWanted > mDone; });
      if (mStopping) return;
      path = mWantedPath;
      // Requests made during a load merge: after checks 2, 3 and 4, only the path of 4 is read and
      // mDone becomes 4.
      number = mWanted;
    }
    {
      std::lock_guard<std::mutex> checking(mCheckLock);
      refreshLocked(path);
    }
    {
      std::lock_guard<std::mutex> guard(mLock);
      mDone = number;
    }
    // Called with no lock held and after mDone is set, so the callback may query the store and
    // finds its check done.
    if (mLoaded) mLoaded();
  }
}

void tCaStore::refreshLocked(const std::string& path) {
  fileStamp stamp = path.empty() ? fileStamp() : stampOfFile(path);
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mHaveResult && mPath == path && mStamp == stamp) return;
  }
  std::string reason;
  std::shared_ptr<const loadedTrust> trust = loadTrust(path, reason);
  if (trust != nullptr) {
    SSO_INFO(mLogger, "CA bundle %s loaded",
             path.empty() ? "(the system's)" : outsideText(path).c_str());
  } else if (path.empty()) {
    // The system's store: named by where it is read from, with the two ways to mend it.
    SSO_ERROR(mLogger,
              "CA bundle %s (the system's, no caBundle set) cannot be used (%s): HTTPS posts and "
              "uploads fail until it is; install ca-certificates or set caBundle in settings.json",
              outsideText(systemTrustStore()).c_str(), outsideText(reason).c_str());
  } else {
    SSO_ERROR(mLogger, "CA bundle %s cannot be used (%s): HTTPS posts and uploads fail until it is",
              outsideText(path).c_str(), outsideText(reason).c_str());
  }
  std::lock_guard<std::mutex> guard(mLock);
  mStamp = stamp;
  mPath = path;
  mTrust = std::move(trust);
  mHaveResult = true;
  ++mLoads;
}

}  // namespace ssoCustomization
}  // namespace vorn

// The CA bundle the HTTPS transfers trust, loaded once per change of the file:
// a thread of its own reads it (so the transfer engine never waits on the
// bundle's file), and it is read again only when its stamp (size, time,
// identity) or the configured path differ from those it was loaded from.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fileStatus.h"
#include "iHost.h"
#include "platform/tlsTrust.h"
#include "tThread.h"

namespace vorn {
namespace ssoCustomization {

class tCaStore {
 public:
  // loaded is called (on the store's thread) after every check asked for.
  tCaStore(iLogger* logger, std::function<void()> loaded = nullptr);
  ~tCaStore();
  tCaStore(const tCaStore&) = delete;
  tCaStore& operator=(const tCaStore&) = delete;

  // Asks for the bundle at path (empty: the system's) to be checked, without
  // touching the file on the calling thread. The number of the check.
  uint64_t check(const std::string& path);
  // True once the check of that number (or a later one) is done.
  bool checked(uint64_t number);
  // Whether what the last check left is for path: a store, or none when the
  // bundle was unusable (trusted() null).
  bool loadedFor(const std::string& path);
  // What the last check left (null: the bundle is unusable).
  std::shared_ptr<const loadedTrust> trusted();
  // Checks (and loads, when changed) on the calling thread and returns the
  // result: for threads that may wait on the disk (the upload's).
  std::shared_ptr<const loadedTrust> acquire(const std::string& path);
  // How many times a bundle was read (for tests and the bench).
  uint64_t loads();
  void stop();

 private:
  static unsigned __stdcall threadMain(void* thread);
  void run();
  // Under mCheckLock: the stamp check and, when changed, the load.
  void refreshLocked(const std::string& path);

  iLogger* mLogger;
  std::function<void()> mLoaded;

  std::mutex mLock;  // what the engine reads
  std::condition_variable mWake;
  std::string mWantedPath;
  uint64_t mWanted = 0;
  uint64_t mDone = 0;
  bool mStopping = false;
  bool mHaveResult = false;
  std::string mPath;  // of the result
  std::shared_ptr<const loadedTrust> mTrust;
  uint64_t mLoads = 0;

  std::mutex mCheckLock;  // one check at a time (the store's thread or acquire)
  fileStamp mStamp;

  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn

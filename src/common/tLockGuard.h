#pragma once

#include "platform/win32.h"
#include "tLocker.h"

namespace vorn {

// Scoped guard that gives back every lock it took, also when an exception
// leaves its scope.
class tLockGuard {
 public:
  tLockGuard(tLocker* locker, bool lockNow);
  ~tLockGuard();
  void lock();
  void unlock();

  tLockGuard(const tLockGuard&) = delete;
  tLockGuard& operator=(const tLockGuard&) = delete;

 private:
  volatile LONG mCount;
  tLocker* mLocker;
};

}  // namespace vorn

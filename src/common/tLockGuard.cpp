/*
 * Counts the locks taken through the guard, so that the destructor releases exactly those still
 * held.
 */
#include "tLockGuard.h"

namespace vorn {

tLockGuard::tLockGuard(tLocker* locker, bool lockNow) : mCount(0), mLocker(locker) {
  if (lockNow) lock();
}

tLockGuard::~tLockGuard() {
  while (mCount > 0) unlock();
}

void tLockGuard::lock() {
  InterlockedIncrement(&mCount);
  mLocker->lock();
}

void tLockGuard::unlock() {
  InterlockedDecrement(&mCount);
  mLocker->unlock();
}

}  // namespace vorn

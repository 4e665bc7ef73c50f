/*
 * Forwards to a critical section that lives exactly as long as the object.
 */
#include "tLocker.h"

namespace vorn {

tLocker::tLocker() { InitializeCriticalSection(&mSection); }

tLocker::~tLocker() { DeleteCriticalSection(&mSection); }

void tLocker::lock() { EnterCriticalSection(&mSection); }

void tLocker::unlock() { LeaveCriticalSection(&mSection); }

}  // namespace vorn

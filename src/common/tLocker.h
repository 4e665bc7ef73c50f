#pragma once

#include "platform/win32.h"

namespace vorn {

// One re-entrant critical section: the owning thread may lock again and must
// unlock as often.
class tLocker {
 public:
  tLocker();
  virtual ~tLocker();
  virtual void lock();
  virtual void unlock();

  tLocker(const tLocker&) = delete;
  tLocker& operator=(const tLocker&) = delete;

 private:
  CRITICAL_SECTION mSection;
};

}  // namespace vorn

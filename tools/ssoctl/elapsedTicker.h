#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace vorn {
namespace ssoctl {

// Shows the seconds waited so far on a terminal, once a second, while it
// lives; prints nothing when standard error goes to a file or a pipe.
class elapsedTicker {
 public:
  explicit elapsedTicker(std::ostream& err);
  ~elapsedTicker();

  elapsedTicker(const elapsedTicker&) = delete;
  elapsedTicker& operator=(const elapsedTicker&) = delete;

 private:
  std::ostream& mErr;
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mDone = false;
  std::thread mThread;
};

}  // namespace ssoctl
}  // namespace vorn

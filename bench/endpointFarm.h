// Loopback SSO endpoints for the benchmarks on one epoll thread (as a server
// users run would answer: at once, connections kept alive), that note when
// each logout form arrived; and ports that take connections and never answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "benchSupport.h"

namespace vorn {
namespace bench {

// How the endpoints are served: each on a port of its own, or all on one port
// (one path each).
enum class farmServers { portEach, onePort };

class endpointFarm {
 public:
  explicit endpointFarm(int count, farmServers servers = farmServers::portEach);
  ~endpointFarm();
  const std::vector<std::string>& urls() const { return mUrls; }
  // Seconds from start to the arrival of the count-th form carrying key
  // (keyNumber=key), or -1 when they did not all arrive within a minute.
  double waitFor(const std::string& key, int count, Clock::time_point start);
  // The arrival of the count-th form carrying key; false (with a line) when
  // they did not all arrive within a minute.
  bool arrival(const std::string& key, int count, Clock::time_point& at);
  // The logout forms received so far, of any key.
  long forms();
  // Waits until forms() is at least count or until deadline; forms() then.
  long waitForForms(long count, Clock::time_point deadline);

 private:
  void serve();
  void readFrom(int fd);

  int mEpoll = -1;
  int mWake = -1;
  std::vector<int> mListeners;
  std::unordered_map<int, std::string> mPending;  // a connection's bytes not yet answered
  std::atomic<bool> mStopping{false};
  std::thread mThread;
  std::vector<std::string> mUrls;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::map<std::string, std::pair<int, Clock::time_point>> mArrivals;  // key -> (count, last)
  long mForms = 0;                                                     // under mLock
};

// A TCP port that takes connections (the kernel completes them) but never answers.
struct hungListener {
  hungListener();
  ~hungListener();
  int fd;
  std::string url;
};

}  // namespace bench
}  // namespace vorn

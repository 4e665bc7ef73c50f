// Loopback SSO endpoints for the benchmarks, each a server of its own, that
// note when each logout form arrived; and ports that take connections and
// never answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchSupport.h"

namespace httplib {
class Server;
}

namespace vorn {
namespace bench {

class endpointFarm {
 public:
  explicit endpointFarm(int count);
  ~endpointFarm();
  const std::vector<std::string>& urls() const { return mUrls; }
  // Seconds from start to the arrival of the count-th form carrying key
  // (keyNumber=key), or -1 when they did not all arrive within a minute.
  double waitFor(const std::string& key, int count, Clock::time_point start);

 private:
  std::vector<std::unique_ptr<httplib::Server>> mServers;
  std::vector<std::thread> mThreads;
  std::vector<std::string> mUrls;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::map<std::string, std::pair<int, Clock::time_point>> mArrivals;  // key -> (count, last)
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

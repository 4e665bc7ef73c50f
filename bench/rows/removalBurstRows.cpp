#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// Removals 0.3 s apart while the first endpoints hang at the default 30 s
// limit: the slowest removal to its last good post. curl -Z gets one process
// per removal, started as the removals are.
void benchRemovalBurst(const logoutSizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  mixedEndpoints endpoints(size.burstHung, size.burstGood);
  const std::vector<std::string>& urls = endpoints.urls;
  endpointFarm& farm = endpoints.good;
  runningHost plugin(root, urls, nlohmann::json::object());
  std::vector<double> ours, curlZ;
  for (int run = 0; run < size.runs; ++run) {
    std::vector<std::pair<std::string, Clock::time_point>> removals;
    for (int r = 0; r < size.burstRemovals; ++r) {
      removals.emplace_back(key("B", run * 100 + r), Clock::now());
      plugin.remove(removals.back().first);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    double slowest = 0;
    for (auto& removal : removals)
      slowest = std::max(slowest, farm.waitFor(removal.first, size.burstGood, removal.second));
    ours.push_back(slowest);
    std::vector<std::pair<pid_t, std::pair<std::string, Clock::time_point>>> children;
    for (int r = 0; r < size.burstRemovals; ++r) {
      std::string theirs = key("Y", run * 100 + r);
      Clock::time_point at = Clock::now();
      children.push_back({startChild(curlParallel(urls, theirs, 30)), {theirs, at}});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    slowest = 0;
    for (auto& child : children) {
      slowest =
          std::max(slowest, farm.waitFor(child.second.first, size.burstGood, child.second.second));
      stopChild(child.first);  // its hung transfers would hold it for 30 s
    }
    curlZ.push_back(slowest);
  }
  char row[512];
  snprintf(row, sizeof row,
           "| %d removals 0.3 s apart, %d of %d endpoints hung (default limit): slowest removal to "
           "its last good post | plug-in %.1f ms | curl -Z --parallel-max 32 per removal %.1f ms | "
           "%.2fx curl -Z | ≤ 1 s: %s |",
           size.burstRemovals, size.burstHung, size.burstHung + size.burstGood, median(ours) * 1000,
           median(curlZ) * 1000, median(ours) / median(curlZ), verdict(median(ours) <= 1.0));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn

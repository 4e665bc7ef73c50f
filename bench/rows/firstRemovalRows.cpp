#include <chrono>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// The first removal a freshly started host reports, against a later one and curl -Z.
void benchFirstRemoval(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.firstRemovalEndpoints;
  endpointFarm farm(count);
  std::vector<double> first, later, curlZ;
  for (int run = 0; run < size.runs; ++run) {
    tempDataRoot root;
    runningHost plugin(root, farm.urls(), nlohmann::json::object());
    std::string one = key("A", run), two = key("R", run), theirs = key("Q", run);
    auto start = Clock::now();
    plugin.remove(one);
    first.push_back(farm.waitFor(one, count, start));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    plugin.remove(two);
    later.push_back(farm.waitFor(two, count, start));
    start = Clock::now();
    runChild(curlParallel(farm.urls(), theirs, 30));
    curlZ.push_back(farm.waitFor(theirs, count, start));
  }
  double ratio = median(first) / median(curlZ);
  char row[512];
  snprintf(
      row, sizeof row,
      "| first removal after start, %d endpoints: last post | plug-in %.1f ms (a later removal "
      "%.1f ms) | curl -Z --parallel-max 32 %.1f ms | %.2fx curl -Z | ≤ 1.2x curl -Z: %s |",
      count, median(first) * 1000, median(later) * 1000, median(curlZ) * 1000, ratio,
      verdict(ratio <= 1.2));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn

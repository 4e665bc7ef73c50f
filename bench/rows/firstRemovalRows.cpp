#include <chrono>
#include <cstdio>
#include <thread>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// The first removal a freshly started host reports, against a libcurl multi
// floor started afresh (cold against cold); a later removal is shown beside it.
void benchFirstRemoval(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.firstRemovalEndpoints;
  endpointFarm farm(count);
  std::vector<double> first, later, coldFloor;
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
    waitForHostLines(root, postedLine(two), count);
    start = Clock::now();
    multiFloor floor(engineCaps(farm.urls().size()));
    floor.postAll(farm.urls(), form(theirs), 30);
    coldFloor.push_back(farm.waitFor(theirs, count, start));
  }
  char laterText[64];
  snprintf(laterText, sizeof laterText, " (a later removal %.1f ms)", median(later) * 1000);
  table.push_back(ratioRow(
      "first removal after start, " + std::to_string(count) + " endpoints: last post" + laterText,
      first, "cold libcurl multi floor, same caps", coldFloor, 1.5));
}

}  // namespace bench
}  // namespace vorn

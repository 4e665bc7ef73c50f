// Removal to the last post, against a shell loop of curl over the endpoints.
#include <cstdio>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchFanout(const logoutSizes& size, std::vector<std::string>& table) {
  for (int count : size.fanout) {
    tempDataRoot root;
    endpointFarm farm(count);
    runningHost plugin(root, farm.urls(), nlohmann::json::object());
    std::vector<double> ours, loop;
    for (int run = 0; run < size.runs; ++run) {
      std::string mine = key("F", run), theirs = key("L", run);
      auto start = Clock::now();
      plugin.remove(mine);
      ours.push_back(farm.waitFor(mine, count, start));
      std::string script = "for u in";
      for (const std::string& url : farm.urls()) script += " " + url;
      script += "; do curl -s -o /dev/null -H '" + std::string(kFormHeader) + "' -d '" +
                form(theirs) + "' \"$u\"; done";
      start = Clock::now();
      runChild({"bash", "-c", script});
      loop.push_back(farm.waitFor(theirs, count, start));
    }
    char row[512];
    double ratio = median(loop) / median(ours);
    snprintf(row, sizeof row,
             "| logout fan-out, %d endpoints | plug-in %.1f ms | shell loop of curl (process "
             "start-ups included) %.1f ms | %.1fx faster than the loop | ≥ 5x: %s |",
             count, median(ours) * 1000, median(loop) * 1000, ratio, verdict(ratio >= 5));
    table.push_back(row);
  }
}

}  // namespace bench
}  // namespace vorn

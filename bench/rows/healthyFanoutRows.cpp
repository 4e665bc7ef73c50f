// Removal to the last post at healthy endpoints, against curl -Z and the floor.
#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table) {
  threeWays times = timeFanout(0, size.endpoints, 30, size.runs);
  table.push_back(threeWayRow(
      "logout fan-out, " + std::to_string(size.endpoints) + " healthy endpoints: last post",
      times.ours, times.curlZ, times.floors, "≤ 1.2x curl -Z",
      median(times.ours) <= 1.2 * median(times.curlZ)));
}

}  // namespace bench
}  // namespace vorn

// Removal to the last post at healthy endpoints, against the warm floor.
#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table) {
  twoWays times = timeFanout(0, size.endpoints, 30, size.runs);
  table.push_back(ratioRow(
      "logout fan-out, " + std::to_string(size.endpoints) + " healthy endpoints: last post",
      times.ours, "warm libcurl multi floor, same caps", times.floors, 1.2));
}

}  // namespace bench
}  // namespace vorn

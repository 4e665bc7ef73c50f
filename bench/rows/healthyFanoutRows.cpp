// Removal to the last post at healthy endpoints, against the warm floor.
#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table) {
  twoWays times = timeFanout(0, size.endpoints, 30, size.runs);
  table.push_back(fanoutRow(
      "logout fan-out, " + std::to_string(size.endpoints) + " healthy endpoints: last post", times,
      "warm libcurl multi floor, same caps", 1.2));
}

}  // namespace bench
}  // namespace vorn

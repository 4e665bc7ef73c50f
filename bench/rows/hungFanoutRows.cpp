// Removal to the last good post while the first endpoints hang.
#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchHungFanout(const logoutSizes& size, std::vector<std::string>& table) {
  twoWays times = timeFanout(size.hungOf, size.endpoints - size.hungOf, 2, size.runs);
  table.push_back(fanoutRow("logout fan-out, " + std::to_string(size.endpoints) +
                                " endpoints, the first " + std::to_string(size.hungOf) +
                                " hung (limit 2 s): last good post",
                            times, "warm libcurl multi floor, same caps", 1.2));
}

}  // namespace bench
}  // namespace vorn

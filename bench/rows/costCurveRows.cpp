// What each endpoint costs a removal as their number grows, each endpoint a
// server of its own, against the warm floor with a connection kept for each.
#include <cstdio>

#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchCostCurve(const logoutSizes& size, std::vector<std::string>& table) {
  for (size_t i = 0; i < size.curve.size(); ++i) {
    int count = size.curve[i];
    twoWays times = timeFanout(0, count, 30, size.runs);
    char measure[256];
    snprintf(measure, sizeof measure,
             "logout cost curve, %d endpoints, one server each: last post (%.1f µs an endpoint, "
             "the floor %.1f µs)",
             count, median(times.ours) * 1e6 / count, median(times.floors) * 1e6 / count);
    // The curve's largest point is judged; the others show its shape.
    bool judged = i + 1 == size.curve.size();
    table.push_back(
        fanoutRow(measure, times, "warm libcurl multi floor, same caps", judged ? 1.2 : 0));
  }
}

}  // namespace bench
}  // namespace vorn

// Removal to the last post at many endpoints, each a server of its own, and
// at many endpoints of one server, against a warm libcurl multi floor with the
// engine's caps (256 at once, 32 to a server) and a connection for every endpoint.
#include "logoutSupport.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

void benchFanout(const logoutSizes& size, std::vector<std::string>& table) {
  for (int count : size.fanout) {
    twoWays times = timeFanout(0, count, 30, size.runs);
    table.push_back(fanoutRow(
        "logout fan-out, " + std::to_string(count) + " endpoints, one server each: last post",
        times, "warm libcurl multi floor, same caps", 1.2));
  }
  twoWays times = timeFanout(0, size.oneServer, 30, size.runs, farmServers::onePort);
  table.push_back(fanoutRow(
      "logout fan-out, " + std::to_string(size.oneServer) + " endpoints on one server: last post",
      times, "warm libcurl multi floor, 32 to the server", 1.2));
}

}  // namespace bench
}  // namespace vorn

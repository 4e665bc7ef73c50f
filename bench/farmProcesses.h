// Endpoint farms in child processes of their own, for more endpoints than one
// process may hold descriptors for: at each endpoint a listener and the
// connections the host and the floor keep. The arrivals are stamped in the
// children on the steady clock, which all processes of the machine share.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "endpointFarm.h"
#include "ownedFile.h"

namespace vorn {
namespace bench {

class farmProcesses {
 public:
  farmProcesses(int count, farmServers servers);
  ~farmProcesses();
  farmProcesses(const farmProcesses&) = delete;
  farmProcesses& operator=(const farmProcesses&) = delete;
  const std::vector<std::string>& urls() const { return mUrls; }
  // Seconds from start to the arrival of the form carrying key at the last
  // endpoint, or -1 (a failed run) when they did not all arrive within a minute.
  double waitFor(const std::string& key, Clock::time_point start);

 private:
  struct child {
    pid_t pid;
    ownedFile to, from;
    int endpoints;
  };
  std::vector<child> mChildren;
  std::vector<std::string> mUrls;
};

// The child's side: a farm of count endpoints, its URLs printed one a line and
// then "ready"; each "KEY COUNT" line read is answered with the arrival of the
// count-th form of KEY in steady-clock nanoseconds, or -1. Ends at end of input.
int farmChild(int count, farmServers servers);

}  // namespace bench
}  // namespace vorn

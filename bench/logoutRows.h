// The benchmark rows of key removals to SSO logouts.
#pragma once

#include <string>
#include <vector>

namespace vorn {
namespace bench {

struct logoutSizes {
  int runs;
  std::vector<int> fanout;                  // endpoints, against a shell loop of curl
  int endpoints;                            // healthy fan-out against curl -Z
  int hungOf;                               // of endpoints, the first ones hang (limit 2 s)
  int burstHung, burstGood, burstRemovals;  // removals 0.3 s apart, the default limit
  int httpsEndpoints;                       // behind nginx, with a system-sized CA bundle
  int firstRemovalEndpoints;
};

void benchFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchHungFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchRemovalBurst(const logoutSizes& size, std::vector<std::string>& table);
void benchHttpsFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchFirstRemoval(const logoutSizes& size, std::vector<std::string>& table);

}  // namespace bench
}  // namespace vorn

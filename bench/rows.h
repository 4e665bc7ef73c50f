// The benchmark's rows: each function measures one thing against what a user
// would pick instead and adds its lines to the table (rows/, one file each).
#pragma once

#include <string>
#include <vector>

#include "benchSupport.h"

namespace vorn {
namespace bench {

// The logout rows' sizes.
struct logoutSizes {
  int runs;
  std::vector<int> fanout;                  // endpoints, one server each
  int endpoints;                            // healthy fan-out against curl -Z
  int hungOf;                               // of endpoints, the first ones hang (limit 2 s)
  int burstHung, burstGood, burstRemovals;  // removals sent at once, the default limit
  int httpsEndpoints;                       // behind nginx, with a system-sized CA bundle
  int firstRemovalEndpoints;
  int oneServer;  // endpoints on one server
  // Removals one after another: seconds on each side, in turns, to endpoints
  // (one of them hung for the memory row).
  double streamSeconds;
  int streamTurns, streamEndpoints;
  std::vector<int> curve;  // endpoints, one server each, for the per-endpoint cost
};

// How much each row does: the full run, or the small one of --quick.
struct sizes {
  int archiveMiB, smallMiB, largeMiB, uploadMiB, runs, idleSeconds, idleSessions;
  std::vector<int> endToEndMiB;
  std::vector<int> configured;
  double setUrlSeconds;
  logoutSizes logout;
};

void benchArchive(const sizes& size, std::vector<std::string>& table);
void benchUpload(const sizes& size, std::vector<std::string>& table);
void benchEndToEnd(const sizes& size, std::vector<std::string>& table);
void benchSetUrl(const sizes& size, std::vector<std::string>& table);
void benchSetUrlCalls(const sizes& size, std::vector<std::string>& table);
void benchIdle(const sizes& size, std::vector<std::string>& table);
void benchFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchHungFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchRemovalBurst(const logoutSizes& size, std::vector<std::string>& table);
void benchHttpsFanout(const logoutSizes& size, std::vector<std::string>& table);
void benchFirstRemoval(const logoutSizes& size, std::vector<std::string>& table);
void benchSustained(const logoutSizes& size, std::vector<std::string>& table);
void benchRemovalMemory(const logoutSizes& size, std::vector<std::string>& table);
void benchCostCurve(const logoutSizes& size, std::vector<std::string>& table);

// What the rows run as child processes of this program, to measure them alone.
int archiveChild(const std::vector<std::string>& files);
int zlibChild(const std::vector<std::string>& files);
int uploadChild(const std::string& url, const std::string& file);

}  // namespace bench
}  // namespace vorn

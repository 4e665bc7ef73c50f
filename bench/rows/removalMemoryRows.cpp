// The host's memory through a long stream of removals while one endpoint
// hangs: its posts fill their queue's share, and from then on the host must
// stay flat. The resident size is read from /proc while the removals go.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "processFigures.h"
#include "removalStream.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

constexpr long kWindow = 64;

struct residentSample {
  double at;  // seconds from the stream's start
  long kib;
};

}  // namespace

void benchRemovalMemory(const logoutSizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  mixedEndpoints endpoints(1, size.streamEndpoints - 1);
  int good = size.streamEndpoints - 1;
  runningHost plugin(root, endpoints.urls, nlohmann::json::object());
  pid_t pid = plugin.host->pid();
  long startKiB = residentKiB(pid, "VmRSS:");
  std::vector<residentSample> samples;
  std::atomic<bool> streaming{true};
  auto started = Clock::now();
  std::thread sampler([&] {
    while (streaming) {
      samples.push_back({secondsSince(started), residentKiB(pid, "VmRSS:")});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  streamTurn turn = streamRemovals(plugin, endpoints.good, good, "MH", size.streamSeconds, kWindow);
  streaming = false;
  sampler.join();
  long peak = startKiB, half = startKiB;
  for (const residentSample& sample : samples) {
    peak = std::max(peak, sample.kib);
    if (sample.at <= turn.seconds / 2) half = sample.kib;
  }
  long end = samples.empty() ? startKiB : samples.back().kib;
  double above = (peak - startKiB) / 1024.0, secondHalf = (end - half) / 1024.0;
  char row[768];
  snprintf(row, sizeof row,
           "| host memory, %.0f s of removals, %d endpoints of which one hangs (default limit) | "
           "resident %.1f MiB at start, %.1f MiB at the half, %.1f MiB at the end, peak %.1f "
           "MiB (%ld removals, %ld forms lost at the good ones) | | peak %+.1f MiB above start, "
           "%+.1f MiB over the second half | ≤ 8 MiB above start, flat (≤ 1 MiB) over the "
           "second half, 0 lost: %s |",
           size.streamSeconds, size.streamEndpoints, startKiB / 1024.0, half / 1024.0, end / 1024.0,
           peak / 1024.0, turn.removals, turn.lost, above, secondHalf,
           verdict(above <= 8 && secondHalf <= 1 && turn.lost == 0));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn

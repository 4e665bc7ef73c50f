// What the host costs while nothing happens: CPU and wake-ups, alone and with
// logged-in sessions that say nothing.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "endpointFarm.h"
#include "processFigures.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// CPU time and wake-ups (voluntary context switches) of each of the
// process's threads, in nanoseconds from the scheduler rather than in ticks.
struct cpuUse {
  double seconds = 0;
  long wakeUps = 0;
};

std::map<std::string, cpuUse> cpuOf(pid_t pid) {
  std::map<std::string, cpuUse> threads;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    cpuUse& use = threads[task.path().filename().string()];
    std::string schedstat = readFile(task.path().string() + "/schedstat");
    if (!schedstat.empty()) use.seconds = std::stod(schedstat.substr(0, schedstat.find(' '))) / 1e9;
    std::string status = readFile(task.path().string() + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos)
      use.wakeUps = std::stol(status.substr(at + strlen("\nvoluntary_ctxt_switches:")));
  }
  return threads;
}

// What the threads used between two looks; a thread that ended in between
// counts with nothing, one that started with all it used.
cpuUse cpuBetween(const std::map<std::string, cpuUse>& before,
                  const std::map<std::string, cpuUse>& after) {
  cpuUse used;
  for (const auto& [thread, now] : after) {
    auto then = before.find(thread);
    used.seconds += now.seconds - (then == before.end() ? 0 : then->second.seconds);
    used.wakeUps += now.wakeUps - (then == before.end() ? 0 : then->second.wakeUps);
  }
  return used;
}

}  // namespace

void benchIdle(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  endpointFarm farm(1);
  std::vector<std::string> args = prepareHost(root);
  writeConfiguration(root, farm.urls());
  hostProcess host(root.path(), args);
  waitForPluginLogin(host);
  auto idleFor = [&](double& share, double& wakeUps) {
    auto before = cpuOf(host.pid());
    std::this_thread::sleep_for(std::chrono::seconds(size.idleSeconds));
    cpuUse used = cpuBetween(before, cpuOf(host.pid()));
    share = 100 * used.seconds / size.idleSeconds;
    wakeUps = double(used.wakeUps) / size.idleSeconds;
  };
  double share = 0, wakeUps = 0;
  idleFor(share, wakeUps);
  char row[1024];
  snprintf(row, sizeof row,
           "| idle, %d s, one endpoint, plug-in waiting | %.1f wake-ups/s (the upload thread's 500 "
           "ms poll) | | %.4f%% of one core | < 0.1%%: %s |",
           size.idleSeconds, wakeUps, share, verdict(share < 0.1));
  table.push_back(row);

  // Logged-in clients that then say nothing: what each costs the host, over
  // what the host costs alone.
  long rss = residentKiB(host.pid(), "VmRSS:"), reserved = residentKiB(host.pid(), "VmSize:");
  std::vector<std::unique_ptr<vorn::ssoctl::hostConnection>> idle;
  for (int i = 0; i < size.idleSessions; ++i) {
    idle.push_back(std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host.port(), 60000));
    if (idle.back()->login(sessionCredentials(idle.size())).errCode != 0) ++failedRuns;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double perRss = double(residentKiB(host.pid(), "VmRSS:") - rss) / size.idleSessions;
  double perReserved = double(residentKiB(host.pid(), "VmSize:") - reserved) / size.idleSessions;
  double withSessions = 0, wakeUpsWithSessions = 0;
  idleFor(withSessions, wakeUpsWithSessions);
  double added = withSessions - share;
  snprintf(row, sizeof row,
           "| idle, %d s, %d logged-in sessions | %.1f wake-ups/s, %.4f%% of one core; each "
           "session %.0f KiB resident, %.0f KiB reserved | the host alone: %.1f wake-ups/s, %.4f%% "
           "| %+.4f%% of one core for the sessions | < 0.02%%: %s |",
           size.idleSeconds, size.idleSessions, wakeUpsWithSessions, withSessions, perRss,
           perReserved, wakeUps, share, added, verdict(added < 0.02));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn

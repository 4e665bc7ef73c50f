// What an administrator waits for: an upload order to its status.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "benchLogs.h"
#include "nginxServer.h"
#include "rows.h"
#include "timeUtil.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

std::string datedLogName(int64_t seconds) {
  struct tm day = vorn::localCalendar(seconds);
  char name[32];
  strftime(name, sizeof name, "%Y%m%d_TAVI.log", &day);
  return name;
}

void removeStored(const nginxServer& nginx, const std::string& folder) {
  for (const std::string& name : nginx.storedNames(folder))
    remove(nginx.storedPath(folder + name).c_str());
}

}  // namespace

// What an administrator waits for: ssoctl upload-logs --wait from the order to
// the status, against zip -4 -j plus curl -T of the same files to the same nginx.
void benchEndToEnd(const sizes& size, std::vector<std::string>& table) {
  for (int mib : size.endToEndMiB) {
    tempDataRoot root;
    nginxServer nginx;
    std::vector<std::string> args = prepareHost(root);
    makeLogs(root.logDir(), mib - 1);
    // Yesterday's service log holds the bulk; today's is the host's own.
    std::string yesterday = root.logDir() + datedLogName(vorn::currentTime64() - 86400);
    rename((root.logDir() + "20261222_TAVI.log").c_str(), yesterday.c_str());
    hostProcess host(root.path(), args);
    std::string today = root.logDir() + datedLogName(vorn::currentTime64());
    std::string zipPath = root.path() + "/TAVILOGFILE_1797960000.zip";
    std::vector<double> ours, theirs;
    for (int run = 0; run < size.runs; ++run) {
      auto started = Clock::now();
      commandResult done =
          ssoctlAsAdmin(host.port(), {"upload-logs", "--url", nginx.httpUrl("/logs/ours/"),
                                      "--days", "2", "--terminal", "WS-BENCH", "--wait"});
      ours.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      if (done.status != 0)
        fprintf(stderr, "ssoBench: upload-logs failed: %s%s\n", done.out.c_str(), done.err.c_str());
      removeStored(nginx, "/logs/ours/");
      double zipped =
          runChild({"zip", "-4", "-j", "-q", zipPath, root.logDir() + "skf.log", today, yesterday})
              .seconds;
      double sent = runChild({"curl", "-s", "-f", "-o", "/dev/null", "-T", zipPath,
                              nginx.httpUrl("/logs/theirs/")})
                        .seconds;
      theirs.push_back(zipped + sent);
      remove(zipPath.c_str());
      removeStored(nginx, "/logs/theirs/");
    }
    // Large logs: the archive's threads must show; small ones are the order's fixed costs.
    unsigned cores = std::thread::hardware_concurrency();
    double target = mib <= 8 ? 2.0 : cores >= 8 ? 0.35 : cores <= 2 ? 1.1 : 0.7;
    double ratio = median(ours) / median(theirs);
    char row[512];
    snprintf(row, sizeof row,
             "| order to status, %.2f MiB of logs, nginx, %u cores | ssoctl upload-logs --wait "
             "%.3f s | zip -4 -j + curl -T %.3f s | %.2fx the pair | ≤ %.2fx: %s |",
             mib + 0.25 - 1, cores, median(ours), median(theirs), ratio, target,
             verdict(ratio <= target));
    table.push_back(row);
  }
}

}  // namespace bench
}  // namespace vorn

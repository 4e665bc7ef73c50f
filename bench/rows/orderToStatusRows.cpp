// What an administrator waits for: an upload order to its status.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "benchLogs.h"
#include "fileSystem.h"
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
// the status, against the same files packed and sent to the same nginx by the
// tools an administrator would use: zip -4 -j + curl -T for small logs (the
// order's fixed costs), and tar | pigz -p N + curl -T for large ones at 2, 4
// and 8 cores (as many as the process may use), everything under that affinity.
void benchEndToEnd(const sizes& size, std::vector<std::string>& table) {
  std::vector<int> cpus = allowedCpus();
  struct pass {
    int mib;
    size_t cores;  // 0: every allowed one, against zip
  };
  std::vector<pass> passes;
  for (int mib : size.endToEndMiB) {
    if (mib <= 8) {
      passes.push_back({mib, 0});
      continue;
    }
    for (size_t cores : {2, 4, 8}) {
      if (cores <= cpus.size()) passes.push_back({mib, cores});
    }
  }
  for (const pass& one : passes) {
    int mib = one.mib;
    pinnedTo pinned(cpus, one.cores == 0 ? cpus.size() : one.cores);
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
    std::string tarPath = root.path() + "/TAVILOGFILE_1797960000.tar.gz";
    std::string skf = root.logDir() + "skf.log";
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
      std::string packed = one.cores == 0 ? zipPath : tarPath;
      double packing =
          one.cores == 0
              ? runChild({"zip", "-4", "-j", "-q", zipPath, skf, today, yesterday}).seconds
              : runChild({"sh", "-c",
                          "tar -cf - -C \"$1\" skf.log \"$2\" \"$3\" | pigz -4 -p \"$4\" >\"$5\"",
                          "sh", root.logDir(), getFileName(today), getFileName(yesterday),
                          std::to_string(one.cores), tarPath})
                    .seconds;
      double sent = runChild({"curl", "-s", "-f", "-o", "/dev/null", "-T", packed,
                              nginx.httpUrl("/logs/theirs/")})
                        .seconds;
      theirs.push_back(packing + sent);
      remove(packed.c_str());
      removeStored(nginx, "/logs/theirs/");
    }
    // Small logs: the order's fixed costs; large ones: the archive's threads.
    size_t cores = one.cores == 0 ? cpus.size() : one.cores;
    double target = one.cores == 0 ? 2.0 : 1.0;
    double ratio = median(ours) / median(theirs);
    char row[512];
    snprintf(
        row, sizeof row,
        "| order to status, %.2f MiB of logs, nginx, %zu cores (affinity) | ssoctl upload-logs "
        "--wait %.3f s | %s + curl -T %.3f s | %.2fx the pair | ≤ %.2fx: %s |",
        mib + 0.25 - 1, cores, median(ours),
        one.cores == 0 ? "zip -4 -j" : ("tar \\| pigz -4 -p " + std::to_string(cores)).c_str(),
        median(theirs), ratio, target, verdict(ratio <= target));
    table.push_back(row);
  }
}

}  // namespace bench
}  // namespace vorn

// The upload: aynsUpLoadLogFile against curl -T of the same file to the same
// nginx (a receiver users run, storing what it takes), and its peak memory for
// a small and a large file.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchLogs.h"
#include "nginxServer.h"
#include "rows.h"
#include "ssoCustomization.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// The folder's stored uploads removed, so that a run's files never pile up.
void emptyStore(const nginxServer& nginx, const std::string& folder) {
  for (const std::string& name : nginx.storedNames(folder))
    remove(nginx.storedPath(folder + name).c_str());
}

}  // namespace

int uploadChild(const std::string& url, const std::string& file) {
  vorn::ssoCustomization::ssoCustomization plugin(nullptr);
  return plugin.aynsUpLoadLogFile(url, file) ? 0 : 1;
}

void benchUpload(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  makeLogs(root.logDir(), size.uploadMiB);
  // Outside the log folder: the plug-in removes archives it finds there at start.
  std::string outbox = root.path() + "/outbox/";
  makeDirs(outbox);
  std::string file = outbox + "TAVILOGFILE_1797960000.zip";
  rename((root.logDir() + "20261222_TAVI.log").c_str(), file.c_str());
  nginxServer nginx;
  std::string url = nginx.httpUrl("/logs/ours/");
  std::string theirUrl = nginx.httpUrl("/logs/theirs/");
  std::vector<double> ours, theirs;
  long ourPeak = 0, theirPeak = 0;
  for (int run = 0; run < size.runs; ++run) {
    childRun mine = runChild({self, "child-upload", url, file});
    ours.push_back(mine.seconds);
    ourPeak = mine.peakKiB;
    if (nginx.storedNames("/logs/ours/").size() != 1) {
      fprintf(stderr, "ssoBench: nginx stored no upload of the plug-in's\n");
      ++failedRuns;
    }
    emptyStore(nginx, "/logs/ours/");
    childRun curlRun = runChild({"curl", "-s", "-f", "-o", "/dev/null", "-T", file,
                                 theirUrl + "TAVILOGFILE_1797960000.zip"});
    theirs.push_back(curlRun.seconds);
    theirPeak = curlRun.peakKiB;
    emptyStore(nginx, "/logs/theirs/");
  }
  char row[512];
  double throughput = median(theirs) / median(ours);
  snprintf(row, sizeof row,
           "| upload %d MiB to nginx | aynsUpLoadLogFile %.0f MiB/s, peak %.1f MiB | curl -T %.0f "
           "MiB/s, peak %.1f MiB | %.2fx throughput | ≥ 0.95x: %s |",
           size.uploadMiB, size.uploadMiB / median(ours), ourPeak / 1024.0,
           size.uploadMiB / median(theirs), theirPeak / 1024.0, throughput,
           verdict(throughput >= 0.95));
  table.push_back(row);

  tempDataRoot small;
  makeLogs(small.logDir(), size.smallMiB);
  long smallPeak =
      runChild({self, "child-upload", url, small.logDir() + "20261222_TAVI.log"}).peakKiB;
  double grew = (ourPeak - smallPeak) / 1024.0;
  snprintf(
      row, sizeof row,
      "| upload peak memory | %d MiB: %.1f MiB | %d MiB: %.1f MiB | %+.1f MiB | within 4 MiB: %s |",
      size.smallMiB, smallPeak / 1024.0, size.uploadMiB, ourPeak / 1024.0, grew,
      verdict(grew <= 4));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn

// The upload: aynsUpLoadLogFile against curl -T of the same file to the same
// nginx (a receiver users run, storing what it takes), and its peak memory for
// a small and a large file. The transfers are compared, each timed by itself
// (the plug-in's call in a plug-in already made, as the upload thread makes
// it; curl's own time_total), in pairs one after the other; the whole
// processes, the plug-in's making and stopping included, are shown beside.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchLogs.h"
#include "inProcessHost.h"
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

// The seconds a child printed last for its transfer; its whole run's,
// counted as a failed run, when it printed none.
double transferSeconds(const std::string& printed, const childRun& run) {
  size_t lineEnd = printed.find_last_not_of('\n');
  size_t lineStart = lineEnd == std::string::npos ? 0 : printed.find_last_of('\n', lineEnd);
  std::string last = printed.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  char* end = nullptr;
  double seconds = strtod(last.c_str(), &end);
  if (end == last.c_str() || seconds <= 0) {
    fprintf(stderr, "ssoBench: an upload printed no time of its transfer\n");
    ++failedRuns;
    return run.seconds;
  }
  return seconds;
}

}  // namespace

int uploadChild(const std::string& url, const std::string& file) {
  // A plug-in as the host keeps it: made, and done with what it does once at
  // start (the CA bundle's first read on a thread of its own, which would
  // otherwise take a core from the transfer), before the upload is timed.
  inProcessHost host;
  using vorn::ssoCustomization::ssoCustomization;
  auto* plugin = dynamic_cast<ssoCustomization*>(host.createPlugin(
      [](iPluginContext* context) -> iPlugin* { return new ssoCustomization(context); },
      [](iPlugin* made) { delete dynamic_cast<ssoCustomization*>(made); }));
  if (plugin == nullptr) return 1;
  if (!host.waitForLine("CA bundle", std::chrono::seconds(30))) {
    fprintf(stderr, "ssoBench: the plug-in read no CA bundle within 30 s\n");
  }
  auto started = Clock::now();
  bool uploaded = plugin->aynsUpLoadLogFile(url, file);
  printf("%.6f\n", secondsSince(started));
  return uploaded ? 0 : 1;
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
  std::vector<double> ours, theirs, ratios, ourProcesses, theirProcesses;
  long ourPeak = 0, theirPeak = 0;
  // A pair takes a fraction of a second and its figures move a lot on a shared
  // machine: three times the other rows' pairs, each pair taking the other
  // order than the one before, so that neither upload always follows the
  // other's writes at nginx.
  for (int run = 0; run < 3 * size.runs; ++run) {
    double ourSeconds = 0, theirSeconds = 0;
    for (int turn = 0; turn < 2; ++turn) {
      std::string timed;
      if ((turn == 0) == (run % 2 == 0)) {
        childRun mine = runChildReading({self, "child-upload", url, file}, timed);
        ourSeconds = transferSeconds(timed, mine);
        ourProcesses.push_back(mine.seconds);
        ourPeak = mine.peakKiB;
        if (nginx.storedNames("/logs/ours/").size() != 1) {
          fprintf(stderr, "ssoBench: nginx stored no upload of the plug-in's\n");
          ++failedRuns;
        }
        emptyStore(nginx, "/logs/ours/");
      } else {
        childRun curlRun =
            runChildReading({"curl", "-s", "-f", "-o", "/dev/null", "-w", "%{time_total}\n", "-T",
                             file, theirUrl + "TAVILOGFILE_1797960000.zip"},
                            timed);
        theirSeconds = transferSeconds(timed, curlRun);
        theirProcesses.push_back(curlRun.seconds);
        theirPeak = curlRun.peakKiB;
        emptyStore(nginx, "/logs/theirs/");
      }
    }
    ours.push_back(ourSeconds);
    theirs.push_back(theirSeconds);
    ratios.push_back(theirSeconds / ourSeconds);
  }
  char row[640];
  // Each pair ran back to back: the median of their ratios is the one least
  // moved by what else the machine was doing.
  double throughput = median(ratios);
  snprintf(row, sizeof row,
           "| upload %d MiB to nginx | aynsUpLoadLogFile %.0f MiB/s, peak %.1f MiB (the whole "
           "process, the plug-in made and stopped, %.3f s) | curl -T %.0f MiB/s, peak %.1f MiB "
           "(the whole process %.3f s) | %.2fx throughput | ≥ 0.95x: %s |",
           size.uploadMiB, size.uploadMiB / median(ours), ourPeak / 1024.0, median(ourProcesses),
           size.uploadMiB / median(theirs), theirPeak / 1024.0, median(theirProcesses), throughput,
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

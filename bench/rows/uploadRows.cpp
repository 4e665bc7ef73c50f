// The upload: aynsUpLoadLogFile against curl -T of the same file to the same
// receiver, and its peak memory for a small and a large file.
#include <httplib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchLogs.h"
#include "rows.h"
#include "ssoCustomization.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// A PUT receiver that counts the bytes and throws them away.
struct sinkServer {
  sinkServer() {
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server.Put(".*", [](const httplib::Request&, httplib::Response& response,
                        const httplib::ContentReader& reader) {
      reader([](const char*, size_t) { return true; });
      response.status = 201;
    });
    server.set_payload_max_length(1ULL << 40);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~sinkServer() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  int port;
  std::thread thread;
};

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
  sinkServer sink;
  std::string url = "http://127.0.0.1:" + std::to_string(sink.port) + "/up/";
  std::vector<double> ours, theirs;
  long ourPeak = 0, theirPeak = 0;
  for (int run = 0; run < size.runs; ++run) {
    childRun mine = runChild({self, "child-upload", url, file});
    ours.push_back(mine.seconds);
    ourPeak = mine.peakKiB;
    childRun curlRun =
        runChild({"curl", "-s", "-o", "/dev/null", "-T", file, url + "TAVILOGFILE_1797960000.zip"});
    theirs.push_back(curlRun.seconds);
    theirPeak = curlRun.peakKiB;
  }
  char row[512];
  double throughput = median(theirs) / median(ours);
  snprintf(row, sizeof row,
           "| upload %d MiB | aynsUpLoadLogFile %.0f MiB/s, peak %.1f MiB | curl -T %.0f MiB/s, "
           "peak %.1f MiB | %.2fx throughput | ≥ 0.9x: %s |",
           size.uploadMiB, size.uploadMiB / median(ours), ourPeak / 1024.0,
           size.uploadMiB / median(theirs), theirPeak / 1024.0, throughput,
           verdict(throughput >= 0.9));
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

/*
 * Starts a program from /usr/bin on a loopback port, polls one of its pages until it answers, and
 * stops it on destruction. get() serves both that readiness poll and the callers' own queries. The
 * two argument builders only prepare command lines; the scraping server's needs the target's port,
 * so the target is started first.
 */
#include "prometheusServers.h"

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "childProcess.h"
#include "eventually.h"
#include "loopbackHttp.h"
#include "tempDataRoot.h"

namespace vorn {
namespace testSupport {

namespace {
constexpr int kPortTries = 5;
}  // namespace

bool havePrometheusProgram(const std::string& name) {
  return access(("/usr/bin/" + name).c_str(), X_OK) == 0;
}

prometheusProcess::prometheusProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& readyPath, const std::string& folder) {
  std::string log;
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    // The socket is opened only to learn a free port and closed again for the program to bind.
    // Another process can take the port in between, which is why the loop tries again.
    int fd = listenOnLoopback(1, mPort);
    close(fd);
    std::vector<std::string> argv{"/usr/bin/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back("--web.listen-address=127.0.0.1:" + std::to_string(mPort));
    log = folder + "/" + program + std::to_string(attempt);
    mPid = spawnProcess(argv, log + ".out", log + ".err");
    bool ended = false;
    bool ready = eventually(
        [&] {
          // A wait of zero only asks whether the child has exited. Without it, a program that died
          // at once would still be polled for the full 30 seconds.
          if (waitForExit(mPid, std::chrono::milliseconds(0)) >= 0) ended = true;
          return ended || !get(readyPath).empty();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    // The wait also succeeds when the program ended, so ready alone does not prove that it
    // answers.
    if (ready && !ended) return;
    // No destructor runs for a constructor that throws, so a child still running is stopped here.
    if (!ended) stopProcess(mPid, SIGTERM, std::chrono::seconds(5));
    mPid = -1;
    if (!ended) break;  // it ran and never got ready: another port will not help
  }
  // The folder is gone by the time anyone reads the failure: its last words go with it.
  std::string said = readFile(log + ".err");
  // Keeps the tail, where the cause of a failure usually stands: of 5000 bytes, the last 2000
  // follow the dots.
  if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
  throw std::runtime_error(program + " did not get ready on 127.0.0.1:" + std::to_string(mPort) +
                           "; it wrote:\n" + said);
}

prometheusProcess::~prometheusProcess() {
  if (mPid > 0) stopProcess(mPid, SIGTERM, std::chrono::seconds(10));
}

std::string prometheusProcess::get(const std::string& path) const {
  httplib::Client client("127.0.0.1", mPort);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto answer = client.Get(path.c_str());
  // The result is empty when no response arrived, so it is tested before its status is read. A 200
  // with an empty body looks like a failure too; readyPath must name a page with content.
  return answer && answer->status == 200 ? answer->body : std::string();
}

std::vector<std::string> nodeExporterArguments(const std::string& textfileFolder) {
  return {"--collector.disable-defaults", "--collector.textfile",
          "--collector.textfile.directory=" + textfileFolder};
}

std::vector<std::string> prometheusArguments(int targetPort, const std::string& folder) {
  std::string config = folder + "/prometheus.yml";
  // The configuration has to be on disk before the server starts with these arguments, so it is
  // written here, into a folder that must already exist.
  writeFile(config,
            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
            "scrape_configs:\n  - job_name: node\n    static_configs:\n"
            "      - targets: ['127.0.0.1:" +
                std::to_string(targetPort) + "']\n");
  return {"--config.file=" + config, "--storage.tsdb.path=" + folder + "/data"};
}

}  // namespace testSupport
}  // namespace vorn

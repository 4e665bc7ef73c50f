// ssoBench: the plug-in side by side with the tools users would otherwise use.
// Each pair runs alternately several times on the same data; the table shows
// medians and ratios. Children are measured with wait4 (wall time, peak RSS).
#include <curl/curl.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "benchSupport.h"
#include "e2eSupport.h"
#include "endpointFarm.h"
#include "logoutRows.h"
#include "nginxServer.h"
#include "ssoCustomization.h"
#include "timeUtil.h"

using namespace vorn::testSupport;
using namespace vorn::bench;

namespace {

struct sizes {
  int archiveMiB, smallMiB, largeMiB, uploadMiB, runs, idleSeconds;
  std::vector<int> endToEndMiB;
  std::vector<int> configured;
  double setUrlSeconds;
  logoutSizes logout;
};


// Log files of typical service lines.
void makeLogs(const std::string& folder, int mib) {
  makeDirs(folder);
  const char* lines[] = {
      "[INFO] [deviceMonitor.cpp:120 func=vorn::ssoCustomization::devMonitorFuncPop]>> get PostUrl ok, isHttps = 1, url = https://sso.example.test/logout",
      "[ERROR] [err=0][ssoPost.cpp:45]>> SSO post fail, ResponseCode=503",
      "[INFO] client login of admin answered errCode 0",
      "[INFO] key removed: devID=3F2A-11, devNumber=K100234, devLable=token, providerName=provider"};
  std::string chunk;
  for (int i = 0; chunk.size() < (1 << 20); ++i) {
    char stamp[64];
    snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:%02d.%03d ", 1 + i % 28, i % 24, i % 60,
             (i * 7) % 60, i % 1000);
    chunk += stamp;
    chunk += lines[(i * 31) % 4];
    chunk += " seq=" + std::to_string(i * 2654435761u % 1000003) + "\n";
  }
  chunk.resize(1 << 20);
  std::ofstream skf(folder + "skf.log", std::ios::binary);
  skf << chunk.substr(0, 1 << 18);
  std::ofstream dated(folder + "20261222_TAVI.log", std::ios::binary);
  for (int i = 0; i < mib; ++i) dated << chunk;
}

// --- archive -------------------------------------------------------------------

int archiveChild(const std::vector<std::string>& files) {
  vorn::ssoCustomization::ssoCustomization plugin(nullptr);
  std::string zipFilePath;
  bool made = plugin.zipLogFile(files, zipFilePath);
  printf("%s\n", zipFilePath.c_str());
  return made ? 0 : 1;
}

long fileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<long>(file.tellg()) : -1;
}

std::string newestArchive(const std::string& folder) {
  std::string found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    if (name.rfind("TAVILOGFILE_", 0) == 0) found = item.path().string();
  }
  return found;
}

void benchArchive(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  std::string logs = root.logDir();
  makeLogs(logs, size.archiveMiB);
  std::vector<std::string> files{logs + "skf.log", logs + "20261222_TAVI.log"};
  std::vector<double> ours, theirs;
  long ourSize = 0, theirSize = 0;
  for (int run = 0; run < size.runs; ++run) {
    ours.push_back(runChild({self, "child-archive", files[0], files[1]}).seconds);
    std::string archive = newestArchive(logs);
    ourSize = fileSize(archive);
    remove(archive.c_str());
    std::string zipPath = root.path() + "/reference.zip";
    theirs.push_back(runChild({"zip", "-4", "-j", "-q", zipPath, files[0], files[1]}).seconds);
    theirSize = fileSize(zipPath);
    remove(zipPath.c_str());
  }
  double mib = size.archiveMiB + 0.25;
  char row[512];
  snprintf(row, sizeof row,
           "| archive %.0f MiB | zipLogFile %.1f MiB/s, %ld bytes | zip -4 -j %.1f MiB/s, %ld bytes | %.2fx throughput | ≥ 0.9x |",
           mib, mib / median(ours), ourSize, mib / median(theirs), theirSize,
           median(theirs) / median(ours));
  table.push_back(row);

  long peak[2];
  int sizesMiB[2] = {size.smallMiB, size.largeMiB};
  for (int i = 0; i < 2; ++i) {
    tempDataRoot other;
    makeLogs(other.logDir(), sizesMiB[i]);
    peak[i] = runChild({self, "child-archive", other.logDir() + "skf.log",
                        other.logDir() + "20261222_TAVI.log"})
                  .peakKiB;
  }
  snprintf(row, sizeof row, "| archive peak memory | %d MiB of logs: %.1f MiB | %d MiB of logs: %.1f MiB | %+.1f MiB | within 4 MiB |",
           size.smallMiB, peak[0] / 1024.0, size.largeMiB, peak[1] / 1024.0,
           (peak[1] - peak[0]) / 1024.0);
  table.push_back(row);
}

// --- upload --------------------------------------------------------------------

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
    childRun curlRun = runChild({"curl", "-s", "-o", "/dev/null", "-T", file, url + "TAVILOGFILE_1797960000.zip"});
    theirs.push_back(curlRun.seconds);
    theirPeak = curlRun.peakKiB;
  }
  char row[512];
  snprintf(row, sizeof row,
           "| upload %d MiB | aynsUpLoadLogFile %.0f MiB/s, peak %.1f MiB | curl -T %.0f MiB/s, peak %.1f MiB | %.2fx throughput | ≥ 0.9x |",
           size.uploadMiB, size.uploadMiB / median(ours), ourPeak / 1024.0,
           size.uploadMiB / median(theirs), theirPeak / 1024.0, median(theirs) / median(ours));
  table.push_back(row);

  tempDataRoot small;
  makeLogs(small.logDir(), size.smallMiB);
  long smallPeak = runChild({self, "child-upload", url, small.logDir() + "20261222_TAVI.log"}).peakKiB;
  snprintf(row, sizeof row, "| upload peak memory | %d MiB: %.1f MiB | %d MiB: %.1f MiB | %+.1f MiB | within 4 MiB |",
           size.smallMiB, smallPeak / 1024.0, size.uploadMiB, ourPeak / 1024.0,
           (ourPeak - smallPeak) / 1024.0);
  table.push_back(row);
}

// --- order to status ---------------------------------------------------------------

std::string datedLogName(int64_t seconds) {
  struct tm day = vorn::localCalendar(seconds);
  char name[32];
  strftime(name, sizeof name, "%Y%m%d_TAVI.log", &day);
  return name;
}

void removeStored(const nginxServer& nginx, const std::string& folder) {
  for (const std::string& name : nginx.storedNames(folder)) remove(nginx.storedPath(folder + name).c_str());
}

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
      commandResult done = ssoctlAsAdmin(host.port(), {"upload-logs", "--url", nginx.httpUrl("/logs/ours/"),
                                                       "--days", "2", "--terminal", "WS-BENCH", "--wait"});
      ours.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      if (done.status != 0) fprintf(stderr, "ssoBench: upload-logs failed: %s%s\n", done.out.c_str(), done.err.c_str());
      removeStored(nginx, "/logs/ours/");
      double zipped = runChild({"zip", "-4", "-j", "-q", zipPath, root.logDir() + "skf.log", today, yesterday}).seconds;
      double sent = runChild({"curl", "-s", "-f", "-o", "/dev/null", "-T", zipPath,
                              nginx.httpUrl("/logs/theirs/")}).seconds;
      theirs.push_back(zipped + sent);
      remove(zipPath.c_str());
      removeStored(nginx, "/logs/theirs/");
    }
    char row[512];
    snprintf(row, sizeof row,
             "| order to status, %.2f MiB of logs, nginx | ssoctl upload-logs --wait %.3f s | zip -4 -j + curl -T %.3f s | %.2fx the pair | %s |",
             mib + 0.25 - 1, median(ours), median(theirs), median(ours) / median(theirs),
             mib > 8 ? "≤ 1.05x" : "≤ 2x");
    table.push_back(row);
  }
}

// --- setURL --------------------------------------------------------------------

double callsPerSecond(int port, double seconds, int32_t msgType) {
  std::atomic<long> calls{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      vorn::ssoctl::hostConnection client("127.0.0.1", port, 60000);
      client.login(kAdmin);
      for (int i = 0; running; ++i) {
        vorn::ssoctl::msgResponse answer;
        std::string body = "{\"appName\":\"bench" + std::to_string(t) + "_" + std::to_string(i % 16) +
                           "\",\"isHttps\":\"0\",\"url\":\"http://127.0.0.1:1/\"}";
        client.plugin().setURL(answer, client.ticket(), request(msgType, body));
        ++calls;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running = false;
  for (auto& client : clients) client.join();
  return calls / seconds;
}

void benchSetUrl(const sizes& size, std::vector<std::string>& table) {
  for (int configured : size.configured) {
    tempDataRoot root;
    std::vector<std::string> args = prepareHost(root);
    writeConfiguration(root, std::vector<std::string>(configured, "http://127.0.0.1:1/logout"));
    hostProcess host(root.path(), args);
    double setUrl = callsPerSecond(host.port(), size.setUrlSeconds, 16);
    double noop = callsPerSecond(host.port(), size.setUrlSeconds, 18);
    char row[512];
    snprintf(row, sizeof row, "| setURL, %d applications configured | %.0f calls/s | no-op call %.0f calls/s | %.3fx of a no-op | grows with the file |",
             configured, setUrl, noop, setUrl / noop);
    table.push_back(row);
  }
}

// --- idle ----------------------------------------------------------------------

double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

void benchIdle(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  endpointFarm farm(1);
  std::vector<std::string> args = prepareHost(root);
  writeConfiguration(root, farm.urls());
  hostProcess host(root.path(), args);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double before = cpuSeconds(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(size.idleSeconds));
  double used = cpuSeconds(host.pid()) - before;
  char row[512];
  snprintf(row, sizeof row, "| idle, %d s, one endpoint, plug-in waiting | %.2f s CPU | | %.4f%% of one core | < 0.1%% |",
           size.idleSeconds, used, 100 * used / size.idleSeconds);
  table.push_back(row);
}

}  // namespace

int main(int argc, char** argv) {
  self = argv[0];
  if (argc > 1 && std::string(argv[1]) == "child-archive") {
    return archiveChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc == 4 && std::string(argv[1]) == "child-upload") return uploadChild(argv[2], argv[3]);
  bool quick = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  sizes size = quick ? sizes{4, 2, 6, 8, 3, 3, {2, 8}, {10, 100}, 0.5,
                             logoutSizes{3, {1, 10}, 20, 2, 2, 8, 3, 10, 10}}
                     : sizes{200, 20, 400, 200, 5, 60, {2, 221}, {10, 100, 1000, 10000}, 3.0,
                             logoutSizes{5, {1, 10, 100}, 200, 20, 20, 60, 5, 100, 20}};
  curl_global_init(CURL_GLOBAL_ALL);
  std::vector<std::string> table{"| measure | ours | reference | ratio | target |",
                                 "|---|---|---|---|---|"};
  if (wanted("archive")) benchArchive(size, table);
  if (wanted("upload")) benchUpload(size, table);
  if (wanted("endToEnd")) benchEndToEnd(size, table);
  if (wanted("fanout")) benchFanout(size.logout, table);
  if (wanted("healthyFanout")) benchHealthyFanout(size.logout, table);
  if (wanted("hungFanout")) benchHungFanout(size.logout, table);
  if (wanted("burst")) benchRemovalBurst(size.logout, table);
  if (wanted("httpsFanout")) benchHttpsFanout(size.logout, table);
  if (wanted("firstRemoval")) benchFirstRemoval(size.logout, table);
  if (wanted("setURL")) benchSetUrl(size, table);
  if (wanted("idle")) benchIdle(size, table);
  for (const std::string& row : table) printf("%s\n", row.c_str());
  curl_global_cleanup();
  if (failedRuns > 0) {
    fprintf(stderr, "ssoBench: %d runs failed, the table is not valid\n", failedRuns);
    return 1;
  }
  return 0;
}

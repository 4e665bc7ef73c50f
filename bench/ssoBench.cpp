// ssoBench: the plug-in side by side with the tools users would otherwise use.
// Each pair runs alternately several times on the same data; the table shows
// medians and ratios. Children are measured with wait4 (wall time, peak RSS).
#include <curl/curl.h>
#include <zlib.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "benchSupport.h"
#include "e2eSupport.h"
#include "endpointFarm.h"
#include "logoutRows.h"
#include "nginxServer.h"
#include "parallelDeflate.h"
#include "platform/durableFile.h"
#include "ssoCustomization.h"
#include "timeUtil.h"

using namespace vorn::testSupport;
using namespace vorn::bench;

namespace {

struct sizes {
  int archiveMiB, smallMiB, largeMiB, uploadMiB, runs, idleSeconds, idleSessions;
  std::vector<int> endToEndMiB;
  std::vector<int> configured;
  double setUrlSeconds;
  logoutSizes logout;
};

// Log files of typical service lines.
void makeLogs(const std::string& folder, int mib) {
  makeDirs(folder);
  const char* lines[] = {
      "[INFO] [deviceMonitor.cpp:120 func=vorn::ssoCustomization::devMonitorFuncPop]>> get PostUrl "
      "ok, isHttps = 1, url = https://sso.example.test/logout",
      "[ERROR] [err=0][ssoPost.cpp:45]>> SSO post fail, ResponseCode=503",
      "[INFO] client login of admin answered errCode 0",
      "[INFO] key removed: devID=3F2A-11, devNumber=K100234, devLable=token, "
      "providerName=provider"};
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

// zlib alone at the archive's level, one thread: what the cores add is the rest.
int zlibChild(const std::vector<std::string>& files) {
  std::vector<unsigned char> in(1 << 20), out(1 << 20);
  for (const std::string& path : files) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return 1;
    z_stream stream{};
    deflateInit2(&stream, 4, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    int flush = Z_NO_FLUSH;
    do {
      stream.avail_in = static_cast<uInt>(fread(in.data(), 1, in.size(), file));
      stream.next_in = in.data();
      flush = feof(file) ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
      } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    fclose(file);
  }
  return 0;
}

void benchArchive(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  std::string logs = root.logDir();
  makeLogs(logs, size.archiveMiB);
  std::vector<std::string> files{logs + "skf.log", logs + "20261222_TAVI.log"};
  int threads = vorn::ssoCustomization::deflateThreads();
  std::string pigz = "pigz -4 -p " + std::to_string(threads);
  std::vector<double> ours, zip, zlib, pigzRuns;
  long ourSize = 0, zipSize = 0;
  for (int run = 0; run < size.runs; ++run) {
    ours.push_back(runChild({self, "child-archive", files[0], files[1]}).seconds);
    std::string archive = newestArchive(logs);
    ourSize = fileSize(archive);
    remove(archive.c_str());
    std::string zipPath = root.path() + "/reference.zip";
    zip.push_back(runChild({"zip", "-4", "-j", "-q", zipPath, files[0], files[1]}).seconds);
    zipSize = fileSize(zipPath);
    remove(zipPath.c_str());
    zlib.push_back(runChild({self, "child-zlib", files[0], files[1]}).seconds);
    pigzRuns.push_back(
        runChild({"sh", "-c", pigz + " -c \"$0\" \"$1\" > /dev/null", files[0], files[1]}).seconds);
  }
  double mib = size.archiveMiB + 0.25;
  double toPigz = median(ours) / median(pigzRuns);
  char row[768];
  snprintf(row, sizeof row,
           "| archive %.0f MiB, %d threads | zipLogFile %.3f s, %ld bytes | zip -4 -j %.3f s (%ld "
           "bytes), zlib level 4 %.3f s, %s %.3f s | %.2fx zip, %.2fx zlib, %.2fx pigz | ≤ 1.5x "
           "pigz: %s |",
           mib, threads, median(ours), ourSize, median(zip), zipSize, median(zlib), pigz.c_str(),
           median(pigzRuns), median(ours) / median(zip), median(ours) / median(zlib), toPigz,
           verdict(toPigz <= 1.5));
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
  double grew = (peak[1] - peak[0]) / 1024.0;
  snprintf(row, sizeof row,
           "| archive peak memory | %d MiB of logs: %.1f MiB | %d MiB of logs: %.1f MiB | %+.1f "
           "MiB | within 4 MiB: %s |",
           size.smallMiB, peak[0] / 1024.0, size.largeMiB, peak[1] / 1024.0, grew,
           verdict(grew <= 4));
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

// --- order to status ---------------------------------------------------------------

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

// --- setURL --------------------------------------------------------------------

// Calls per second of clients setting URLs as fast as answers come back.
double callsPerSecond(int port, int clientCount, double seconds, int32_t msgType) {
  std::atomic<long> calls{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int t = 0; t < clientCount; ++t) {
    clients.emplace_back([&, t] {
      vorn::ssoctl::hostConnection client("127.0.0.1", port, 60000);
      client.login(kAdmin);
      for (int i = 0; running; ++i) {
        vorn::ssoctl::msgResponse answer;
        std::string body = "{\"appName\":\"bench" + std::to_string(t) + "_" +
                           std::to_string(i % 16) +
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

// What an administrator's script would do instead: keep the document, change
// one member and rewrite the file durably (temporary file, fsync, rename,
// fsync of the folder), each client in a loop of its own on the same file,
// one at a time under a lock, as the plug-in does.
const char* kPythonRewrite = R"(
import json, os, sys, threading, time
path, clients, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
with open(path) as f: doc = json.load(f)
lock = threading.Lock(); calls = [0]; end = time.time() + seconds
folder = os.path.dirname(path)
def client(t):
    i = 0
    while time.time() < end:
        with lock:
            doc["bench%d_%d" % (t, i % 16)] = {"isHttps": "0", "url": "http://127.0.0.1:1/"}
            tmp = path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(doc, f, indent=4); f.flush(); os.fsync(f.fileno())
            os.replace(tmp, path)
            fd = os.open(folder, os.O_RDONLY); os.fsync(fd); os.close(fd)
            calls[0] += 1
        i += 1
threads = [threading.Thread(target=client, args=(t,)) for t in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
print(calls[0] / seconds)
)";

double pythonCallsPerSecond(const std::string& path, int clientCount, double seconds) {
  commandResult ran = runCommand({"python3", "-c", kPythonRewrite, path,
                                  std::to_string(clientCount), std::to_string(seconds)});
  if (ran.status != 0) {
    fprintf(stderr, "ssoBench: the python reference failed: %s\n", ran.err.c_str());
    ++failedRuns;
    return 1;
  }
  return std::stod(ran.out);
}

// The floor under both: the durable replace of a file of that size alone, no
// call, no parse, no log line.
double replacesPerSecond(const std::string& path, double seconds) {
  std::string text = readFile(path);
  std::string copy = path + ".floor";
  long count = 0;
  auto started = Clock::now();
  while (secondsSince(started) < seconds) {
    vorn::replaceFileContent(copy, text);
    ++count;
  }
  return count / secondsSince(started);
}

long residentKiB(pid_t pid, const char* field) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::stol(status.substr(at + strlen(field) + 1));
}

void benchSetUrl(const sizes& size, std::vector<std::string>& table) {
  for (int configured : size.configured) {
    for (int clientCount : {1, 8}) {
      tempDataRoot root;
      std::vector<std::string> args = prepareHost(root);
      writeConfiguration(root, std::vector<std::string>(configured, "http://127.0.0.1:1/logout"));
      std::string reference = root.path() + "/reference.ini";
      writeFile(reference, readFile(root.configFile()));
      hostProcess host(root.path(), args);
      std::vector<double> ours, python, floors;
      long grew = 0;
      for (int run = 0; run < size.runs; ++run) {
        long before = residentKiB(host.pid(), "VmRSS:");
        ours.push_back(callsPerSecond(host.port(), clientCount, size.setUrlSeconds, 16));
        grew = std::max(grew, residentKiB(host.pid(), "VmHWM:") - before);
        python.push_back(pythonCallsPerSecond(reference, clientCount, size.setUrlSeconds));
        if (clientCount == 1) floors.push_back(replacesPerSecond(reference, size.setUrlSeconds));
      }
      double ratio = median(ours) / median(python);
      std::string floor = floors.empty() ? ""
                                         : "; durable replace alone " +
                                               std::to_string(lround(median(floors))) + " /s";
      char row[640];
      snprintf(row, sizeof row,
               "| setURL, %d applications, %d client(s) | %.0f calls/s, host peak +%.1f MiB | "
               "python rewrite loop %.0f calls/s%s | %.2fx python | ≥ 1.5x: %s |",
               configured, clientCount, median(ours), grew / 1024.0, median(python), floor.c_str(),
               ratio, verdict(ratio >= 1.5));
      table.push_back(row);
      if (clientCount == 8 && configured >= 10000) {
        snprintf(row, sizeof row,
                 "| setURL memory, %d applications, 8 clients | host peak +%.1f MiB | | | ≤ 30 "
                 "MiB: %s |",
                 configured, grew / 1024.0, verdict(grew <= 30 * 1024));
        table.push_back(row);
      }
    }
  }
}

// --- idle ----------------------------------------------------------------------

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

}  // namespace

int main(int argc, char** argv) {
  self = argv[0];
  if (argc > 1 && std::string(argv[1]) == "child-archive") {
    return archiveChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc > 1 && std::string(argv[1]) == "child-zlib") {
    return zlibChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc == 4 && std::string(argv[1]) == "child-upload") return uploadChild(argv[2], argv[3]);
  bool quick = false, check = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    if (arg == "--check") check = true;
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  sizes size = quick ? sizes{4,
                             2,
                             6,
                             8,
                             3,
                             3,
                             16,
                             {2, 8},
                             {10, 100},
                             0.5,
                             logoutSizes{3, {1, 10}, 20, 2, 2, 8, 3, 10, 10}}
                     : sizes{200,
                             20,
                             400,
                             200,
                             5,
                             30,
                             256,
                             {2, 221},
                             {10, 100, 1000, 10000},
                             2.0,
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
  if (missedRows > 0) {
    fprintf(stderr, "ssoBench: %d row(s) missed their target\n", missedRows);
    // Only --check makes a miss a failure: --quick's tiny sizes say little.
    if (check) return 1;
  }
  return 0;
}

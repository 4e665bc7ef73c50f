// setURL calls a second against a script's durable rewrite of the same file.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/durableFile.h"
#include "processFigures.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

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

}  // namespace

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
        // The floor replaces the plug-in's own bytes, as durably as it does.
        floors.push_back(replacesPerSecond(root.configFile(), size.setUrlSeconds));
      }
      // Each call is a durable replace of the file: that alone is the floor. One
      // client makes one per call; eight share theirs, so there grouping must
      // beat one replace per call. The Python loop (one replace per call, its
      // own encoder) is shown beside, not judged against.
      double ratio = median(ours) / median(floors);
      double goal = clientCount == 8 ? 1.0 : configured >= 10000 ? 0.8 : 0.85;
      char row[640];
      snprintf(row, sizeof row,
               "| setURL, %d applications, %d client(s) | %.0f calls/s, host peak +%.1f MiB | "
               "durable replace of the same bytes alone %.0f /s (python rewrite loop %.0f "
               "calls/s) | %.2fx the replace | ≥ %.2fx: %s |",
               configured, clientCount, median(ours), grew / 1024.0, median(floors), median(python),
               ratio, goal, verdict(ratio >= goal));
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

}  // namespace bench
}  // namespace vorn

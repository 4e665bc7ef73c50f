// setURL calls a second against the durable replace of the same bytes alone
// (and a script's rewrite of the same file, shown beside).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messageTypes.h"
#include "platform/durableFile.h"
#include "processFigures.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// The turns a run's calls and floor take each, alternately.
constexpr int kTurns = 8;

// Clients connected and logged in once, setting URLs as fast as answers come
// back whenever asked: a turn counts only the calls answered within it, none
// of the connecting or logging in.
class urlClients {
 public:
  urlClients(int port, int count) {
    for (int t = 0; t < count; ++t) {
      mClients.push_back(std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", port, 60000));
      mClients.back()->login(kAdmin);
      mSerials.push_back(0);
    }
  }

  // Calls a second of every client at once for about seconds, each request
  // of msgType (16: setURL, naming one of 16 applications per client in turn).
  double callsPerSecond(double seconds, int32_t msgType) {
    std::atomic<long> calls{0};
    std::atomic<bool> started{false}, running{true};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mClients.size(); ++t) {
      threads.emplace_back([&, t] {
        while (!started) std::this_thread::yield();
        while (running) {
          long i = mSerials[t]++;
          std::string body = "{\"appName\":\"bench" + std::to_string(t) + "_" +
                             std::to_string(i % 16) +
                             "\",\"isHttps\":\"0\",\"url\":\"http://127.0.0.1:1/\"}";
          vorn::ssoctl::msgResponse answer;
          mClients[t]->plugin().setURL(answer, mClients[t]->ticket(), request(msgType, body));
          if (running) ++calls;
        }
      });
    }
    auto begun = Clock::now();
    started = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    running = false;
    double elapsed = secondsSince(begun);
    long answered = calls;
    for (auto& thread : threads) thread.join();
    return answered / elapsed;
  }

 private:
  std::vector<std::unique_ptr<vorn::ssoctl::hostConnection>> mClients;
  std::vector<long> mSerials;
};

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
      urlClients clients(host.port(), clientCount);
      std::vector<double> ours, python, floors, bareRatios, ratios, ways;
      long grew = 0;
      for (int run = 0; run < size.runs; ++run) {
        // The calls and the floor in short turns, one after the other, so that
        // the disk's moods on this shared machine fall on both alike; the
        // floor replaces the plug-in's own bytes, as durably as it does.
        double ourCalls = 0, floorReplaces = 0;
        long before = residentKiB(host.pid(), "VmRSS:");
        for (int turn = 0; turn < kTurns; ++turn) {
          ourCalls += clients.callsPerSecond(size.setUrlSeconds / kTurns, kMsgSetURL);
          floorReplaces += replacesPerSecond(root.configFile(), size.setUrlSeconds / kTurns);
        }
        grew = std::max(grew, residentKiB(host.pid(), "VmHWM:") - before);
        // A call's way alone: the same clients and host, a request the plug-in
        // answers at once with an empty body.
        ways.push_back(clients.callsPerSecond(size.setUrlSeconds / kTurns, kAnsweredAtOnce));
        ours.push_back(ourCalls / kTurns);
        floors.push_back(floorReplaces / kTurns);
        bareRatios.push_back(ours.back() / floors.back());
        // One client waits for each answer: its calls pay the replace and the
        // way one after the other, which the floor alone does not.
        double floorWithWay = 1 / (1 / floors.back() + 1 / ways.back());
        ratios.push_back(clientCount == 1 ? ours.back() / floorWithWay : bareRatios.back());
        python.push_back(pythonCallsPerSecond(reference, clientCount, size.setUrlSeconds));
      }
      // Each call is a durable replace of the file: that (with the call's way,
      // for one client) is the floor. One client makes one per call; eight
      // share theirs, so there grouping must beat one replace per call. The
      // Python loop (one replace per call, its own encoder) is shown beside,
      // not judged against.
      double ratio = median(ratios);
      double goal = clientCount == 8 ? 1.0 : configured >= 10000 ? 0.8 : 0.85;
      char row[768];
      char judged[96];
      if (clientCount == 1) {
        snprintf(judged, sizeof judged, "%.2fx the replace with the way (%.2fx the bare replace)",
                 ratio, median(bareRatios));
      } else {
        snprintf(judged, sizeof judged, "%.2fx the replace", ratio);
      }
      snprintf(row, sizeof row,
               "| setURL, %d applications, %d client(s) | %.0f calls/s, host peak +%.1f MiB | "
               "durable replace of the same bytes alone %.0f /s, a call's way alone (an empty "
               "request through the same client and host) %.0f calls/s (python rewrite loop %.0f "
               "calls/s) | %s | ≥ %.2fx: %s |",
               configured, clientCount, median(ours), grew / 1024.0, median(floors), median(ways),
               median(python), judged, goal, verdict(ratio >= goal));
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

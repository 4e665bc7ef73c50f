// The system calls the host makes for one setURL beyond those of a call the
// plug-in answers at once: counted with strace -c on the running host over N
// calls of each, on one connection, one call after the other.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "messageTypes.h"
#include "rows.h"

extern char** environ;

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

constexpr int kCalls = 200;
constexpr double kGoalPerCall = 14;

// Whether every thread of the process has a tracer.
bool everyThreadTraced(pid_t pid) {
  std::error_code error;
  int threads = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) traced = std::stol(line.substr(10)) != 0;
    }
    if (!traced) return false;
    ++threads;
  }
  return threads > 0;
}

// The "total" calls of strace -c's summary; -1 when there is none.
long totalCalls(const std::string& summary) {
  std::istringstream lines(summary);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" total") == std::string::npos) continue;
    // "100.00    2.290556         307      7446       328 total": the fourth field.
    std::istringstream fields(line);
    std::string percent, seconds, perCall;
    long calls = -1;
    fields >> percent >> seconds >> perCall >> calls;
    return calls;
  }
  return -1;
}

// The system calls of every thread of the host while calls runs.
long countedCalls(pid_t host, const std::string& output, const std::function<void()>& calls) {
  // -f with -p takes every thread the host has, and those it starts.
  std::vector<std::string> argv{"strace", "-q",   "-f", "-c",
                                "-o",     output, "-p", std::to_string(host)};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t tracer = -1;
  if (posix_spawnp(&tracer, "strace", nullptr, nullptr, args.data(), environ) != 0) return -1;
  bool attached = eventually([&] { return everyThreadTraced(host); }, kPatience);
  if (attached) calls();
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  return attached ? totalCalls(text.str()) : -1;
}

}  // namespace

void benchSetUrlCalls(const sizes& size, std::vector<std::string>& table) {
  (void)size;
  // One connection for all the calls (a console), or a connection and a
  // login for each, as ssoctl makes them: the login's calls fall on both
  // sides alike, the per-call costs of the host's threads show.
  for (bool connectionPerCall : {false, true}) {
    tempDataRoot root;
    std::vector<std::string> args = prepareHost(root);
    writeConfiguration(root, std::vector<std::string>(10, "http://127.0.0.1:1/logout"));
    hostProcess host(root.path(), args);
    auto client = std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host.port(), 60000);
    client->login(kAdmin);
    auto callsOf = [&](int32_t msgType) {
      return [&, msgType] {
        for (int i = 0; i < kCalls; ++i) {
          if (connectionPerCall) {
            client.reset();  // closed before the next one, as one ssoctl after another
            client =
                std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host.port(), 60000);
            client->login(kAdmin);
          }
          std::string body = "{\"appName\":\"count" + std::to_string(i % 16) +
                             "\",\"isHttps\":\"0\",\"url\":\"http://127.0.0.1:1/\"}";
          vorn::ssoctl::msgResponse answer;
          client->plugin().setURL(answer, client->ticket(), request(msgType, body));
        }
      };
    };
    // The applications set once first, so that the counted calls change a
    // member the file holds, as an administrator's do.
    callsOf(kMsgSetURL)();
    long setUrl = countedCalls(host.pid(), root.path() + "/strace-setURL", callsOf(kMsgSetURL));
    long noOp = countedCalls(host.pid(), root.path() + "/strace-noop", callsOf(kAnsweredAtOnce));
    if (setUrl < 0 || noOp < 0) {
      fprintf(stderr, "ssoBench: strace could not count the host's system calls\n");
      ++failedRuns;
      return;
    }
    double perCall = static_cast<double>(setUrl - noOp) / kCalls;
    char row[512];
    snprintf(row, sizeof row,
             "| setURL system calls, 10 applications, %s | %.1f per call beyond an "
             "answered-at-once call (strace -c of the host over %d of each: %ld and %ld) | the "
             "durable replace alone: 8 (open, write, fsync, close, rename, open, fsync, close) | "
             "| ≤ %.0f: %s |",
             connectionPerCall ? "a connection and login per call" : "1 client", perCall, kCalls,
             setUrl, noOp, kGoalPerCall, verdict(perCall <= kGoalPerCall));
    table.push_back(row);
  }
}

}  // namespace bench
}  // namespace vorn

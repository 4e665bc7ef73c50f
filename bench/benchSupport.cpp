/*
 * Starts and times child processes for the benchmark rows, and holds the small helpers around
 * them. A run goes from an argument list to fork and exec, then to a wait that measures it and
 * compares its exit status with the expected one. Mismatches go to failedRuns and missed targets
 * to missedRows, two plain counters without a lock. A child from startChild has to be reaped by
 * waitChild or stopChild.
 */
#include "benchSupport.h"

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace vorn {
namespace bench {

int failedRuns = 0;
std::string self;

// Sorts its own copy. With an even count it takes the upper middle: {1, 2, 3, 4} gives index 2, so
// 3. No values give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// argv as execvp takes it, made before the fork: the bench runs threads (the
// endpoint farms), so a child allocating or touching stdio between fork and
// exec could wait forever on a lock one of them held.
std::vector<char*> execArguments(const std::vector<std::string>& argv) {
  // The pointers borrow the strings in argv, which must stay alive and unchanged until the fork;
  // execvp needs the closing null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// In a forked child: moves the descriptors given (-1: leaves it), becomes the
// program, or ends with 127.
[[noreturn]] void execChild(char* const* args, int out, int err) {
  // dup2 leaves the copy without close-on-exec, so it survives the exec while the original closes
  // itself.
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  execvp(args[0], args);
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit would
  // run and flush a second time.
  _exit(127);
}

}  // namespace

pid_t startChild(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args = execArguments(argv);
  int nothing = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  pid_t pid = fork();
  if (pid == 0) execChild(args.data(), nothing, nothing);
  if (nothing >= 0) close(nothing);
  return pid;
}

void waitChild(pid_t pid, const std::string& name, int expectedStatus) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
    fprintf(stderr, "ssoBench: %s failed (status %d)\n", name.c_str(), status);
    ++failedRuns;
  }
}

void stopChild(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

namespace {

// Waits for a child started at started; its run, and a failure counted when it
// did not end with expectedStatus.
childRun finishChild(pid_t pid, Clock::time_point started, const std::string& name,
                     int expectedStatus) {
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would cover all the children reaped
  // so far.
  wait4(pid, &status, 0, &usage);
  double seconds = secondsSince(started);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
    fprintf(stderr, "ssoBench: %s failed (status %d)\n", name.c_str(), status);
    ++failedRuns;
  }
  return childRun{seconds, usage.ru_maxrss};
}

}  // namespace

childRun runChild(const std::vector<std::string>& argv, bool quiet, int expectedStatus) {
  auto started = Clock::now();
  pid_t pid = startChild(argv, quiet);
  return finishChild(pid, started, argv[0], expectedStatus);
}

childRun runChildReading(const std::vector<std::string>& argv, std::string& out,
                         int expectedStatus) {
  out.clear();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {  // only the child's stdout keeps it open
    fprintf(stderr, "ssoBench: no pipe for %s\n", argv[0].c_str());
    ++failedRuns;
    return childRun{0, 0};
  }
  std::vector<char*> args = execArguments(argv);
  int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) execChild(args.data(), pipeEnds[1], nothing);
  if (nothing >= 0) close(nothing);
  // While the parent holds a write end, read never reports the end of the output and the loop
  // below would hang.
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(pipeEnds[0]);
  // Reaping comes after the pipe is drained: a child blocked on a full pipe would never exit.
  return finishChild(pid, started, argv[0], expectedStatus);
}

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

pinnedTo::pinnedTo(const std::vector<int>& cpus, size_t count) {
  sched_getaffinity(0, sizeof mSaved, &mSaved);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = 0; i < count && i < cpus.size(); ++i) CPU_SET(cpus[i], &set);
  sched_setaffinity(0, sizeof set, &set);
}

pinnedTo::~pinnedTo() { sched_setaffinity(0, sizeof mSaved, &mSaved); }

void writeConfiguration(testSupport::tempDataRoot& root, const std::vector<std::string>& urls) {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  for (size_t i = 0; i < urls.size(); ++i) {
    char name[32];
    // Five padded digits keep name order equal to URL order: app00002 sorts before app00010.
    snprintf(name, sizeof name, "app%05zu", i);
    config[name] = {{"isHttps", urls[i].rfind("https", 0) == 0 ? "1" : "0"}, {"url", urls[i]}};
  }
  testSupport::writeFile(root.configFile(), config.dump(4));
}

vorn::ssoctl::msgRequest request(int32_t msgType, const std::string& body) {
  return testSupport::rpcRequest(msgType, body);
}

void waitForPluginLogin(const testSupport::hostProcess& host) {
  // Looks at most 200 times, 50 ms apart, so for about 10 s, and then carries on either way.
  for (int i = 0; i < 200; ++i) {
    if (host.errorOutput().find("login of ZUVOvuzad-IVAVOV answered errCode 0") !=
        std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int missedRows = 0;

const char* verdict(bool met) {
  // Counts as it formats, so it should be called once per row.
  if (!met) ++missedRows;
  return met ? "met" : "MISSED";
}

}  // namespace bench
}  // namespace vorn

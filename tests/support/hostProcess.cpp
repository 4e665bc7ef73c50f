#include "hostProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "childProcess.h"
#include "tempDataRoot.h"
#include "eventually.h"

namespace vorn {
namespace testSupport {

std::string hostProgram() {
  const char* other = getenv("SSO_TEST_HOST");
  return other != nullptr && *other != '\0' ? other : SSO_HOST_PATH;
}

hostProcess::hostProcess(const std::string& dataRoot, const std::vector<std::string>& arguments,
                         processLimits limits) {
  std::string portFile = dataRoot + "/host.port";
  mErrPath = dataRoot + "/host.err";
  remove(portFile.c_str());
  std::vector<std::string> argv{hostProgram(), "--listen", "127.0.0.1:0", "--port-file", portFile};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (windowsHostUnderTest()) {
    // wine plugin-host.exe, with the Unix paths given as the Z: drive wine maps to /.
    argv[0] = getenv("SSO_TEST_WINDOWS_HOST");
    for (std::string& arg : argv) {
      if (!arg.empty() && arg[0] == '/') {
        arg = "Z:" + arg;
        std::replace(arg.begin(), arg.end(), '/', '\\');
      }
    }
    argv.insert(argv.begin(), "wine");
    setenv("WINEDEBUG", "-all", 0);
  }
  // Under wine the host runs on wineserver, which many kill -9s of its
  // clients can bring down (its clients then report the crash, or only that
  // their connection to it was reset): then it is started afresh, at most
  // twice.
  // The wineserver a wine program starts inherits that program's limits, and
  // one under a file-size limit crashes: under a limit, it is started first,
  // without one (it stays 30 s after its last client).
  bool limited = limits.fileSize >= 0 || limits.openFiles >= 0;
  for (int attempt = 0; attempt < 3 && mPort == 0; ++attempt) {
    if (windowsHostUnderTest() && limited) runCommand({"wineserver", "-p30"});
    mPid = spawnProcess(argv, dataRoot + "/host.out", mErrPath, dataRoot, limits);
    eventually([&] { return static_cast<bool>(std::ifstream(portFile) >> mPort) && mPort != 0; },
               kPatience);
    if (mPort != 0) break;
    stop();
    if (mPid > 0) kill9();
    std::string errors = errorOutput();
    if (!windowsHostUnderTest() || (errors.find("wineserver crashed") == std::string::npos &&
                                    errors.find("wine client error") == std::string::npos))
      break;
    // A new client that finds the old server still going down crashes with it
    // again: wait until it has gone (bounded) before the second start.
    fprintf(stderr, "wineserver went down under the test; plugin-host is started afresh\n");
    runCommand({"wineserver", "-k"});
    runCommand({"timeout", "10", "wineserver", "-w"});
  }
  if (mPort == 0) throw std::runtime_error("plugin-host did not start: " + errorOutput());
}

hostProcess::~hostProcess() {
  if (mPid > 0 && stop() < 0) {
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
  }
}

int hostProcess::stop(std::chrono::milliseconds limit) {
  if (mPid <= 0) return -1;
  // Under wine a console program gets SIGINT as Ctrl+C; SIGTERM would end it at once.
  kill(mPid, windowsHostUnderTest() ? SIGINT : SIGTERM);
  int status = waitForExit(mPid, limit);
  if (status >= 0) mPid = -1;
  return status;
}

void hostProcess::kill9() {
  if (mPid <= 0) return;
  kill(mPid, SIGKILL);
  waitpid(mPid, nullptr, 0);
  mPid = -1;
}

long hostProcess::residentKiB() const {
  std::string status = readFile("/proc/" + std::to_string(mPid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

long long hostProcess::mappedBytes() const {
  std::string maps = readFile("/proc/" + std::to_string(mPid) + "/maps");
  long long total = 0;
  size_t at = 0;
  while (at < maps.size()) {
    unsigned long long start = 0, end = 0;
    if (sscanf(maps.c_str() + at, "%llx-%llx", &start, &end) == 2 &&
        (!windowsHostUnderTest() || start < (1ULL << 31))) {
      total +=
          static_cast<long long>(std::min(end, windowsHostUnderTest() ? 1ULL << 31 : end) - start);
    }
    size_t next = maps.find('\n', at);
    at = next == std::string::npos ? maps.size() : next + 1;
  }
  return total;
}

std::string hostProcess::errorOutput() const { return readFile(mErrPath); }

std::string writeHostSettings(const std::string& path,
                              const std::vector<std::vector<std::string>>& applications) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& app : applications) {
    nlohmann::json entry{{"appName", app.at(0)}, {"appID", app.at(1)}, {"token", app.at(2)}};
    if (app.size() > 3) entry["rights"] = std::vector<std::string>(app.begin() + 4, app.end());
    list.push_back(entry);
  }
  writeFile(path, nlohmann::json{{"applications", list}}.dump(2));
  return path;
}

commandResult runCommand(const std::vector<std::string>& argv, processLimits limits) {
  char outPattern[] = "/tmp/ssoCmd.XXXXXX";
  int fd = mkstemp(outPattern);
  close(fd);
  std::string outPath = outPattern;
  std::string errPath = outPath + ".err";
  pid_t pid = spawnProcess(argv, outPath, errPath, "", limits);
  int status = waitForExit(pid, std::chrono::milliseconds(120000));
  commandResult result{status, readFile(outPath), readFile(errPath)};
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

}  // namespace testSupport
}  // namespace vorn

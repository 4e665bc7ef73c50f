#include "childProcess.h"
#include "eventually.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vorn {
namespace testSupport {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& dataRoot, processLimits limits) {
  // Unwritten output would otherwise be written twice, by the child as well.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (limits.fileSize >= 0) {
    // A full disk: writes beyond the limit fail (EFBIG) instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(limits.fileSize), static_cast<rlim_t>(limits.fileSize)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (limits.openFiles >= 0) {
    rlimit limit{static_cast<rlim_t>(limits.openFiles), static_cast<rlim_t>(limits.openFiles)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (!dataRoot.empty()) setenv("ProgramData", dataRoot.c_str(), 1);
  FILE* out = freopen(outPath.c_str(), "w", stdout);
  FILE* err = freopen(errPath.c_str(), "w", stderr);
  (void)out;
  (void)err;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

pid_t spawnUntilReady(const std::vector<std::string>& argv, const std::string& outPath,
                      const std::string& errPath, const std::string& readyFile,
                      std::chrono::milliseconds limit, int& exitStatus) {
  exitStatus = -1;
  pid_t pid = spawnProcess(argv, outPath, errPath);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat ready {};
    if (stat(readyFile.c_str(), &ready) == 0 && ready.st_size > 0) return pid;
    exitStatus = waitForExit(pid, std::chrono::milliseconds(10));
    if (exitStatus >= 0) return -1;
  }
  stopProcess(pid, SIGTERM, std::chrono::seconds(5));
  exitStatus = -1;
  return -1;
}

int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int stopProcess(pid_t pid, int signal, std::chrono::milliseconds limit) {
  kill(pid, signal);
  int status = waitForExit(pid, limit);
  if (status >= 0) return status;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 128 + SIGKILL;
}

}  // namespace testSupport
}  // namespace vorn

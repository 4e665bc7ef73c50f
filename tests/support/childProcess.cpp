/*
 * Runs child programs for tests with their output sent to files, and collects how they ended. A
 * child is forked and exec'd with optional limits and data root, and one variant then polls until
 * the child has written a ready file. Timed waits go through waitForExit, which also reaps the
 * child, so a pid whose status has been returned must not be waited for or signalled again.
 * Statuses follow the shell: the exit code, or 128 plus the signal number.
 */
#include "childProcess.h"
#include "eventually.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vorn {
namespace testSupport {

namespace {

// argv[0] as execvp would find it on PATH, looked up before the fork.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    // An empty PATH entry means the current directory: "/bin::/usr/bin" tries /bin/name, ./name,
    // then /usr/bin/name.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& dataRoot, processLimits limits) {
  // The test process has threads (servers, readers), so everything that may
  // take a lock (allocation, stdio, the environment) happens before the fork:
  // the child only moves descriptors, sets limits and execs.
  std::string program = programPath(argv.at(0));
  std::vector<char*> args;
  // These pointers borrow the strings of argv, which must stay unchanged until the fork has copied
  // the memory.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::string programData = "ProgramData=" + dataRoot;
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // An inherited value is dropped so the child sees one ProgramData entry, the one added below.
    if (!dataRoot.empty() && strncmp(*variable, "ProgramData=", 12) == 0) continue;
    environment.push_back(*variable);
  }
  if (!dataRoot.empty()) environment.push_back(const_cast<char*>(programData.c_str()));
  environment.push_back(nullptr);
  // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on stdout and stderr stay
  // open.
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  rlimit fileSize{static_cast<rlim_t>(limits.fileSize), static_cast<rlim_t>(limits.fileSize)};
  rlimit openFiles{static_cast<rlim_t>(limits.openFiles), static_cast<rlim_t>(limits.openFiles)};
  // Unwritten output would otherwise be written twice, by the child as well.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (limits.fileSize >= 0) {
      // A full disk: writes beyond the limit fail (EFBIG) instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &fileSize);
    }
    if (limits.openFiles >= 0) setrlimit(RLIMIT_NOFILE, &openFiles);
    if (limits.user >= 0) {
      gid_t none[1] = {static_cast<gid_t>(limits.user)};
      // Groups go first: once setuid has given up root, the process may no longer change them.
      if (setgroups(1, none) != 0 || setgid(static_cast<gid_t>(limits.user)) != 0 ||
          setuid(static_cast<uid_t>(limits.user)) != 0) {
        _exit(126);
      }
    }
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execve(program.c_str(), args.data(), environment.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return pid;
}

pid_t spawnUntilReady(const std::vector<std::string>& argv, const std::string& outPath,
                      const std::string& errPath, const std::string& readyFile,
                      std::chrono::milliseconds limit, int& exitStatus) {
  exitStatus = -1;
  pid_t pid = spawnProcess(argv, outPath, errPath);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat ready {};
    // An empty file does not count, since it may exist before its content does.
    if (stat(readyFile.c_str(), &ready) == 0 && ready.st_size > 0) return pid;
    // This wait also paces the loop, at about 10 ms between looks at the file.
    exitStatus = waitForExit(pid, std::chrono::milliseconds(10));
    if (exitStatus >= 0) return -1;
  }
  stopProcess(pid, SIGTERM, std::chrono::seconds(5));
  // With a return of -1, this tells a timeout from an early exit, which leaves its status here.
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
  // SIGKILL cannot be caught or ignored, so this wait needs no limit; the result is 128 + 9 = 137.
  waitpid(pid, nullptr, 0);
  return 128 + SIGKILL;
}

}  // namespace testSupport
}  // namespace vorn

// Child processes for the fixtures: started with their output in files, ended with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn {
namespace testSupport {

// Resource limits for a child; negative values leave the limit as it is.
struct processLimits {
  long long fileSize = -1;   // bytes a file it writes may hold (a full disk)
  long long openFiles = -1;  // descriptors it may hold open
  long long user = -1;       // the uid and gid it runs as (a test run as root)
};

// Starts argv with stdout and stderr written to the given files; dataRoot, when
// given, becomes ProgramData.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& dataRoot = "",
                   processLimits limits = {});

// Starts argv like spawnProcess and waits until readyFile holds something:
// the pid then, or -1 when the program ended first (exitStatus says how) or
// did not get ready within limit (it is stopped, exitStatus -1).
pid_t spawnUntilReady(const std::vector<std::string>& argv, const std::string& outPath,
                      const std::string& errPath, const std::string& readyFile,
                      std::chrono::milliseconds limit, int& exitStatus);

// The exit status (128 + signal when killed), or -1 when it has not ended within limit.
int waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Sends signal and waits up to limit; SIGKILL after that. The exit status.
int stopProcess(pid_t pid, int signal, std::chrono::milliseconds limit);

}  // namespace testSupport
}  // namespace vorn

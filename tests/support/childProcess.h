// Child processes for the fixtures: started with their output in files, ended with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn {
namespace testSupport {

// Starts argv with stdout and stderr written to the given files; dataRoot, when
// given, becomes ProgramData; fileSizeLimit >= 0 caps the size of files it writes.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& dataRoot = "",
                   long long fileSizeLimit = -1);

// The exit status (128 + signal when killed), or -1 when it has not ended within limit.
int waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Sends signal and waits up to limit; SIGKILL after that. The exit status.
int stopProcess(pid_t pid, int signal, std::chrono::milliseconds limit);

}  // namespace testSupport
}  // namespace vorn

// plugin-host run as a child process on a loopback port of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "childProcess.h"

namespace vorn {
namespace testSupport {

// The plugin-host the end-to-end tests run: SSO_TEST_HOST when set (a host built
// elsewhere, with its plug-in beside it), else this build's.
std::string hostProgram();

class hostProcess {
 public:
  // Starts plugin-host with ProgramData = dataRoot and the given extra arguments
  // (--listen and --port-file are added); waits until it listens.
  hostProcess(const std::string& dataRoot, const std::vector<std::string>& arguments,
              processLimits limits = {});
  ~hostProcess();

  int port() const { return mPort; }
  pid_t pid() const { return mPid; }
  // Sends SIGTERM and waits up to limit; the exit status, or -1 when it did not end.
  int stop(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Ends it at once with SIGKILL.
  void kill9();
  // Resident memory in KiB, from /proc.
  long residentKiB() const;
  // The address space the host has mapped, in bytes: under wine what the
  // 32-bit Windows process holds of its 2 GiB (mappings below 0x80000000),
  // here all of it.
  long long mappedBytes() const;
  // What the host wrote to stderr so far.
  std::string errorOutput() const;

 private:
  pid_t mPid = -1;
  int mPort = 0;
  std::string mErrPath;
};

// Writes a host settings file accepting the given applications (name, id,
// token, and optionally "rights" followed by the rights: {name, id, token,
// "rights"} has an empty rights list).
std::string writeHostSettings(const std::string& path,
                              const std::vector<std::vector<std::string>>& applications);

// Runs a program and returns its exit status, with stdout and stderr captured.
struct commandResult {
  int status;
  std::string out;
  std::string err;
};
// Runs argv to its end (at most 120 s), under limits (another user among them).
commandResult runCommand(const std::vector<std::string>& argv, processLimits limits = {});

}  // namespace testSupport
}  // namespace vorn

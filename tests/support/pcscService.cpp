/*
 * Runs the serve script as a child process in a temporary folder and steers the daemon behind it.
 * Two processes are involved: mPid is the script, while signals go to the pid found in
 * run/pcscd.pid. start() has to succeed first, because it learns the port that restart() hands
 * back to the script.
 */
#include "pcscService.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "childProcess.h"
#include "hostProcess.h"
#include "tempDataRoot.h"

namespace vorn {
namespace testSupport {

namespace {

// The serve script's exit status when no mount namespace can be made.
constexpr int kNoNamespace = 3;

}  // namespace

pcscService::pcscService() {
  char pattern[] = "/tmp/ssoPcsc.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for pcscd");
  mPrefix = pattern;
}

pcscService::~pcscService() {
  if (mPid > 0) stopProcess(mPid, SIGTERM, std::chrono::seconds(5));
  runCommand({"rm", "-rf", mPrefix});
}

bool pcscService::start(std::string& reason) {
  int exitStatus;
  mPid = spawnUntilReady({SSO_PCSC_SERVE, mPrefix}, mPrefix + "/serve.out", mPrefix + "/serve.err",
                         mPrefix + "/port", std::chrono::seconds(20), exitStatus);
  // Exit status 3 becomes a plain false with the script's error text as the reason; any other
  // failed start throws.
  if (mPid < 0) {
    reason = readFile(mPrefix + "/serve.err");
    if (exitStatus == kNoNamespace) return false;
    throw std::runtime_error("pcscd did not start: " + reason);
  }
  std::ifstream(mPrefix + "/port") >> mPort;
  setenv("PCSCLITE_CSOCK_NAME", socketPath().c_str(), 1);
  return true;
}

void pcscService::signalDaemon(int signal) {
  int daemon = 0;
  std::ifstream(mPrefix + "/run/pcscd.pid") >> daemon;
  // The pid stays 0 when the file is missing or holds no number. The check matters because kill(0,
  // ...) would signal the test's own process group.
  if (daemon > 0) ::kill(daemon, signal);
}

void pcscService::kill() {
  signalDaemon(SIGKILL);
  // The serve script ends with its daemon.
  if (mPid > 0 && waitForExit(mPid, std::chrono::seconds(5)) < 0) {
    stopProcess(mPid, SIGKILL, std::chrono::seconds(5));
  }
  // With -1 the destructor does not try to stop a script that is already gone.
  mPid = -1;
}

void pcscService::freeze() { signalDaemon(SIGSTOP); }

void pcscService::thaw() { signalDaemon(SIGCONT); }

void pcscService::restart() {
  if (mPid > 0) kill();
  // The last run left its port file behind; it goes first, so that a file found there comes from
  // the new run.
  remove((mPrefix + "/port").c_str());
  int exitStatus;
  mPid = spawnUntilReady({SSO_PCSC_SERVE, mPrefix, std::to_string(mPort)}, mPrefix + "/serve.out",
                         mPrefix + "/serve.err", mPrefix + "/port", std::chrono::seconds(20),
                         exitStatus);
  if (mPid < 0)
    throw std::runtime_error("pcscd did not start again: " + readFile(mPrefix + "/serve.err"));
}

}  // namespace testSupport
}  // namespace vorn

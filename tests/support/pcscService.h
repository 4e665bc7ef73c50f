// Debian's pcscd with the vpcd virtual reader, run for one test in a private
// mount namespace so that its socket is the test's own. Cards are put into
// "Test Reader 00 00" on cardPort() and "Test Reader 00 01" on cardPort() + 1
// (see virtualCard.h). Clients find it through PCSCLITE_CSOCK_NAME, which
// start() sets for this process and the hosts it starts.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorn {
namespace testSupport {

class pcscService {
 public:
  pcscService();
  ~pcscService();
  pcscService(const pcscService&) = delete;
  pcscService& operator=(const pcscService&) = delete;

  // False, with the reason, when this machine cannot give pcscd a namespace of
  // its own (the tests then skip); throws when pcscd fails otherwise.
  bool start(std::string& reason);
  // Kills the daemon at once (SIGKILL), as a crash would.
  void kill();
  // Starts it again on the same port.
  void restart();
  // Stops the daemon (SIGSTOP) and lets it go on (SIGCONT): a service that hangs.
  void freeze();
  void thaw();

  int cardPort() const { return mPort; }
  std::string socketPath() const { return mPrefix + "/run/pcscd.comm"; }

 private:
  // The daemon's pid is in its pid file, below the run folder it was given.
  void signalDaemon(int signal);

  std::string mPrefix;
  pid_t mPid = -1;
  int mPort = 0;
};

}  // namespace testSupport
}  // namespace vorn

// The Windows host's admin pipe, end to end: plugin-host.exe under wine with
// --admin-pipe, and ssoctl.exe talking to it over the pipe. Only under wine
// (scripts/test --windows): the pipe is Windows' admin channel, the Unix-domain
// socket is this system's (adminSocketTest.cpp). The DACL, the connection cap
// and the identity checks are shown in-process under wine (adminPipeTests.exe).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "childProcess.h"
#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "nobodysListener.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class adminPipeTest : public e2eTest {
 protected:
  void SetUp() override {
    if (!windowsHostUnderTest()) {
      GTEST_SKIP() << "the admin pipe is the Windows host's (scripts/test --windows)";
    }
    pipe = "\\\\.\\pipe\\ssoAdminPipeE2e-" + std::to_string(getpid());
  }
  // ssoctl.exe beside plugin-host.exe's build, under wine, over the pipe or
  // where says.
  std::vector<std::string> ssoctlExe(const std::vector<std::string>& command,
                                     std::vector<std::string> where = {}) {
    std::string host = getenv("SSO_TEST_WINDOWS_HOST");
    std::string tools = host.substr(0, host.rfind("/host/")) + "/tools/ssoctl.exe";
    if (where.empty()) where = {"--socket", pipe};
    std::vector<std::string> argv{"wine", tools};
    argv.insert(argv.end(), where.begin(), where.end());
    for (const std::string& flag :
         {std::string("--app-name"), kAdmin.appName, std::string("--app-id"), kAdmin.appID,
          std::string("--token"), kAdmin.token}) {
      argv.push_back(flag);
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  std::string pipe;
};

}  // namespace

TEST_F(adminPipeTest, ssoctlExeIsServedOverThePipeAndASecondHostOnItsNameAndPortRefusesToStart) {
  auto host = startHost({"--admin-pipe", pipe});
  EXPECT_TRUE(waitForHostLog("listening on the admin pipe " + pipe +
                                 " (LocalSystem, the Administrators, plugin-host's user)",
                             kPatience))
      << hostLog();
  commandResult served = runCommand(ssoctlExe({"status", "--json"}));
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("\"version\""), std::string::npos) << served.out;
  EXPECT_NE(hostLog().find("client login of admin answered errCode 0"), std::string::npos)
      << hostLog();

  // Another host with the same port and pipe finds both taken and does not
  // start: exit 1 with the reasons.
  std::vector<std::string> argv{"wine",         getenv("SSO_TEST_WINDOWS_HOST"),
                                "--listen",     "127.0.0.1:" + std::to_string(host->port()),
                                "--admin-pipe", pipe};
  for (std::string argument : hostArguments()) {
    if (argument[0] == '/') {
      argument = "Z:" + argument;
      std::replace(argument.begin(), argument.end(), '/', '\\');
    }
    argv.push_back(argument);
  }
  pid_t second =
      spawnProcess(argv, root.path() + "/second.out", root.path() + "/second.err", root.path());
  ASSERT_GT(second, 0);
  int ended = waitForExit(second, kPatience);
  if (ended < 0) ended = stopProcess(second, SIGKILL, kPatience);  // never left behind
  EXPECT_EQ(ended, 1);
  std::string said = readFile(root.path() + "/second.err");
  EXPECT_NE(said.find("cannot listen on the admin pipe " + pipe), std::string::npos) << said;
  EXPECT_NE(said.find("exists already"), std::string::npos) << said;

  // The first host serves on.
  commandResult still = runCommand(ssoctlExe({"login"}));
  EXPECT_EQ(still.status, 0) << still.err;
}

TEST_F(adminPipeTest, stopEndsWithinTheBoundWhileSsoctlExeWaitsOnThePipe) {
  loopbackHttp receiver;
  receiver.hang();
  auto host = startHost({"--admin-pipe", pipe});
  ASSERT_TRUE(waitForHostLog("listening on the admin pipe " + pipe, kPatience)) << hostLog();
  // An upload to a receiver that never answers: ssoctl.exe waits for its
  // status on its connection, in a wait of the host's.
  pid_t waiting = spawnProcess(ssoctlExe({"upload-logs", "--url", receiver.url("/up/"),
                                          "--terminal", "WS-1", "--wait", "--wait-seconds", "600"}),
                               root.path() + "/ssoctl.out", root.path() + "/ssoctl.err");
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(receiver.waitForRequests(1, kPatience)) << hostLog();

  // Under wine stop may take 2 s whatever is pending.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host->stop(2000ms), 0) << hostLog();
  printf("plugin-host.exe stopped in %.3f s with ssoctl.exe waiting on its pipe\n",
         secondsOf(std::chrono::steady_clock::now() - asked));
  // ssoctl.exe learns its host has gone: it ends, and not with success.
  int ended = waitForExit(waiting, kPatience);
  if (ended < 0) stopProcess(waiting, SIGKILL, kPatience);
  EXPECT_GT(ended, 0) << readFile(root.path() + "/ssoctl.err");
  printf("ssoctl.exe ended %d: %s\n", ended, readFile(root.path() + "/ssoctl.err").c_str());
  receiver.release();
}

TEST_F(adminPipeTest, ssoctlExeSendsNothingOverTcpToAListenerWhoseOwningProcessIsNotNamed) {
  // ssoctl.exe looks up the server's end of its connection in the system's
  // table of connections. Wine finds it there but names no owning process
  // of any connection (pid 0 for each), so under wine even plugin-host.exe's
  // port is refused; on Windows its owner is plugin-host.exe, whose token is
  // checked as the admin pipe's server's is.
  auto host = startHost();
  commandResult refused =
      runCommand(ssoctlExe({"login"}, {"--host", "127.0.0.1:" + std::to_string(host->port())}));
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  // (Wine has also been seen not to list the connection at all: refused too.)
  EXPECT_TRUE(refused.err.find("has no owning process the system names") != std::string::npos ||
              refused.err.find("is not in the system's table of connections") != std::string::npos)
      << refused.err;
  EXPECT_EQ(hostLog().find("client login of admin"), std::string::npos) << hostLog();

  // Another user's listener, outside wine: nothing is sent to it either.
  if (geteuid() != 0) GTEST_SKIP() << "the squatter runs as another user: needs root";
  nobodysListener squatter(loopbackV4());
  ASSERT_TRUE(squatter.listening());
  commandResult sent =
      runCommand(ssoctlExe({"login"}, {"--host", "127.0.0.1:" + std::to_string(squatter.port())}));
  EXPECT_EQ(sent.status, 3) << sent.out << sent.err;
  EXPECT_NE(sent.err.find("no credentials are sent to it"), std::string::npos) << sent.err;
  std::string received;
  ASSERT_TRUE(squatter.nextConnection(received)) << "ssoctl.exe connected and closed again";
  EXPECT_EQ(received, "") << "no login, no token";
}

// The host's local admin socket: served beside TCP, refused to users who are
// not root, the host's own user or its admin group (by the kernel's word of
// the peer), and ssoctl sending its credentials only to a server it trusts.
// Linux only: plugin-host.exe under wine has no admin socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "childProcess.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kPatienceMs = static_cast<int>(kPatience.count() * 1000);

// A folder anybody may enter, for a socket whose own mode decides.
struct openFolder {
  openFolder() {
    char pattern[] = "/tmp/ssoAdminSocket.XXXXXX";
    path = mkdtemp(pattern);
    chmod(path.c_str(), 0755);
  }
  ~openFolder() {
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  std::string path;
};

class adminSocketTest : public e2eTest {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "plugin-host.exe under wine has no admin socket";
    if (geteuid() != 0) GTEST_SKIP() << "runs a client as another user: needs root";
  }
  // ssoctl with the administrator's credentials as flags and the given options.
  commandResult ssoctlAs(const std::vector<std::string>& before,
                         const std::vector<std::string>& options,
                         const std::vector<std::string>& command) {
    std::vector<std::string> argv = before;
    argv.push_back(SSO_SSOCTL_PATH);
    argv.insert(argv.end(), options.begin(), options.end());
    for (const std::string& flag :
         {std::string("--app-name"), kAdmin.appName, std::string("--app-id"), kAdmin.appID,
          std::string("--token"), kAdmin.token}) {
      argv.push_back(flag);
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return runCommand(argv);
  }
  const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups"};
};

// A listener of the test's own; true when a connection is waiting to be accepted.
bool connectionWaiting(int listener) {
  pollfd ready{listener, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

}  // namespace

TEST_F(adminSocketTest, rootIsServedOnTheSocketAndAnotherUserIsRefusedEvenWhenTheModeLetsItIn) {
  openFolder folder;
  std::string socketPath = folder.path + "/admin.sock";
  auto host = startHost({"--admin-socket", socketPath});
  struct stat status {};
  ASSERT_EQ(lstat(socketPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "without --admin-group only root may connect";

  commandResult served = ssoctlAs({}, {"--socket", socketPath}, {"status", "--json"});
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("\"version\""), std::string::npos) << served.out;

  // The mode keeps others out ...
  commandResult denied = ssoctlAs(asNobody, {"--socket", socketPath}, {"status"});
  EXPECT_EQ(denied.status, 3) << denied.out << denied.err;
  EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
  // ... and where a mode is set wrong, the peer's uid still does.
  ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
  commandResult refused = ssoctlAs(asNobody, {"--socket", socketPath}, {"status"});
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_EQ(refused.out.find("version"), std::string::npos) << refused.out;
  EXPECT_TRUE(waitForHostLog("refused: uid 65534 (pid", kPatience)) << hostLog();
  EXPECT_EQ(hostLog().find("client login of admin answered errCode 0"),
            hostLog().rfind("client login of admin answered errCode 0"))
      << "only root's login was served";

  EXPECT_EQ(host->stop(), 0);
  EXPECT_NE(lstat(socketPath.c_str(), &status), 0) << "the socket goes with the host";
}

TEST_F(adminSocketTest, ssoctlSendsNoCredentialsToASocketServedByAnotherUser) {
  openFolder folder;
  std::string socketPath = folder.path + "/admin.sock";
  ASSERT_EQ(chown(folder.path.c_str(), kNobody, kNobody), 0) << "a folder the squatter may write";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // A user without rights listening where the host would: it reports the
    // bytes it receives.
    close(report[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    chmod(socketPath.c_str(), 0666);
    listen(listener, 4);
    if (write(report[1], "L", 1) != 1) _exit(1);
    int client = accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t got;
    while ((got = read(client, buffer, sizeof buffer)) > 0) {
      if (write(report[1], buffer, static_cast<size_t>(got)) != got) _exit(1);
    }
    _exit(0);
  }
  close(report[1]);
  pollfd ready{report[0], POLLIN, 0};
  char listening = 0;
  ASSERT_EQ(poll(&ready, 1, kPatienceMs), 1);
  ASSERT_EQ(read(report[0], &listening, 1), 1);

  commandResult sent = ssoctlAs({}, {"--socket", socketPath}, {"status"});
  EXPECT_EQ(sent.status, 3) << sent.out << sent.err;
  EXPECT_NE(sent.err.find("the server runs as uid 65534"), std::string::npos) << sent.err;

  // ssoctl has closed the connection: whatever it sent is in the pipe now.
  std::string received;
  char buffer[4096];
  ssize_t got;
  while (poll(&ready, 1, kPatienceMs) == 1 && (got = read(report[0], buffer, sizeof buffer)) > 0) {
    received.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(received, "") << "no login, no token";
  close(report[0]);
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
}

TEST_F(adminSocketTest, aSquatterOnTheTcpPortGetsNothingFromSsoctlWithItsDefaults) {
  // Before: `ssoctl status` sent its whole login (token included) to whoever
  // listened on 127.0.0.1:17380 while the host was down.
  int squatter = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(17380);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(squatter);
    GTEST_SKIP() << "127.0.0.1:17380 is taken on this machine";
  }
  ASSERT_EQ(listen(squatter, 4), 0);
  struct stat status {};
  if (lstat("/run/sso-customization/admin.sock", &status) == 0) {
    close(squatter);
    GTEST_SKIP() << "the service is installed and running on this machine";
  }

  commandResult defaults = ssoctlAs({}, {}, {"status"});
  EXPECT_EQ(defaults.status, 3) << defaults.out << defaults.err;
  EXPECT_NE(defaults.err.find("is not there"), std::string::npos) << defaults.err;
  EXPECT_EQ(defaults.err.find("--host"), std::string::npos)
      << "no address is offered where a squatter may listen: " << defaults.err;
  // ssoctl has ended: a connection it had made would be waiting here.
  EXPECT_FALSE(connectionWaiting(squatter)) << "ssoctl connected to the squatter";

  // Naming the port is the user's own choice, and reaches it.
  commandResult chosen =
      ssoctlAs({}, {"--host", "127.0.0.1:17380", "--timeout-ms", "500"}, {"status"});
  EXPECT_NE(chosen.status, 0);
  EXPECT_TRUE(connectionWaiting(squatter)) << "the control: --host does connect";
  close(squatter);
}

TEST_F(adminSocketTest, theAdminGroupsMembersAreServedAndOthersRefused) {
  openFolder folder;
  std::string socketPath = folder.path + "/admin.sock";
  // nobody's own group stands in for an admin group.
  auto host = startHost({"--admin-socket", socketPath, "--admin-group", "nogroup"});
  struct stat status {};
  ASSERT_EQ(lstat(socketPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u);
  EXPECT_EQ(status.st_gid, kNobody);
  struct row {
    const char* who;
    std::vector<std::string> as;
    int status;
  } rows[] = {
      {"a member (primary group)", asNobody, 0},
      {"a member by the user database (another primary group)",
       {"setpriv", "--reuid=65534", "--regid=65533", "--groups=65534"},
       0},
      {"not a member", {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"}, 3},
  };
  for (const row& r : rows) {
    commandResult answered = ssoctlAs(r.as, {"--socket", socketPath}, {"login"});
    EXPECT_EQ(answered.status, r.status) << r.who << ": " << answered.out << answered.err;
  }
}

TEST_F(adminSocketTest, aSquattedTcpPortDoesNotKeepTheHostFromServingOnItsAdminSocket) {
  // Before: a user listening on the host's port while it was down made it
  // exit 1 at start (no logouts delivered until the port was free and the
  // host restarted). Not inherited by the host, so that closing it frees the port.
  int squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(squatter, 4), 0);
  socklen_t size = sizeof address;
  getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &size);
  int port = ntohs(address.sin_port);

  openFolder folder;
  std::string socketPath = folder.path + "/admin.sock";
  std::vector<std::string> argv{
      hostProgram(), "--listen", "127.0.0.1:" + std::to_string(port), "--admin-socket", socketPath,
      "--devices",   "rpc"};
  for (const std::string& argument : hostArguments()) argv.push_back(argument);
  pid_t host =
      spawnProcess(argv, root.path() + "/host.out", root.path() + "/host.err", root.path());
  ASSERT_GT(host, 0);
  EXPECT_TRUE(eventually(
      [&] {
        return readFile(root.path() + "/host.err").find("serving on the admin socket meanwhile") !=
               std::string::npos;
      },
      kPatience))
      << readFile(root.path() + "/host.err");
  commandResult served = ssoctlAs({}, {"--socket", socketPath}, {"status"});
  EXPECT_EQ(served.status, 0) << served.err;

  // The port once free is served, without a restart.
  close(squatter);
  EXPECT_TRUE(eventually(
      [&] {
        return readFile(root.path() + "/host.err")
                   .find("listening on 127.0.0.1:" + std::to_string(port) + " (it was taken") !=
               std::string::npos;
      },
      kPatience))
      << readFile(root.path() + "/host.err");
  commandResult overTcp = ssoctlAs({}, {"--host", "127.0.0.1:" + std::to_string(port)}, {"login"});
  EXPECT_EQ(overTcp.status, 0) << overTcp.err;
  EXPECT_EQ(stopProcess(host, SIGTERM, 5s), 0);
}

// The host's local admin socket: served beside TCP, refused to users who are
// not root, the host's own user or its admin group (by the kernel's word of
// the peer), and ssoctl sending its credentials only to a server it trusts.
// Linux only: plugin-host.exe under wine has no admin socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "childProcess.h"
#include "loopbackHttp.h"
#include "nobodysListener.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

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
  // A user without rights listening where the host would.
  nobodysListener squatter(unixAddress(socketPath));
  ASSERT_TRUE(squatter.listening());
  chmod(socketPath.c_str(), 0666);

  commandResult sent = ssoctlAs({}, {"--socket", socketPath}, {"status"});
  EXPECT_EQ(sent.status, 3) << sent.out << sent.err;
  EXPECT_NE(sent.err.find("the server runs as uid 65534"), std::string::npos) << sent.err;
  std::string received;
  ASSERT_TRUE(squatter.nextConnection(received)) << "ssoctl connected and closed again";
  EXPECT_EQ(received, "") << "no login, no token";
}

TEST_F(adminSocketTest, ssoctlSendsNoCredentialsToATcpListenerOfAnotherUser) {
  // Before: `ssoctl --host 127.0.0.1:PORT` sent its whole login (token
  // included) to whoever listened there.
  sockaddr_in v4 = loopbackV4();
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  // A dual-stack listener's end of an IPv4 connection is in the IPv6 table.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
  struct row {
    const char* listener;
    std::unique_ptr<nobodysListener> squatter;
    std::string reached;  // the --host address without the port
  };
  row rows[] = {{"IPv4", std::make_unique<nobodysListener>(v4), "127.0.0.1"},
                {"IPv6", std::make_unique<nobodysListener>(v6), "[::1]"},
                {"dual-stack", std::make_unique<nobodysListener>(mapped), "127.0.0.1"},
                // The server's end stays a request the kernel shows as uid 0 in
                // its socket diagnostics: its listener's uid is what counts.
                {"accepting only once data arrives", std::make_unique<nobodysListener>(v4, true),
                 "127.0.0.1"}};
  for (row& r : rows) {
    ASSERT_TRUE(r.squatter->listening()) << r.listener;
    std::string address = r.reached + ":" + std::to_string(r.squatter->port());
    commandResult sent = ssoctlAs({}, {"--host", address}, {"status"});
    EXPECT_EQ(sent.status, 3) << r.listener << ": " << sent.out << sent.err;
    EXPECT_NE(sent.err.find("belongs to uid 65534"), std::string::npos)
        << r.listener << ": " << sent.err;
    std::string received;
    ASSERT_TRUE(r.squatter->nextConnection(received)) << r.listener << ": ssoctl connected";
    EXPECT_EQ(received, "") << r.listener << ": no login, no token";
  }
}

TEST_F(adminSocketTest, aSquatterOnTheTcpPortGetsNothingFromSsoctlWithItsDefaults) {
  // Before: `ssoctl status` sent its whole login (token included) to whoever
  // listened on 127.0.0.1:17380 while the host was down.
  int squatter = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopbackV4(17380);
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
  // host restarted). Neither socket is inherited by the host.
  //
  // The port stays the test's until the end: a socket bound to it (with
  // SO_REUSEADDR, as the host binds, and never listening) keeps every other
  // connection's and bind(0)'s choice of a port off it, while the host may
  // still listen there once the squatter has gone. A port merely picked and
  // released could be taken by another test's connection in between.
  int yes = 1;
  int reserved = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(reserved, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopbackV4();
  ASSERT_EQ(bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &size);
  int port = ntohs(address.sin_port);
  int squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(squatter, 4), 0);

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
  close(reserved);
}

TEST_F(adminSocketTest, whateverIsPutAtTheSocketsPathKeepsTheHostFromItOnlyUntilItIsGone) {
  // Before: a directory, a link, a FIFO or another user's socket at
  // --admin-socket made the host exit 1, serving neither TCP nor removals.
  openFolder folder;
  ASSERT_EQ(chown(folder.path.c_str(), kNobody, kNobody), 0) << "a folder the squatter may write";
  std::string linkTarget = folder.path + "/elsewhere";
  std::unique_ptr<nobodysListener> squatter;
  auto ownSocket = [](const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(path);
    bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                (!listening || listen(fd, 4) == 0);
    close(fd);  // a socket nobody listens on is left
    return made;
  };
  struct row {
    const char* what;
    std::function<bool(const std::string&)> plant;
    std::string named;  // in the host's line; empty: the host takes the path at once
    std::function<void(const std::string&)> free;
  };
  auto unlinkIt = [](const std::string& path) { unlink(path.c_str()); };
  std::vector<row> rows{
      {"a directory", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
       "a directory is there (it is left alone)",
       [](const std::string& path) { rmdir(path.c_str()); }},
      {"a symbolic link",
       [&](const std::string& path) { return symlink(linkTarget.c_str(), path.c_str()) == 0; },
       "a symbolic link to " + linkTarget + " is there", unlinkIt},
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
       "a FIFO is there", unlinkIt},
      {"another user's listening socket",
       [&](const std::string& path) {
         squatter = std::make_unique<nobodysListener>(unixAddress(path));
         return squatter->listening();
       },
       "a socket another process listens on is there (uid 65534, pid",
       [&](const std::string& path) {
         squatter->stop();
         unlink(path.c_str());
       }},
      {"another user's socket nobody listens on",
       [&](const std::string& path) {
         return ownSocket(path, false) && lchown(path.c_str(), kNobody, kNobody) == 0;
       },
       "a socket of uid 65534 that nobody listens on is there", unlinkIt},
      {"a socket of the host's own user nobody listens on (a host gone)",
       [&](const std::string& path) { return ownSocket(path, true); }, "",
       [](const std::string&) {}},
  };
  // A host each, at once: the retries run side by side.
  loopbackHttp endpoint;
  std::vector<std::unique_ptr<tempDataRoot>> roots;
  std::vector<std::unique_ptr<hostProcess>> hosts;
  auto pathOf = [&](size_t i) { return folder.path + "/admin" + std::to_string(i) + ".sock"; };
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].plant(pathOf(i))) << rows[i].what;
    roots.push_back(std::make_unique<tempDataRoot>());
    std::vector<std::string> arguments = prepareHost(*roots[i]);
    arguments.insert(arguments.end(), {"--admin-socket", pathOf(i)});
    hosts.push_back(std::make_unique<hostProcess>(roots[i]->path(), arguments));
  }
  std::string served = " (root, plugin-host's user)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    std::string line = r.named.empty()
                           ? "listening on the admin socket " + pathOf(i) + served
                           : "cannot listen on the admin socket " + pathOf(i) + ": " + r.named;
    EXPECT_TRUE(vorn::testSupport::waitForHostLog(*roots[i], line, kPatience))
        << r.what << ": " << hostLogOfAllDays(*roots[i]);
    // Served over TCP meanwhile, and a key pulled out is logged out.
    commandResult set = ssoctlAsAdmin(hosts[i]->port(), {"set-url", "--app", "crm", "--url",
                                                         endpoint.url("/" + std::to_string(i))});
    EXPECT_EQ(set.status, 0) << r.what << ": " << set.out << set.err;
    EXPECT_TRUE(vorn::testSupport::waitForHostLog(
        *roots[i], "login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
        << r.what;
    commandResult pulled =
        ssoctlAsAdmin(hosts[i]->port(), {"device", "remove", "--number", "K" + std::to_string(i)});
    EXPECT_EQ(pulled.status, 0) << r.what << ": " << pulled.out << pulled.err;
  }
  ASSERT_TRUE(endpoint.waitForRequests(rows.size(), kPatience));
  for (const receivedRequest& posted : endpoint.requests()) {
    std::string key = "keyNumber=K" + posted.path.substr(1);
    EXPECT_NE(posted.body.find(key), std::string::npos) << posted.path << ": " << posted.body;
  }
  struct stat status {};
  EXPECT_NE(lstat(linkTarget.c_str(), &status), 0) << "the link was not followed";

  for (size_t i = 0; i < rows.size(); ++i) rows[i].free(pathOf(i));
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    if (!r.named.empty()) {
      EXPECT_TRUE(vorn::testSupport::waitForHostLog(
          *roots[i],
          "listening on the admin socket " + pathOf(i) + served + " (it was taken before)",
          kPatience))
          << r.what << ": " << hostLogOfAllDays(*roots[i]);
    }
    commandResult overSocket = ssoctlAs({}, {"--socket", pathOf(i)}, {"login"});
    EXPECT_EQ(overSocket.status, 0) << r.what << ": " << overSocket.err;
    EXPECT_EQ(hosts[i]->stop(), 0) << r.what;
    EXPECT_NE(lstat(pathOf(i).c_str(), &status), 0) << r.what << ": the socket goes with the host";
  }
}

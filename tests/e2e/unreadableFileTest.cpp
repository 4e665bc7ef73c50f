// Files the service cannot read are not damaged files: an administrator's
// copy moved back as root's (root:root 0600) stops the start, fails a reload
// with the endpoints kept, is named by --check run as root, and is never set
// aside or written over. The host runs as another user, as the package runs
// it, owning the data root: so these tests need root. Also what ssoctl says
// of a refusal and of a service the host does not serve, and a data folder
// that cannot be had.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "childProcess.h"
#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// The service's user in these tests: a uid no one else uses, without a name.
constexpr long long kServiceUid = 4242;

struct keptFile {
  const char* name;     // in the configuration folder
  const char* content;  // what the administrator's copy holds
};

const keptFile kKeptFiles[] = {
    {"SSOconf.ini", R"({"crm": {"isHttps": "0", "url": "http://127.0.0.1:1/out"}})"},
    {"settings.json", R"({"loginAppID": "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b"})"},
    {"SSOlogoutRetry.json",
     R"({"add": "1", "appName": "crm", "devNumber": "K1", "deadline": "9999999999", "window": "600"})"
     "\n"},
};

class unreadableFileTest : public e2eTest {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "users and modes: the Linux service only";
    if (geteuid() != 0) GTEST_SKIP() << "the host runs as another user: needs root";
  }
  // The data root the service's, as the package makes it.
  static void giveToService(const tempDataRoot& data) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
      ASSERT_EQ(lchown(entry.path().c_str(), kServiceUid, kServiceUid), 0) << entry.path();
    ASSERT_EQ(chown(data.path().c_str(), kServiceUid, kServiceUid), 0);
  }
  // An administrator's copy moved back as root's: the service cannot read it.
  static void keepToRoot(const std::string& path, const std::string& content) {
    writeFile(path, content);
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  // The file as root left it, and nothing kept aside beside it.
  static void expectUntouched(const std::string& path, const std::string& content) {
    EXPECT_EQ(readFile(path), content) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, 0u) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    std::string folder = path.substr(0, path.rfind('/'));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos)
          << entry.path();
    }
  }
  static processLimits asService() {
    processLimits limits;
    limits.user = kServiceUid;
    return limits;
  }
  // ssoctl as the service's user too: it sends its credentials only to a
  // listener of root, of its own user or of the installation's service user.
  commandResult ssoctl(int port, const std::vector<std::string>& command) {
    return ssoctlAsAdmin(port, command, asService());
  }
};

}  // namespace

TEST_F(unreadableFileTest, atStartTheHostExitsNamingTheFileAndLeavesItAsItIs) {
  for (const keptFile& kept : kKeptFiles) {
    tempDataRoot data;
    std::vector<std::string> arguments{hostProgram(), "--listen", "127.0.0.1:0"};
    for (const std::string& argument : prepareHost(data)) arguments.push_back(argument);
    giveToService(data);
    std::string path = data.configDir() + kept.name;
    keepToRoot(path, kept.content);
    std::string errors = data.path() + "/host.err";
    pid_t pid =
        spawnProcess(arguments, data.path() + "/host.out", errors, data.path(), asService());
    int status = waitForExit(pid, kPatience);
    if (status < 0) stopProcess(pid, SIGKILL, kPatience);  // it served on: never left behind
    EXPECT_EQ(status, 3) << kept.name << "\n" << readFile(errors);
    std::string said = readFile(errors);
    EXPECT_NE(said.find(path + " cannot be read (Permission denied): left as it is"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("the plug-in does not start"), std::string::npos) << said;
    EXPECT_NE(said.find("plugin-host: the plug-in was not created"), std::string::npos) << said;
    expectUntouched(path, kept.content);
  }
}

TEST_F(unreadableFileTest, aReloadFailsWithTheReasonAndTheEndpointsInMemoryStillGetLogouts) {
  loopbackHttp endpoint;
  std::vector<std::string> arguments = hostArguments({"--devices", "rpc"});
  giveToService(root);
  hostProcess host(root.path(), arguments, asService());
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url("/out")}).status,
            0);
  // Edited as root and moved back: another endpoint, which the service cannot read.
  std::string edited = R"({"hr": {"isHttps": "0", "url": "http://127.0.0.1:1/hr"}})";
  keepToRoot(root.configFile(), edited);
  kill(host.pid(), SIGHUP);
  ASSERT_TRUE(waitForHostLog(
      "reload: the plug-in could not read its configuration file again (errCode 0xa000001): " +
          root.configFile() + " cannot be read (Permission denied)",
      kPatience))
      << hostLog();
  expectUntouched(root.configFile(), edited);
  ASSERT_TRUE(eventually(
      [&] {
        return hostLog().find("login of ZUVOvuzad-IVAVOV answered errCode 0") != std::string::npos;
      },
      kPatience));
  EXPECT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K7"}).status, 0);
  EXPECT_TRUE(endpoint.waitForRequests(1, kPatience)) << "crm's endpoint stays: " << hostLog();
  EXPECT_EQ(host.stop(), 0);
  expectUntouched(root.configFile(), edited);
}

TEST_F(unreadableFileTest, checkAsRootReadsAsTheServiceAndNamesTheFileAndTheFix) {
  std::string plugin = hostProgram().substr(0, hostProgram().rfind('/') + 1) + "duzAviDavazi.so";
  for (const keptFile& kept : kKeptFiles) {
    tempDataRoot data;
    std::vector<std::string> settings = prepareHost(data);
    giveToService(data);
    std::string path = data.configDir() + kept.name;
    keepToRoot(path, kept.content);
    std::vector<std::string> check{hostProgram(), "--check",   "--plugin",
                                   plugin,        "--devices", "rpc"};
    check.insert(check.end(), settings.begin(), settings.end());
    commandResult checked = runCommand(check);
    EXPECT_EQ(checked.status, 1) << kept.name << "\n" << checked.out;
    EXPECT_NE(checked.out.find("ok: the files are checked as the service's user 4242"),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("error: " + path +
                               ": the service's user 4242 cannot read it (Permission denied)"),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("chown 4242:4242 " + path + " && chmod 0600 " + path),
              std::string::npos)
        << checked.out;
    expectUntouched(path, kept.content);
  }
}

// Not root's: what ssoctl says is the same as any user sees it.
class refusalTest : public e2eTest {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "runs the Linux ssoctl against the Linux host";
  }
};

TEST_F(refusalTest, ssoctlSaysWhyBesideTheDesignedMessage) {
  std::vector<std::string> arguments = hostArguments({"--devices", "pcsc"});
  // And an application that may only order uploads.
  std::string settings = root.path() + "/host.json";
  nlohmann::json document = nlohmann::json::parse(readFile(settings));
  document["applications"].push_back({{"appName", "uploader"},
                                      {"appID", "uploader-id"},
                                      {"token", "uploader-token"},
                                      {"rights", {"orderUploads"}}});
  writeFile(settings, document.dump());
  hostProcess host(root.path(), arguments);
  commandResult unentitled =
      runCommand({SSO_SSOCTL_PATH, "--host", "127.0.0.1:" + std::to_string(host.port()),
                  "--app-name", "uploader", "--app-id", "uploader-id", "--token", "uploader-token",
                  "set-url", "--app", "crm", "--url", "http://127.0.0.1:1/out"});
  EXPECT_EQ(unentitled.status, 1) << unentitled.out << unentitled.err;
  EXPECT_NE(unentitled.out.find("reason: this application lacks the right configureEndpoints"),
            std::string::npos)
      << unentitled.out;
  struct row {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> command;
    std::string said;  // on stdout, or stderr for the service the host does not serve
  } rows[] = {
      {"an ftp URL",
       [] {},
       {"set-url", "--app", "crm", "--url", "ftp://x/y"},
       "reason: the scheme ftp is not http or https, PostUrl=ftp://x/y"},
      {"a password in a refused URL is masked",
       [] {},
       {"set-url", "--app", "crm", "--url", "ftp://u:secret@x/y"},
       "PostUrl=ftp://u:***@x/y"},
      {"the data folder wiped",
       [&] { std::filesystem::remove_all(root.path() + "/zazurudiroz"); },
       {"set-url", "--app", "crm", "--url", "http://127.0.0.1:1/out"},
       // "is gone" when the write looks at the file first, "was not written (No such
       // file or directory)" when it meets the wiped folder as it writes.
       "reason: the config file " + root.configFile() + " "},
      {"the devices service not served",
       [] {},
       {"device", "remove", "--number", "K1"},
       "ssoctl: the devices service is not served by this host (it runs with --devices pcsc)"},
  };
  for (const row& r : rows) {
    r.arrange();
    commandResult result = ssoctl(host.port(), r.command);
    EXPECT_EQ(result.status, 1) << r.what << "\n" << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(r.said), std::string::npos)
        << r.what << "\n"
        << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find("secret"), std::string::npos) << r.what;
  }
  EXPECT_EQ(host.stop(), 0);
}

// ProgramData under a regular file: the look-up fails, as on Windows, and
// nothing is kept relative to wherever the host happened to start.
TEST_F(refusalTest, aDataFolderThatCannotBeHadStopsTheHostAtStart) {
  writeFile(root.path() + "/plain", "x");
  std::string errors = root.path() + "/host.err";
  bool rootFolderBefore = std::filesystem::exists("/zazurudiroz");
  std::vector<std::string> arguments{hostProgram(), "--listen", "127.0.0.1:0"};
  for (const std::string& argument : hostArguments()) arguments.push_back(argument);
  pid_t pid =
      spawnProcess(arguments, root.path() + "/host.out", errors, root.path() + "/plain/common");
  int status = waitForExit(pid, kPatience);
  if (status < 0) stopProcess(pid, SIGKILL, kPatience);  // it served on: never left behind
  EXPECT_EQ(status, 1) << readFile(errors);
  EXPECT_NE(readFile(errors).find("plugin-host: the application-data folder cannot be had"),
            std::string::npos)
      << readFile(errors);
  EXPECT_EQ(std::filesystem::exists("/zazurudiroz"), rootFolderBefore);
}

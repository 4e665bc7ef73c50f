// A misprovisioned or tampered-with machine: special, linked, oversized and
// damaged files where the host and the plug-in keep theirs; an upload
// receiver that answers too early; a shutdown in the middle of a huge archive;
// ssoctl given what it must refuse. Not under wine: FIFOs and symbolic links
// are Unix files that wine has no counterpart for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The three kinds fail a careless reader in different ways: opening a FIFO to read blocks until a
// writer appears, /dev/zero never reaches an end, and the oversized one is a regular file that is
// simply too long.
enum class planted { fifo, linkToDevZero, oversized };

const char* nameOf(planted kind) {
  switch (kind) {
    case planted::fifo:
      return "a FIFO";
    case planted::linkToDevZero:
      return "a link to /dev/zero";
    case planted::oversized:
      return "a 17 MiB file";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each of the
  // three kinds.
  return "";
}

// Whatever stands at the path is removed first, because mkfifo and symlink both fail when the name
// exists. A failed ASSERT here returns from this function only, so the calling test goes on and is
// marked as failed.
void plant(const std::string& path, planted kind) {
  remove(path.c_str());
  switch (kind) {
    case planted::fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case planted::linkToDevZero:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      break;
    case planted::oversized: {
      // 17 << 20 is 17,825,792 bytes. With a brace at each end and spaces between, the text is a
      // valid empty JSON object, so its size is the only ground for refusing it.
      std::string big(17 << 20, ' ');
      big.front() = '{';
      big.back() = '}';
      writeFile(path, big);
      break;
    }
  }
}

class environmentTest : public e2eTest {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running, so the tests need no check of their
    // own.
    if (windowsHostUnderTest()) GTEST_SKIP() << "FIFOs and symbolic links are Unix files";
  }
};

}  // namespace

TEST_F(environmentTest, specialOrOversizedFilesAreRefusedAndTheHostServesAndStops) {
  struct fileCase {
    const char* name;
    const char* line;  // what the host's log says of it
  };
  for (fileCase file : {fileCase{"settings.json", "read login settings failed"},
                        fileCase{"SSOconf.ini", "config file could not be used"},
                        fileCase{"SSOlogoutRetry.json", "logout retry file unreadable"}}) {
    for (planted kind : {planted::fifo, planted::linkToDevZero, planted::oversized}) {
      // Each of the nine combinations gets its own data root, so that no file or log line of one
      // can satisfy the next.
      tempDataRoot fresh;
      std::vector<std::string> arguments = prepareHost(fresh);
      // The other two files are tried beside a usable configuration. When SSOconf.ini is itself
      // the case, plant would remove whatever was written here.
      if (std::string(file.name) != "SSOconf.ini") {
        writeFile(fresh.configFile(),
                  "{\"crm\": {\"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/\"}}");
      }
      // The file has to be in place before the process starts, so that the start itself meets it.
      plant(fresh.configDir() + file.name, kind);
      auto started = Clock::now();
      hostProcess host(fresh.path(), arguments);
      // The time covers the construction of hostProcess, where a host stuck on a FIFO or reading
      // /dev/zero without end would show.
      EXPECT_LT(secondsOf(Clock::now() - started), 5.0);
      EXPECT_TRUE(vorn::testSupport::waitForHostLog(fresh, file.line, kPatience))
          << file.name << " as " << nameOf(kind);
      // Refusing a file must not stop the service: set-url has to succeed even where SSOconf.ini
      // is the planted file.
      commandResult set =
          ssoctl(host.port(), {"set-url", "--app", "web", "--url", "http://127.0.0.1:1/w"});
      EXPECT_EQ(set.status, 0) << file.name << " as " << nameOf(kind) << ": " << set.out;
      auto asked = Clock::now();
      EXPECT_EQ(host.stop(5s), 0) << file.name << " as " << nameOf(kind);
      EXPECT_LT(secondsOf(Clock::now() - asked), kHostExitLimitSeconds)
          << file.name << " as " << nameOf(kind);
    }
  }
}

TEST_F(environmentTest, aLinkPlantedAtTheTemporaryFileIsNeverWrittenThrough) {
  std::vector<std::string> arguments = hostArguments();
  std::string victim = root.path() + "/victim";
  writeFile(victim, "victim");
  // The mode differs on purpose from the 0600 expected of the configuration below, so the two
  // files can't be mistaken for each other.
  chmod(victim.c_str(), 0644);
  hostProcess host(root.path(), arguments);
  // The link takes the name of the configuration's temporary file after the host has started and
  // before set-url makes it store.
  ASSERT_EQ(symlink(victim.c_str(), (root.configFile() + ".tmp").c_str()), 0);
  ASSERT_EQ(
      ssoctl(host.port(), {"set-url", "--app", "crm", "--url", "http://u:p@127.0.0.1:1/"}).status,
      0);
  EXPECT_EQ(readFile(victim), "victim");
  // stat follows links. Had the planted link been moved into the configuration's place, this would
  // report the victim's mode, 0644, and the check for 0600 would fail.
  struct stat info {};
  ASSERT_EQ(stat(root.configFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "SSOconf.ini holds passwords";
  EXPECT_NE(readFile(root.configFile()).find("crm"), std::string::npos);
}

TEST_F(environmentTest, logsTheHostWritesOrShipsNeverFollowAPlantedLink) {
  std::vector<std::string> arguments = hostArguments();
  makeDirs(root.logDir());
  std::string secret = root.path() + "/secret";
  writeFile(secret, "SECRET");
  // The link stands in the log folder under a log's name but leads to a file outside that folder,
  // so following it could overwrite the secret or ship it.
  ASSERT_EQ(symlink(secret.c_str(), (root.logDir() + "skf.log").c_str()), 0);
  loopbackHttp receiver;
  hostProcess host(root.path(), arguments);
  ASSERT_EQ(ssoctl(host.port(), {"device", "insert", "--number", "K1"}).status, 0);
  EXPECT_TRUE(waitForHostLog("skf.log not written: a symbolic link, not followed", kPatience));
  EXPECT_EQ(readFile(secret), "SECRET");
  // With --wait the exit status tells how the upload ended: the link is passed over and named in
  // the log, and the upload as a whole still succeeds.
  commandResult upload =
      ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days", "1",
                           "--terminal", "WS", "--wait", "--wait-seconds", "20"});
  EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
  EXPECT_TRUE(waitForHostLog("skf.log (a symbolic link, not followed)", kPatience));
}

TEST_F(environmentTest, aDamagedConfigurationIsKeptAsideAndSetUrlStoresAgain) {
  // One text is empty, the other has a comma after its last member, which strict JSON does not
  // allow.
  for (const char* damaged :
       {"", "{\"a\": {\"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/a\"},}"}) {
    tempDataRoot fresh;
    std::vector<std::string> arguments = prepareHost(fresh);
    writeFile(fresh.configFile(), damaged);
    {
      // This host ends with the block, so the one started after it must rely on what set-url left
      // on disk.
      hostProcess host(fresh.path(), arguments);
      ASSERT_TRUE(
          vorn::testSupport::waitForHostLog(fresh, "config file could not be used", kPatience))
          << "'" << damaged << "'";
      EXPECT_EQ(readTextFile(fresh.configFile()), "{}");
      EXPECT_EQ(
          ssoctl(host.port(), {"set-url", "--app", "crm", "--url", "http://127.0.0.1:1/c"}).status,
          0);
    }
    // A size of 1 means that crm alone was loaded: nothing of the damaged text, such as its member
    // "a", was taken over.
    hostProcess restarted(fresh.path(), arguments);
    EXPECT_TRUE(vorn::testSupport::waitForHostLog(
        fresh, "get posturl from cfg ok, mMapURL.size = 1", kPatience))
        << "'" << damaged << "'";
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fresh.configDir())) {
      // rfind with position 0 tests for a prefix. Exactly one such file after two starts shows
      // that the second start found nothing more to put aside.
      if (entry.path().filename().string().rfind("SSOconf.ini.damaged-", 0) == 0) {
        ++aside;
        EXPECT_EQ(readTextFile(entry.path().string()), damaged);
      }
    }
    EXPECT_EQ(aside, 1u);
  }
}

// A receiver that answers 200 as soon as the request's headers are in, and
// closes without reading the body.
struct earlyAnswerReceiver {
  // The socket is listening and the port known before the thread starts, so a client may connect
  // as soon as the constructor returns. Clients are served one after another.
  earlyAnswerReceiver() {
    fd = listenOnLoopback(8, port);
    thread = std::thread([this] {
      while (true) {
        int client = accept(fd, nullptr, nullptr);
        if (client < 0) return;
        std::string head;
        char byte;
        // Reading single bytes stops exactly at the blank line that ends the headers, so none of
        // the body is consumed. A client that closes early ends the loop too.
        while (head.find("\r\n\r\n") == std::string::npos && recv(client, &byte, 1, 0) == 1)
          head += byte;
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // The size less one leaves out the string's terminating zero. MSG_NOSIGNAL turns a write
        // to a client already gone into an error instead of a SIGPIPE that would end the test
        // program.
        send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ++answered;
        close(client);
      }
    });
  }
  ~earlyAnswerReceiver() {
    // The order matters: shutdown wakes the thread blocked in accept, which then fails and lets
    // the thread return. The join must come before the thread member is destroyed, as destroying a
    // joinable thread terminates the program.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    thread.join();
  }
  int fd;
  int port;
  std::atomic<int> answered{0};
  std::thread thread;
};

TEST_F(environmentTest, anUploadAnsweredBeforeTheWholeArchiveWasSentFails) {
  std::vector<std::string> arguments = hostArguments();
  makeDirs(root.logDir());
  // Incompressible logs, so that the archive is far larger than the socket buffers.
  std::string noise(24 << 20, '\0');
  // A fixed seed gives the same bytes on every run. The top eight of the 32 bits are taken because
  // the low bits of such a generator repeat quickly, the lowest merely alternating. The first step
  // gives 3,554,416,254, whose top byte is 211.
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  writeFile(root.logDir() + "skf.log", noise);
  earlyAnswerReceiver receiver;
  hostProcess host(root.path(), arguments);
  commandResult upload =
      ssoctl(host.port(), {"upload-logs", "--url",
                           "http://127.0.0.1:" + std::to_string(receiver.port) + "/logs/", "--days",
                           "1", "--terminal", "WS", "--wait", "--wait-seconds", "30"});
  // The receiver did answer 200, so this failure must come from the part of the archive still
  // unsent, not from the HTTP status.
  EXPECT_EQ(upload.status, 5) << upload.out << upload.err;
  EXPECT_TRUE(waitForHostLog("upload answered before the whole archive was sent", kPatience));
  EXPECT_GE(receiver.answered.load(), 1);
}

TEST_F(environmentTest, aShutdownInTheMiddleOfAHugeArchiveEndsWithinASecond) {
  std::vector<std::string> arguments = hostArguments();
  makeDirs(root.logDir());
  std::string skf = root.logDir() + "skf.log";
  writeFile(skf, "");
  // Extending the file with truncate writes no data: it takes hardly any disk space, yet reads as
  // 20 GiB of zeros that the archiving has to work through.
  ASSERT_EQ(truncate(skf.c_str(), 20LL << 30), 0);  // 20 GiB, sparse
  loopbackHttp receiver;
  hostProcess host(root.path(), arguments);
  // Without --wait ssoctl returns once the order is accepted, which leaves the test free to stop
  // the host while the archive grows.
  ASSERT_EQ(ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days", "1",
                                 "--terminal", "WS"})
                .status,
            0);
  ASSERT_TRUE(eventually([&] { return !archivesIn(root.logDir()).empty(); }, kPatience))
      << "the archive did not begin";
  // The archive file may have been seen just as it was created; the pause lets the work get under
  // way before the stop.
  std::this_thread::sleep_for(300ms);
  auto asked = Clock::now();
  // The 10 s allowed here are wider than the limit checked below, so that a slow exit is measured
  // and reported.
  EXPECT_EQ(host.stop(10s), 0);
  double took = secondsOf(Clock::now() - asked);
  EXPECT_LT(took, kHostExitLimitSeconds);
  printf("SIGTERM while a 20 GiB log was being archived: exit after %.2f s\n", took);
  EXPECT_TRUE(archivesIn(root.logDir()).empty()) << "the abandoned archive is deleted";
  EXPECT_NE(hostLog().find("archive abandoned: the plug-in is being released"), std::string::npos);
}

TEST_F(environmentTest, ssoctlRefusesWhatItCannotUseAtOnce) {
  std::string fifo = root.path() + "/credentials.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string big = root.path() + "/credentials.big";
  writeFile(big, std::string(1 << 20, ' '));
  // Members that are not texts count as missing (they once ended ssoctl with an exception).
  std::string wrongTypes = root.path() + "/credentials.types";
  writeFile(wrongTypes, R"({"appName": 5, "appID": ["id"], "token": {"t": 1}})");
  // No host is started or named here, so each refusal must come from ssoctl itself. Exit status 2
  // sets it apart from a failed connection or a refused login.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--credentials", "/dev/zero", "login"},
        std::vector<std::string>{"--credentials", wrongTypes, "login"},
        std::vector<std::string>{"--credentials", fifo, "login"},
        std::vector<std::string>{"--credentials", big, "login"},
        std::vector<std::string>{"upload-logs", "--url", "http://127.0.0.1:1/", "--terminal", "T",
                                 "--wait", "--wait-seconds", "-1"},
        std::vector<std::string>{"upload-logs", "--url", "http://127.0.0.1:1/", "--terminal", "T",
                                 "--days", "0"},
        std::vector<std::string>{"--timeout-ms", "0", "login"}}) {
    // With the program's path put in front, arguments[1] and arguments[2] in the messages are the
    // first two words of the case.
    arguments.insert(arguments.begin(), SSO_SSOCTL_PATH);
    auto started = Clock::now();
    commandResult refused = runCommand(arguments);
    EXPECT_EQ(refused.status, 2) << arguments[1] << " " << arguments[2] << ": " << refused.err;
    EXPECT_LT(secondsOf(Clock::now() - started), 1.0) << arguments[1] << " " << arguments[2];
  }
}

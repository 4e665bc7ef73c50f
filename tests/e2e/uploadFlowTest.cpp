// A log upload ordered with ssoctl through plugin-host, received by a loopback PUT server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "nginxServer.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class uploadFlowTest : public e2eTest {};

}  // namespace

TEST_F(uploadFlowTest, uploadLogsWaitPrintsTheStatusOfTheUpload) {
  loopbackHttp receiver;
  makeDirs(root.logDir());
  writeFile(root.logDir() + "skf.log", "key removed: K1\n");
  hostProcess host(root.path(), hostArguments());
  commandResult done = ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"),
                                            "--days", "2", "--terminal", "WS-7", "--wait"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("errCode: 0x00000000 (0) successful"), std::string::npos);
  EXPECT_NE(done.out.find("upload status: terminalID=WS-7 upLoadStatus=1"), std::string::npos)
      << done.out;
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::regex_match(requests[0].path, std::regex(R"(/logs/TAVILOGFILE_\d{10}\.zip)")));
  // The archive holds skf.log and the host's own log of today.
  EXPECT_NE(requests[0].body.find("skf.log"), std::string::npos);
  EXPECT_NE(requests[0].body.find("_TAVI.log"), std::string::npos);
}

// The failure is explained where the administrator looks: the host's line
// names the URL (its password masked), curl's code and curl's message, and
// ssoctl --wait prints the reason the status carries.
TEST_F(uploadFlowTest, failedUploadMakesWaitExitNonZeroAndSaysWhy) {
  hostProcess host(root.path(), hostArguments());
  std::string port = std::to_string(closedPort());
  std::string url = "http://logs:s3cret@127.0.0.1:" + port + "/";
  commandResult failed = ssoctl(
      host.port(), {"upload-logs", "--url", url, "--days", "1", "--terminal", "WS-8", "--wait"});
  EXPECT_EQ(failed.status, 5) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("upload status: terminalID=WS-8 upLoadStatus=0"), std::string::npos);
  std::string masked = "url=http://logs:***@127.0.0.1:" + port + "/TAVILOGFILE_";
  EXPECT_NE(failed.err.find("ssoctl: the upload failed: 3 attempts failed, the last: curl 7: "),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find(masked), std::string::npos) << failed.err;
  EXPECT_TRUE(waitForHostLog("release curl failed,res=7, " + masked, kPatience)) << hostLog();
  EXPECT_TRUE(
      waitForHostLog("curl message = [Failed to connect to 127.0.0.1 port " + port, kPatience));
  EXPECT_EQ(hostLog().find("s3cret"), std::string::npos);
  EXPECT_EQ(failed.out.find("s3cret") + failed.err.find("s3cret"), 2 * std::string::npos);
}

// Archives go by HTTP(S) PUT: any other URL is refused when ordered, not
// accepted and then failed three times.
TEST_F(uploadFlowTest, anOrderToANonHttpUrlIsRefusedUpFront) {
  hostProcess host(root.path(), hostArguments());
  struct row {
    const char* url;
    const char* line;
  } rows[] = {
      {"ftp://127.0.0.1:1/logs/", "uploadLogFile refused: the scheme ftp is not http or https"},
      {"gopher://127.0.0.1:1/", "uploadLogFile refused: the scheme gopher is not http or https"},
      {"file:///tmp/logs/", "uploadLogFile refused: the scheme file is not http or https"},
      {"http://", "uploadLogFile refused: the URL has no host"},
  };
  for (const row& r : rows) {
    commandResult refused = ssoctl(host.port(), {"upload-logs", "--url", r.url, "--days", "1",
                                                 "--terminal", "WS-FTP", "--wait"});
    EXPECT_EQ(refused.status, 1) << r.url << refused.out << refused.err;
    EXPECT_NE(refused.out.find("errCode: 0x00000005 (5) json body param invalid"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(waitForHostLog(r.line, kPatience)) << r.url << hostLog();
  }
  EXPECT_EQ(hostLog().find("parseuploadLogFile ok"), std::string::npos);
  EXPECT_EQ(hostLog().find("release curl failed"), std::string::npos);
}

// Both below run against the Windows plugin-host under wine too (loopback only).
TEST_F(uploadFlowTest, waitOutlastsTheConnectionTimeLimitForASlowReceiver) {
  loopbackHttp receiver;
  receiver.respond([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(4s);  // longer than the answer limit given below
    response.status = 201;
  });
  hostProcess host(root.path(), hostArguments());
  commandResult done =
      ssoctl(host.port(), {"--timeout-ms", "2000", "upload-logs", "--url", receiver.url("/logs/"),
                           "--days", "1", "--terminal", "WS-9", "--wait", "--wait-seconds", "20"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("upLoadStatus=1"), std::string::npos) << done.out;
  EXPECT_EQ(done.err.find("waiting for the upload status"), std::string::npos)
      << "no ticker when the output is not a terminal";
}

TEST_F(uploadFlowTest, noStatusInTimeHasItsOwnExitCodeAndShutdownAbortsTheUpload) {
  loopbackHttp receiver;
  receiver.hang();
  hostProcess host(root.path(), hostArguments());
  commandResult waited =
      ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days", "1",
                           "--terminal", "WS-10", "--wait", "--wait-seconds", "1"});
  EXPECT_EQ(waited.status, 6) << waited.out << waited.err;
  ASSERT_TRUE(receiver.waitForRequests(1, kPatience));
  // The upload is in flight against a receiver that never answers.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(archivesIn(root.logDir()).empty()) << "the aborted archive is deleted";
  receiver.release();
}

// A host that stops while ssoctl waits for a status ends the wait: ssoctl says
// so (the host's answer, or the connection ending under it), not that time ran
// out nor that the host could not be reached.
TEST_F(uploadFlowTest, aHostStoppingEndsTheWaitAndSsoctlSaysSoNotThatTimeRanOut) {
  loopbackHttp receiver;
  receiver.hang();
  hostProcess host(root.path(), hostArguments());
  commandResult waited;
  std::thread waiting([&] {
    waited = ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--terminal",
                                  "WS-11", "--wait", "--wait-seconds", "600"});
  });
  ASSERT_TRUE(receiver.waitForRequests(1, kPatience));
  EXPECT_EQ(host.stop(5000ms), 0);
  waiting.join();
  bool answered = waited.err.find(
                      "the host ended the wait without an upload status (it may be "
                      "stopping)") != std::string::npos;
  bool ended =
      waited.err.find("ended before its answer (is the host stopping?)") != std::string::npos;
  EXPECT_TRUE(answered || ended) << waited.err;
  EXPECT_EQ(waited.status, answered ? 6 : 3) << waited.err;
  EXPECT_EQ(waited.err.find("within 600 s"), std::string::npos) << waited.err;
  receiver.release();
}

// Debian's nginx as the receiver. These run against the Windows plugin-host
// under wine too (the CA file is copied below the data root the host sees),
// except where certificates are verified: wine's Schannel neither builds a
// chain to a CA file (curl code 60) nor checks a server against its own store.
namespace {

class nginxUploadTest : public uploadFlowTest {
 protected:
  // The plug-in's settings with the nginx CA as its trust store; then the host.
  std::unique_ptr<hostProcess> startHost() {
    std::vector<std::string> arguments = hostArguments();
    std::string ca = root.configDir() + "test-ca.pem";
    writeFile(ca, readFile(nginx.caFile()));
    nlohmann::json settings = nlohmann::json::parse(readFile(root.configDir() + "settings.json"));
    settings["caBundle"] = root.asHostSees(ca);
    writeFile(root.configDir() + "settings.json", settings.dump());
    makeDirs(root.logDir());
    writeFile(root.logDir() + "skf.log", std::string(300000, 'k') + "\n");
    return std::make_unique<hostProcess>(root.path(), arguments);
  }

  // An order to url succeeds, and nginx holds one whole archive below folder.
  void expectUploadStored(int port, const std::string& url, const std::string& folder) {
    commandResult done = ssoctl(
        port, {"upload-logs", "--url", url, "--days", "2", "--terminal", "WS-NGX", "--wait"});
    EXPECT_EQ(done.status, 0) << done.out << done.err << hostLog();
    EXPECT_NE(done.out.find("upLoadStatus=1"), std::string::npos) << done.out;
    std::vector<std::string> names = nginx.storedNames(folder);
    ASSERT_EQ(names.size(), 1u) << folder;
    std::string stored = nginx.stored(folder + names[0]);
    // A whole zip: the central directory's end record closes it, and unzip agrees.
    ASSERT_GT(stored.size(), 22u);
    EXPECT_EQ(stored.compare(stored.size() - 22, 4, "PK\x05\x06"), 0);
    commandResult tested = runCommand({"unzip", "-tq", nginx.storedPath(folder + names[0])});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_NE(runCommand({"unzip", "-l", nginx.storedPath(folder + names[0])}).out.find("skf.log"),
              std::string::npos);
    EXPECT_TRUE(archivesIn(root.logDir()).empty()) << "the archive is deleted after upload";
  }

  nginxServer nginx;
};

}  // namespace

TEST_F(nginxUploadTest, nginxStoresExactlyTheArchiveOverHttp) {
  auto host = startHost();
  expectUploadStored(host->port(), nginx.httpUrl("/logs/plain/"), "/logs/plain/");
}

TEST_F(nginxUploadTest, nginxStoresExactlyTheArchiveOverHttpsTrustingTheConfiguredCa) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "wine's Schannel cannot verify against a CA file";
  auto host = startHost();
  expectUploadStored(host->port(), nginx.httpsUrl("/logs/tls/"), "/logs/tls/");
}

TEST_F(nginxUploadTest, refusedPutIsTriedThreeTimesAndReportsFailure) {
  auto host = startHost();
  commandResult done = ssoctl(host->port(), {"upload-logs", "--url", nginx.httpUrl("/forbidden/"),
                                             "--days", "1", "--terminal", "WS-403", "--wait"});
  EXPECT_EQ(done.status, 5) << done.out << done.err;
  EXPECT_NE(done.out.find("upLoadStatus=0"), std::string::npos) << done.out;
  int refused = 0;
  for (const std::string& line : nginx.requestLines()) {
    if (line.rfind("PUT /forbidden/TAVILOGFILE_", 0) == 0 &&
        line.find(" 403 ") != std::string::npos)
      ++refused;
  }
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(waitForHostLog("upload refused, HTTP status=403", kPatience));
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
}

// nginx stores a PUT by name and replaces a file of the same name (204): two
// orders accepted in one second must make two archives there.
TEST_F(nginxUploadTest, twoOrdersInOneSecondMakeTwoArchivesAtTheReceiver) {
  auto host = startHost();
  vorn::ssoctl::hostConnection client("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  int64_t cursor = client.host().uploadStatusCursor(client.ticket());
  for (const char* terminal : {"WS-A", "WS-B"}) {
    vorn::ssoctl::msgResponse answer;
    client.plugin().uploadLogFile(
        answer, client.ticket(),
        rpcRequest(vorn::kMsgUploadLogFile, nlohmann::json{{"url", nginx.httpUrl("/logs/twice/")},
                                                           {"days", "1"},
                                                           {"terminalID", terminal}}
                                                .dump()));
    ASSERT_EQ(answer.errCode, 0);
  }
  for (const char* terminal : {"WS-A", "WS-B"}) {
    vorn::ssoctl::msgResponse status;
    client.host().waitUploadStatus(status, client.ticket(), terminal, cursor, 60000);
    ASSERT_EQ(status.errCode, 0) << terminal;
    EXPECT_NE(status.jsonBody.find("\"upLoadStatus\": \"1\""), std::string::npos)
        << status.jsonBody;
  }
  std::vector<std::string> names = nginx.storedNames("/logs/twice/");
  EXPECT_EQ(names.size(), 2u);
  int created = 0, replaced = 0;
  // nginx logs a request once its answer is out: the second line may follow the status.
  eventually(
      [&] {
        created = replaced = 0;
        for (const std::string& line : nginx.requestLines()) {
          if (line.rfind("PUT /logs/twice/TAVILOGFILE_", 0) != 0) continue;
          created += line.find(" 201 ") != std::string::npos;
          replaced += line.find(" 204 ") != std::string::npos;
        }
        return created + replaced == 2;
      },
      5s);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(replaced, 0) << "an archive replaced another at the receiver";
}

TEST_F(nginxUploadTest, httpsWithoutTheCaIsRefusedByVerification) {
  if (windowsHostUnderTest())
    GTEST_SKIP() << "wine's Schannel does not check the server's certificate";
  // Settings without caBundle: the system's trust store, which lacks the test CA.
  hostProcess host(root.path(), hostArguments());
  commandResult done =
      ssoctl(host.port(), {"upload-logs", "--url", nginx.httpsUrl("/logs/untrusted/"), "--days",
                           "1", "--terminal", "WS-CA", "--wait"});
  EXPECT_EQ(done.status, 5) << done.out << done.err;
  EXPECT_TRUE(nginx.storedNames("/logs/untrusted/").empty());
}

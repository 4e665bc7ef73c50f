// A log upload ordered with ssoctl through plugin-host, received by a loopback PUT server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>
#include <thread>

#include "e2eSupport.h"
#include "loopbackHttp.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class uploadFlowTest : public ::testing::Test {
 protected:
  commandResult ssoctl(int port, std::vector<std::string> command) {
    return ssoctlAsAdmin(port, command);
  }
  tempDataRoot root;
};

}  // namespace

TEST_F(uploadFlowTest, uploadLogsWaitPrintsTheStatusOfTheUpload) {
  loopbackHttp receiver;
  makeDirs(root.logDir());
  writeFile(root.logDir() + "skf.log", "key removed: K1\n");
  hostProcess host(root.path(), prepareHost(root));
  commandResult done = ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days",
                                            "2", "--terminal", "WS-7", "--wait"});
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

TEST_F(uploadFlowTest, failedUploadMakesWaitExitNonZero) {
  hostProcess host(root.path(), prepareHost(root));
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  commandResult failed =
      ssoctl(host.port(), {"upload-logs", "--url", url, "--days", "1", "--terminal", "WS-8", "--wait"});
  EXPECT_EQ(failed.status, 5) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("upload status: terminalID=WS-8 upLoadStatus=0"), std::string::npos);
}

// Both below run against the Windows plugin-host under wine too (loopback only).
TEST_F(uploadFlowTest, waitOutlastsTheConnectionTimeLimitForASlowReceiver) {
  loopbackHttp receiver;
  receiver.respond([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(35s);  // longer than ssoctl's 30 s answer limit
    response.status = 201;
  });
  hostProcess host(root.path(), prepareHost(root));
  commandResult done = ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days",
                                            "1", "--terminal", "WS-9", "--wait", "--wait-seconds", "60"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("upLoadStatus=1"), std::string::npos) << done.out;
  EXPECT_EQ(done.err.find("waiting for the upload status"), std::string::npos)
      << "no ticker when the output is not a terminal";
}

TEST_F(uploadFlowTest, noStatusInTimeHasItsOwnExitCodeAndShutdownAbortsTheUpload) {
  loopbackHttp receiver;
  receiver.hang();
  hostProcess host(root.path(), prepareHost(root));
  commandResult waited = ssoctl(host.port(), {"upload-logs", "--url", receiver.url("/logs/"), "--days",
                                              "1", "--terminal", "WS-10", "--wait", "--wait-seconds", "1"});
  EXPECT_EQ(waited.status, 6) << waited.out << waited.err;
  ASSERT_TRUE(receiver.waitForRequests(1, 5s));
  // The upload is in flight against a receiver that never answers.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(archivesIn(root.logDir()).empty()) << "the aborted archive is deleted";
  receiver.release();
}

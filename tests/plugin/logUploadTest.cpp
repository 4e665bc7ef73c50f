// uploadLogFile and the upload thread, with the plug-in loaded, a recording
// host and real loopback PUT servers.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "eventually.h"
#include "inProcessHost.h"
#include "loopbackHttp.h"
#include "logFileList.h"
#include "resultCodes.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

std::string uploadBody(const std::string& url, const std::string& days,
                       const std::string& terminal) {
  return "{\"url\":\"" + url + "\",\"days\":\"" + days + "\",\"terminalID\":\"" + terminal + "\"}";
}

std::string datedName(int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  struct tm day;
  localtime_r(&value, &day);
  char name[32];
  strftime(name, sizeof name, "%Y%m%d_TAVI.log", &day);
  return name;
}

// The plug-in waits on a clock only the test moves, so the pauses between
// upload attempts pass when the test says, not on the machine's time.
class logUploadTest : public ::testing::Test {
 protected:
  iPlugin* start() {
    makeDirs(root.logDir());
    return host.createPlugin(
        [this](iPluginContext* context) -> iPlugin* {
          return new ssoCustomization::ssoCustomization(context, clock);
        },
        [](iPlugin* plugin) { delete dynamic_cast<ssoCustomization::ssoCustomization*>(plugin); });
  }
  // Moves the clock on in small steps until that many status messages were sent.
  bool advanceUntilNotified(size_t count) {
    return eventually(
        [&] {
          if (host.sentNotifications().size() >= count) return true;
          clock.advanceMs(100);
          return false;
        },
        kPatience, 1ms);
  }
  tempDataRoot root;
  testClock clock;
  inProcessHost host;
};

}  // namespace

TEST_F(logUploadTest, daysGiveSkfLogThenDatedLogsBackwardsByCalendarDays) {
  iPlugin* plugin = start();
  int64_t before = time(nullptr);
  requestOutcome outcome = sendRequest(plugin, 17, uploadBody("http://127.0.0.1:1/", "3", "T1"), 9);
  int64_t after = time(nullptr);
  EXPECT_EQ(outcome.errCode, 0);
  EXPECT_EQ(outcome.respid, 9);
  EXPECT_EQ(outcome.msgType, 17);
  EXPECT_EQ(outcome.jsonBody, "");
  // No log file exists: one line names how many, the first and the last.
  ASSERT_TRUE(host.waitForLine(
      "logfile or path inexistence, 4 files, first = " + root.logDir() + "skf.log, last = ",
      kPatience));
  if (before == after) {
    EXPECT_EQ(host.countLines("last = " + root.logDir() + datedName(before - 2 * 86400)), 1u);
  }
  host.endWaits();
}

TEST(logFileListTest, calendarDaysAcrossDaylightSavingChangesNeitherSkipNorRepeat) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  struct dstCase {
    const char* local;  // the moment of the order, local time
    std::vector<const char*> days;
  };
  // 2024-03-10 has 23 hours, 2024-11-03 has 25.
  for (const dstCase& c : {dstCase{"2024-03-11 00:30:00", {"20240311", "20240310", "20240309"}},
                           dstCase{"2024-11-03 23:30:00", {"20241103", "20241102", "20241101"}},
                           dstCase{"2024-11-04 00:30:00", {"20241104", "20241103", "20241102"}}}) {
    struct tm moment = {};
    strptime(c.local, "%Y-%m-%d %H:%M:%S", &moment);
    moment.tm_isdst = -1;
    int64_t now = mktime(&moment);
    auto files = vorn::ssoCustomization::dailyLogFiles("/l/", 3, now);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], "/l/skf.log");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(files[i + 1], std::string("/l/") + c.days[i] + "_TAVI.log") << c.local;
    }
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(logUploadTest, invalidOrdersAreRefusedAndNothingIsQueued) {
  iPlugin* plugin = start();
  const std::string url = "http://127.0.0.1:1/";
  for (const std::string& body :
       {uploadBody(url, "0", "T"), uploadBody(url, "abc", "T"), uploadBody(url, "", "T"),
        uploadBody(url, "-1", "T"), uploadBody(url, "3651", "T"), uploadBody("", "1", "T"),
        uploadBody(url, "1", ""), std::string(R"({"url":"http://x/","days":1,"terminalID":"T"})"),
        std::string("[]")}) {
    requestOutcome outcome = sendRequest(plugin, 17, body);
    EXPECT_EQ(outcome.errCode, vorn::kCodeBodyInvalid) << body;
    EXPECT_EQ(outcome.jsonBody, "{\n    \"msg\": \"json body param invalid\"\n}");
  }
  EXPECT_EQ(
      host.countLines("parseuploadLogFile failed, url=http://127.0.0.1:1/, days=-1, terminalID=T"),
      1u);
  // Orders are taken in turn: had a refused one been queued, its status would come first.
  EXPECT_EQ(sendRequest(plugin, 17, uploadBody(url, "3650", "T-valid")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  auto sent = host.sentNotifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"terminalID\": \"T-valid\""), std::string::npos) << sent[0];
}

TEST_F(logUploadTest, archiveIsPutBelowTheUrlWithItsExactBytesAndStatusSent) {
  loopbackHttp receiver;
  std::string archiveBytes;
  std::string archivePath;
  receiver.respond([&](const httplib::Request& request, httplib::Response& response) {
    // The archive still exists while it is being uploaded: compare it byte for byte.
    archivePath = root.logDir() + request.path.substr(request.path.find_last_of('/') + 1);
    archiveBytes = readFile(archivePath);
    response.status = 201;
  });
  iPlugin* plugin = start();
  writeFile(root.logDir() + "skf.log", "skf line\n");
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs/"), "1", "T7")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_TRUE(std::regex_match(requests[0].path, std::regex(R"(/logs/TAVILOGFILE_\d{10}\.zip)")))
      << requests[0].path;
  EXPECT_EQ(requests[0].body, archiveBytes);
  EXPECT_EQ(requests[0].contentLength, static_cast<long long>(archiveBytes.size()));
  EXPECT_GT(archiveBytes.size(), 22u);
  EXPECT_EQ(host.sentNotifications()[0],
            "respid=1 msgType=0x0fff0041 version=0 errCode=0 extend=0 "
            "{\n    \"terminalID\": \"T7\",\n    \"upLoadStatus\": \"1\"\n}");
  EXPECT_EQ(host.countLines("aynsUpLoadLogFile success, url=" + receiver.url("/logs/") +
                            ",zipFilePath=" + archivePath),
            1u);
  EXPECT_TRUE(archivesIn(root.logDir()).empty()) << "the archive is deleted after the upload";
}

TEST_F(logUploadTest, anArchiveOfManyReadPiecesArrivesWholeAndInOrder) {
  // Logs that do not compress make an archive of several of the pieces the
  // upload reads and sends at a time, the last one short.
  loopbackHttp receiver;
  std::string archiveBytes;
  receiver.respond([&](const httplib::Request& request, httplib::Response& response) {
    archiveBytes =
        readFile(root.logDir() + request.path.substr(request.path.find_last_of('/') + 1));
    response.status = 201;
  });
  iPlugin* plugin = start();
  std::mt19937 noise(34);
  std::string logs(1536 * 1024 + 7, '\0');
  for (char& byte : logs) byte = static_cast<char>(noise());
  writeFile(root.logDir() + "skf.log", logs);
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs/"), "1", "T7")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(archiveBytes.size(), logs.size());
  EXPECT_EQ(requests[0].body.size(), archiveBytes.size());
  EXPECT_TRUE(requests[0].body == archiveBytes) << "the archive's bytes, each in its place";
  EXPECT_NE(host.sentNotifications()[0].find("\"upLoadStatus\": \"1\""), std::string::npos);
}

TEST_F(logUploadTest, urlWithoutTrailingSlashIsJoinedAsGivenAndOnly2xxCounts) {
  loopbackHttp receiver;
  receiver.answerWith({404, 500, 201, 403, 403, 403});
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs"), "1", "T8")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs"), "1", "T9")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(2));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(std::regex_match(requests[0].path, std::regex(R"(/logsTAVILOGFILE_\d{10}\.zip)")));
  auto sent = host.sentNotifications();
  EXPECT_NE(sent[0].find("\"terminalID\": \"T8\",\n    \"upLoadStatus\": \"1\""),
            std::string::npos);
  EXPECT_NE(sent[1].find("\"terminalID\": \"T9\",\n    \"upLoadStatus\": \"0\""),
            std::string::npos);
  EXPECT_EQ(host.countLines("upload refused, HTTP status=404"), 1u);
  EXPECT_EQ(host.countLines("upload refused, HTTP status=403"), 3u);
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
}

TEST_F(logUploadTest, unreachableServerGivesStatusZeroAfterThreeAttemptsAndNoArchiveLeft) {
  iPlugin* plugin = start();
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/logs/";
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(url, "2", "T0")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  EXPECT_NE(
      host.sentNotifications()[0].find("\"terminalID\": \"T0\",\n    \"upLoadStatus\": \"0\""),
      std::string::npos);
  EXPECT_EQ(host.countLines("release curl failed,res=7"), 3u);
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
}

TEST_F(logUploadTest, leftoverArchivesOfAnEarlierRunAreRemovedAtStart) {
  makeDirs(root.logDir());
  writeFile(root.logDir() + "TAVILOGFILE_1766400000.zip", "partial");
  writeFile(root.logDir() + "skf.log", "kept");
  start();
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
  EXPECT_EQ(readFile(root.logDir() + "skf.log"), "kept");
}

TEST_F(logUploadTest, aPasswordInTheUploadUrlNeverReachesTheLog) {
  iPlugin* plugin = start();
  std::string url = "http://admin:s3cret@127.0.0.1:" + std::to_string(closedPort()) + "/logs/";
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(url, "1", "T3")).errCode, 0);
  ASSERT_TRUE(advanceUntilNotified(1));
  EXPECT_GE(host.countLines("url=http://admin:***@127.0.0.1:"), 1u);
  for (const logLine& line : host.lines()) {
    EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
  }
}

TEST_F(logUploadTest, queueIsBoundedAndReleaseAbortsTheUploadInFlight) {
  loopbackHttp receiver;
  receiver.hang();
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs/"), "1", "T0")).errCode, 0);
  ASSERT_TRUE(receiver.waitForRequests(1, kPatience));
  int accepted = 0, refused = 0;
  for (int i = 1; i < 40; ++i) {
    requestOutcome outcome = sendRequest(plugin, 17, uploadBody(receiver.url("/logs/"), "1", "T"));
    if (outcome.errCode == 0) ++accepted;
    if (outcome.errCode == vorn::kCodeOutOfMaximum) {
      ++refused;
      EXPECT_EQ(outcome.jsonBody, "{\n    \"msg\": \"Out of maximum of container\"\n}");
    }
  }
  EXPECT_EQ(accepted, 32);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(host.countLines("upload order refused, 32 orders are pending"), 7u);

  host.endWaits();
  EXPECT_TRUE(host.releasePlugin(1000ms));
  auto sent = host.sentNotifications();
  ASSERT_EQ(sent.size(), 1u) << "the aborted order ends with its status; queued ones are dropped";
  EXPECT_NE(sent[0].find("\"terminalID\": \"T0\",\n    \"upLoadStatus\": \"0\""),
            std::string::npos);
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
  receiver.release();
}

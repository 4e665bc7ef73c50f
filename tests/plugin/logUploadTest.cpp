// uploadLogFile and the upload thread, with the plug-in loaded, a recording
// host and real loopback PUT servers.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "inProcessHost.h"
#include "loopbackHttp.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

std::string uploadBody(const std::string& url, const std::string& days, const std::string& terminal) {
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

std::vector<std::string> archivesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    if (name.rfind("TAVILOGFILE_", 0) == 0) names.push_back(name);
  }
  return names;
}

class logUploadTest : public ::testing::Test {
 protected:
  iPlugin* start() {
    makeDirs(root.logDir());
    return host.createPlugin();
  }
  tempDataRoot root;
  inProcessHost host;
};

}  // namespace

TEST_F(logUploadTest, daysGiveSkfLogThenDatedLogsBackwardsByDays) {
  for (const char* zone : {"", "America/New_York"}) {
    if (*zone != '\0') setenv("TZ", zone, 1);
    tzset();
    inProcessHost local;
    makeDirs(root.logDir());
    iPlugin* plugin = local.createPlugin();
    int64_t before = time(nullptr);
    requestOutcome outcome = sendRequest(plugin, 17, uploadBody("http://127.0.0.1:1/", "3", "T1"), 9);
    int64_t after = time(nullptr);
    EXPECT_EQ(outcome.errCode, 0);
    EXPECT_EQ(outcome.respid, 9);
    EXPECT_EQ(outcome.msgType, 17);
    EXPECT_EQ(outcome.jsonBody, "");
    // No log file exists, so the archive step names each listed path in order.
    ASSERT_TRUE(local.waitForLineCount("logfile or path inexistence = ", 4, 3s)) << zone;
    std::vector<std::string> listed;
    for (const logLine& line : local.lines()) {
      size_t at = line.text.find("logfile or path inexistence = ");
      if (at != std::string::npos) listed.push_back(line.text.substr(at + 30));
    }
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], root.logDir() + "skf.log");
    if (before == after) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i + 1], root.logDir() + datedName(before - i * 86400)) << zone << " " << i;
      }
    }
    // Today's file is today's date of the local calendar.
    EXPECT_TRUE(listed[1] == root.logDir() + datedName(before) ||
                listed[1] == root.logDir() + datedName(after));
    local.endWaits();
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
    EXPECT_EQ(outcome.errCode, 5) << body;
    EXPECT_EQ(outcome.jsonBody, "{\n    \"msg\": \"json body param invalid\"\n}");
  }
  EXPECT_EQ(host.countLines("parseuploadLogFile failed, url=http://127.0.0.1:1/, days=-1, terminalID=T"),
            1u);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(host.countLines("file compress succeed"), 0u);
  EXPECT_TRUE(host.sentNotifications().empty());
  EXPECT_EQ(sendRequest(plugin, 17, uploadBody(url, "3650", "T")).errCode, 0);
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
  ASSERT_TRUE(host.waitForNotifications(1, 5s));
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

TEST_F(logUploadTest, urlWithoutTrailingSlashIsJoinedAsGivenAndErrorAnswersStillCount) {
  loopbackHttp receiver;
  receiver.answerWith({404});
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs"), "1", "T8")).errCode, 0);
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(receiver.url("/logs"), "1", "T9")).errCode, 0);
  receiver.answerWith({404, 500});
  ASSERT_TRUE(host.waitForNotifications(2, 8s));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(std::regex_match(requests[0].path, std::regex(R"(/logsTAVILOGFILE_\d{10}\.zip)")));
  auto sent = host.sentNotifications();
  EXPECT_NE(sent[0].find("\"terminalID\": \"T8\",\n    \"upLoadStatus\": \"1\""), std::string::npos);
  EXPECT_NE(sent[1].find("\"terminalID\": \"T9\",\n    \"upLoadStatus\": \"1\""), std::string::npos);
}

TEST_F(logUploadTest, unreachableServerGivesStatusZeroAfterThreeAttemptsAndNoArchiveLeft) {
  iPlugin* plugin = start();
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/logs/";
  ASSERT_EQ(sendRequest(plugin, 17, uploadBody(url, "2", "T0")).errCode, 0);
  ASSERT_TRUE(host.waitForNotifications(1, 10s));
  EXPECT_NE(host.sentNotifications()[0].find("\"terminalID\": \"T0\",\n    \"upLoadStatus\": \"0\""),
            std::string::npos);
  EXPECT_EQ(host.countLines("release curl failed,res=7"), 3u);
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
}

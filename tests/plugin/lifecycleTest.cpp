#include <gtest/gtest.h>

#include <thread>

#include <filesystem>

#include <regex>
#include <sstream>

#include "eventually.h"
#ifndef _WIN32
#include "hostProcess.h"
#endif
#include "inProcessHost.h"
#include "resultCodes.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// A plug-in of another class, to hand to the release export.
struct foreignPlugin : iPlugin {
  const char* getName() override { return "other"; }
  const char* getVersion() override { return "0"; }
  bool registerService(apache::thrift::TMultiplexedProcessor*) override { return false; }
  bool onRequest(tSessionTicket*, tMsgRequest*, tMsgResponse*) override {
    ++calls;
    return false;
  }
  bool alwaysTrue(uintptr_t, uintptr_t) override { return true; }
  bool alwaysFalse(uintptr_t) override { return false; }
  int calls = 0;
};

}  // namespace

TEST(lifecycle, answersNameVersionAndFixedOperations) {
  tempDataRoot root;
  inProcessHost host;
  iPlugin* plugin = host.createPlugin();
  EXPECT_STREQ(plugin->getName(), "ssoCustomization");
  EXPECT_STREQ(plugin->getVersion(), "1.10.0");
  EXPECT_TRUE(plugin->alwaysTrue(0, 1));
  EXPECT_FALSE(plugin->alwaysFalse(1));
  EXPECT_FALSE(plugin->registerService(nullptr));
}

TEST(lifecycle, constructorLinesCarryTheInformationPrefix) {
  tempDataRoot root;
  inProcessHost host;
  host.createPlugin();
  ASSERT_TRUE(host.waitForLine("enter upLoadLogFileFunc thread.", kPatience));
  ASSERT_TRUE(host.waitForLine("enter devMonitorFuncPop thread.", kPatience));
  std::vector<logLine> lines = host.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].level, 1);
  std::regex first(
      R"(\[ssoCustomization\.cpp:\d+ func=vorn::ssoCustomization::ssoCustomization::ssoCustomization\]>> mCfgFileFullName = (.*))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0].text, match, first)) << lines[0].text;
  EXPECT_EQ(match[1].str(), root.configFile());
  EXPECT_EQ(host.countLines("func=vorn::ssoCustomization::ssoCustomization::ssoCustomization]>> "
                            "startting devMonitorFuncPop thread..."),
            1u);
  EXPECT_EQ(host.countLines("[deviceMonitor.cpp:"), 1u);
  EXPECT_EQ(host.countLines("func=vorn::ssoCustomization::devMonitorFuncPop]>> enter"), 1u);
}

TEST(lifecycle, nullSessionGivesTheErrorLineAndFalse) {
  tempDataRoot root;
  inProcessHost host;
  iPlugin* plugin = host.createPlugin();
  tMsgRequest request;
  request.msgType = 16;
  tMsgResponse response;
  EXPECT_FALSE(plugin->onRequest(nullptr, &request, &response));
  EXPECT_EQ(response.errCode, 0);
  EXPECT_EQ(response.jsonBody->length(), 0);
  std::regex errorLine(R"(\[err=-?\d+\]\[requestDispatch\.cpp:\d+\]>> pSession is NULL)");
  bool found = false;
  for (const logLine& line : host.lines()) {
    if (std::regex_match(line.text, errorLine)) {
      found = true;
      EXPECT_EQ(line.level, 16);
    }
  }
  EXPECT_TRUE(found);
}

TEST(lifecycle, missingRecordsGiveFalseNotACrash) {
  tempDataRoot root;
  inProcessHost host;
  iPlugin* plugin = host.createPlugin();
  tSessionTicket ticket;
  tMsgResponse response;
  EXPECT_FALSE(plugin->onRequest(&ticket, nullptr, &response));
  tMsgRequest request;
  EXPECT_FALSE(plugin->onRequest(&ticket, &request, nullptr));
}

TEST(lifecycle, releaseOfNullAndOfAForeignPluginDoesNothing) {
  tempDataRoot root;
  inProcessHost host;
  host.createPlugin();
  foreignPlugin other;
  host.releaseExport()(nullptr);
  host.releaseExport()(&other);
  EXPECT_STREQ(other.getName(), "other");
  EXPECT_STREQ(host.plugin()->getVersion(), "1.10.0");
}

TEST(lifecycle, releaseReturnsPromptlyAfterCreation) {
  tempDataRoot root;
  inProcessHost host;
  host.createPlugin();
  ASSERT_TRUE(host.waitForLine("enter devMonitorFuncPop thread.", kPatience));
  // Both threads are inside their pauses (5000 ms and 500 ms) now.
  EXPECT_TRUE(host.releasePlugin(1000ms));
}

TEST(lifecycle, firstStartCreatesTheConfigurationChainAndEmptyDocument) {
  tempDataRoot root;
  inProcessHost host;
  host.createPlugin();
  EXPECT_EQ(readTextFile(root.configFile()), "{}");
  EXPECT_EQ(host.countLines("SSOcreatIniFile OK, mCfgFileFullName = " + root.configFile()), 1u);
}

TEST(lifecycle, unreadableConfigurationIsLoggedAndThreadsStillStart) {
  tempDataRoot root;
  makeDirs(root.configDir());
  writeFile(root.configFile(), "not json");
  inProcessHost host;
  host.createPlugin();
  EXPECT_TRUE(host.waitForLine(
      "json_parse_file_with_comments failed, filePath=" + root.configFile(), kPatience));
  EXPECT_TRUE(host.waitForLine(
      "get posturl from cfg failed, mCfgFileFullName = " + root.configFile() + ", mMapURL.size=0.",
      1s));
  EXPECT_TRUE(host.waitForLine("enter devMonitorFuncPop thread.", kPatience));
  EXPECT_TRUE(host.waitForLine("enter upLoadLogFileFunc thread.", kPatience));
  // The damaged file is kept aside, with the time in its name, and replaced
  // by an empty configuration that setURL can store into again.
  EXPECT_TRUE(host.waitForLine(
      "config file could not be used (not JSON): kept aside as " + root.configFile() + ".damaged-",
      1s));
  EXPECT_EQ(readTextFile(root.configFile()), "{}");
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(root.configDir())) {
    if (entry.path().filename().string().rfind("SSOconf.ini.damaged-", 0) == 0)
      aside = entry.path().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(readTextFile(aside), "not json");
  EXPECT_EQ(
      sendRequest(host.plugin(), 16,
                  "{\"appName\": \"crm\", \"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/\"}")
          .errCode,
      0);
  EXPECT_NE(readTextFile(root.configFile()).find("crm"), std::string::npos);
}

#ifndef _WIN32
// The common application-data folder cannot be had (ProgramData under a
// regular file): the designed line on standard output, and the configuration
// looked for and created relative to the current directory, never below "/".
TEST(lifecycle, aDataFolderThatCannotBeHadLeavesTheConfigurationRelative) {
  tempDataRoot root;
  writeFile(root.path() + "/plain", "x");
  setenv("ProgramData", (root.path() + "/plain/common").c_str(), 1);
  std::filesystem::path before = std::filesystem::current_path();
  makeDirs(root.path() + "/cwd");
  std::filesystem::current_path(root.path() + "/cwd");
  inProcessHost host;
  testing::internal::CaptureStdout();
  host.createPlugin();
  std::string printed = testing::internal::GetCapturedStdout();
  host.releasePlugin();
  std::filesystem::current_path(before);
  EXPECT_NE(printed.find("get COMMON_APPDATA failure..\n"), std::string::npos) << printed;
  EXPECT_GE(host.countLines(">> mCfgFileFullName = config/ssoCustomization/SSOconf.ini"), 1u);
  EXPECT_EQ(readTextFile(root.path() + "/cwd/config/ssoCustomization/SSOconf.ini"), "{}");
}
#endif

TEST(lifecycle, aSettingGivenWronglyIsNamedOnceWithTheValueUsed) {
  tempDataRoot root;
  makeDirs(root.configDir());
  writeFile(root.configDir() + "settings.json",
            R"({"postTimeoutSeconds": "45", "uploadTimeoutSeconds": 0, "logoutRetryMinutes": 99999,
                "caBundle": 7})");
  inProcessHost host;
  host.createPlugin();
  const char* lines[] = {
      "postTimeoutSeconds: \"45\" is not an integer from 1 to 3600; 30 is used",
      "uploadTimeoutSeconds: 0 is not an integer from 1 to 86400; 3600 is used",
      "logoutRetryMinutes: 99999 is not an integer from 0 to 1440; 0 is used",
      "caBundle: 7 is not a text; the system's trust store is used",
  };
  for (const char* line : lines) {
    EXPECT_EQ(host.countLines("settings file " + root.configDir() + "settings.json: " + line), 1u)
        << line;
  }
  // Read again with the same mistakes: nothing more is said.
  EXPECT_EQ(
      sendRequest(host.plugin(), 16,
                  "{\"appName\": \"crm\", \"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/\"}")
          .errCode,
      0);
  std::this_thread::sleep_for(200ms);
  for (const char* line : lines) EXPECT_EQ(host.countLines(line), 1u) << line;
}

TEST(lifecycle, withoutALoggerNothingIsLoggedAndRequestsStillWork) {
  tempDataRoot root;
  inProcessHost host;
  host.withoutLogger();
  iPlugin* plugin = host.createPlugin();
  requestOutcome outcome = sendRequest(plugin, 16, "{}");
  EXPECT_EQ(outcome.errCode, vorn::kCodeBodyInvalid);
  EXPECT_TRUE(host.lines().empty());
}

#ifndef _WIN32
// (The Windows DLL's export table is checked by scripts/test --windows.)
TEST(library, exportsExactlyTheTwoEntryPoints) {
  commandResult symbols = runCommand({"/usr/bin/nm", "-D", "--defined-only", SSO_PLUGIN_PATH});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  std::vector<std::string> names;
  std::istringstream lines(symbols.out);
  for (std::string line; std::getline(lines, line);)
    names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"ssoCustomization_createPlugin",
                                             "ssoCustomization_releasePlugin"}));
}
#endif

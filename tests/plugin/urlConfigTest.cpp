// The configuration file and setURL, on a real temporary data root with the
// plug-in loaded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventually.h"
#include "fileSystem.h"
#include "inProcessHost.h"
#include "resultCodes.h"
#include "tempDataRoot.h"
#include "timeUtil.h"

using namespace vorn;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

std::string setUrlBody(const std::string& app, const std::string& url, const char* https = "0") {
  return "{\"appName\":\"" + app + "\",\"isHttps\":\"" + https + "\",\"url\":\"" + url + "\"}";
}

// The designed error body {"msg": text}, that member first in the pretty
// form, with our "reason" beside it: what the code alone does not say, never
// a URL's password. reasonPart, when given, is in the reason.
void expectRefusalBody(const std::string& body, const std::string& msg,
                       const std::string& reasonPart = "") {
  EXPECT_EQ(body.rfind("{\n    \"msg\": \"" + msg + "\",\n    \"reason\": \"", 0), 0u) << body;
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << body;
  EXPECT_EQ(parsed.size(), 2u) << body;
  ASSERT_TRUE(parsed["reason"].is_string()) << body;
  std::string reason = parsed["reason"].get<std::string>();
  EXPECT_FALSE(reason.empty()) << body;
  EXPECT_NE(reason.find(reasonPart), std::string::npos) << body;
  EXPECT_EQ(reason.find("secret"), std::string::npos) << body;
}

// The URL as the file writes it (slashes as backslash-slash).
std::string jsonEscapedSlashes(const std::string& url) {
  std::string escaped;
  for (char c : url) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  return escaped;
}

class urlConfigTest : public ::testing::Test {
 protected:
  iPlugin* start() { return host.createPlugin(); }
  // Restarts the plug-in on the same data root.
  iPlugin* restart() {
    host.releasePlugin();
    return host.createPlugin();
  }
  void writeConfig(const std::string& text) {
    makeDirs(root.configDir());
    writeFile(root.configFile(), text);
  }

  tempDataRoot root;
  inProcessHost host;
};

}  // namespace

TEST_F(urlConfigTest, acceptedOrderAnswersZeroAndIsStored) {
  iPlugin* plugin = start();
  requestOutcome outcome = sendRequest(plugin, 16, setUrlBody("crm", "ab/cd", "1"), 44);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.errCode, 0);
  EXPECT_EQ(outcome.respid, 44);
  EXPECT_EQ(outcome.msgType, 16);
  EXPECT_EQ(outcome.jsonBody, "");
  EXPECT_EQ(
      readTextFile(root.configFile()),
      "{\n    \"crm\": {\n        \"isHttps\": \"1\",\n        \"url\": \"ab\\/cd\"\n    }\n}");
  EXPECT_EQ(host.countLines("parseSetURLReq ok, appName=crm, PostUrl=ab/cd, isHttps=1."), 1u);
  EXPECT_EQ(host.countLines("set config file ok, mCfgFileFullName=" + root.configFile()), 1u);
  restart();
  EXPECT_TRUE(host.waitForLine("get posturl from cfg ok, mMapURL.size = 1", kPatience));
}

TEST_F(urlConfigTest, refusedOrdersAnswerFiveAndChangeNothing) {
  iPlugin* plugin = start();
  struct row {
    std::string body;
    const char* line;
  } rows[] = {
      {setUrlBody("crm", "u", "2"), "parseSetURLReq failed, appName=crm, isHttps=2, PostUrl=u"},
      {setUrlBody("crm", "u", "-1"), "parseSetURLReq failed, appName=crm, isHttps=-1, PostUrl=u"},
      {R"({"appName":"crm","url":"u"})",
       "parseSetURLReq failed, appName=crm, isHttps=255, PostUrl="},
      {R"({"appName":"crm","isHttps":1,"url":"u"})", "isHttps=255"},
      {setUrlBody("", "u"), "parseSetURLReq failed, appName=, isHttps=0, PostUrl=u"},
      {setUrlBody("crm", ""), "parseSetURLReq failed, appName=crm, isHttps=0, PostUrl="},
      {"", "parseSetURLReq failed, appName=, isHttps=255, PostUrl="},
      // Numbers beyond 32 bits do not wrap (4294967297 would read as 1).
      {setUrlBody("crm", "u", "4294967297"),
       "parseSetURLReq failed, appName=crm, isHttps=255, PostUrl="},
      {setUrlBody("crm", "u", "-99999999999999999999"), "appName=crm, isHttps=255, PostUrl="},
      // Only URLs libcurl reads as HTTP(S) with a host: anything else would
      // fail at every removal.
      {setUrlBody("crm", "ftp://sso.example.test/out"),
       "setURL refused, appName=crm: the scheme ftp is not http or https, "
       "PostUrl=ftp://sso.example.test/out"},
      {setUrlBody("crm", "FILE:///etc/passwd"),
       "setURL refused, appName=crm: the scheme file is not http or https"},
      {setUrlBody("crm", "gopher://h/"), "the scheme gopher is not http or https"},
      // Without a scheme libcurl guesses one from the host name, as it would at the post.
      {setUrlBody("crm", "ftp.example.test/out"), "the scheme ftp is not http or https"},
      {setUrlBody("crm", "not a url"),
       "setURL refused, appName=crm: not a URL: Bad hostname, PostUrl=not a url"},
      {setUrlBody("crm", "http://"), "setURL refused, appName=crm: the URL has no host"},
      {setUrlBody("crm", "//path/only"), "the URL has no host"},
      {setUrlBody("crm", "http://h:99999/"), "not a URL: Port number was not a decimal number"},
      {setUrlBody("crm", "https://u:secret@h:99999/"), "PostUrl=https://u:***@h:99999/"},
      // Names the file cannot keep: a dot nests, a NUL or line feed changes the key.
      {setUrlBody("a.b", "u"), "parseSetURLReq failed, appName=a.b, isHttps=0, PostUrl=u"},
      {R"({"appName":"small\u0000evil","isHttps":"0","url":"u"})",
       "parseSetURLReq failed, appName=small\\x00evil, isHttps=0, PostUrl=u"},
      {setUrlBody("line\\nfeed", "u"), "parseSetURLReq failed, appName=line\\nfeed, isHttps=0"},
      {setUrlBody("del\x7f", "u"), "parseSetURLReq failed, appName=del\\x7f, isHttps=0"},
  };
  for (const row& r : rows) {
    requestOutcome outcome = sendRequest(plugin, 16, r.body);
    EXPECT_TRUE(outcome.result) << "onRequest answers true for a request with a ticket";
    EXPECT_EQ(outcome.errCode, vorn::kCodeBodyInvalid) << r.body;
    expectRefusalBody(outcome.jsonBody, "json body param invalid");
    EXPECT_GE(host.countLines(r.line), 1u) << r.line;
  }
  EXPECT_EQ(readTextFile(root.configFile()), "{}");
}

// What libcurl reads as an http or https URL with a host is stored as given;
// a URL without a scheme is HTTP, as libcurl posts it.
TEST_F(urlConfigTest, urlsLibcurlReadsAsHttpAreStoredAsGiven) {
  iPlugin* plugin = start();
  for (const char* url : {"sso.example.test/logout", "localhost:8080/x", "HTTPS://H/x",
                          "http://[::1]:8080/out", "https://user:pw@h/x?a=b#c"}) {
    EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("crm", url)).errCode, 0) << url;
    EXPECT_NE(readTextFile(root.configFile()).find(jsonEscapedSlashes(url)), std::string::npos)
        << url;
  }
}

// A password in any form libcurl reads one (and would send it) is masked in
// every line: without a scheme, with one slash or three, in brackets' company.
TEST_F(urlConfigTest, aPasswordInAnAcceptedUrlNeverReachesALine) {
  iPlugin* plugin = start();
  for (const char* url :
       {"user:secret@sso.example.test/logout", "http:/user:secret@h/x", "http:///user:secret@h/x",
        "user:secret@[::1]:8080/x", "HTTPS://u:secret@h/x@y", "http:user:secret@h/x"}) {
    EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("crm", url)).errCode, 0) << url;
  }
  restart();
  size_t masked = 0;
  for (const logLine& line : host.lines()) {
    EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    if (line.text.find(":***@") != std::string::npos) ++masked;
  }
  EXPECT_GE(masked, 6u);
}

// A file whose top value is no object gives the designed line, on reading at
// start (with its full stop) and at setURL (without); the file is then kept
// aside and replaced as a damaged one is.
TEST_F(urlConfigTest, aTopValueThatIsNoObjectGivesItsOwnLine) {
  auto linesEndingWith = [this](const std::string& end) {
    size_t count = 0;
    for (const logLine& line : host.lines()) {
      if (line.text.size() >= end.size() &&
          line.text.compare(line.text.size() - end.size(), end.size(), end) == 0)
        ++count;
    }
    return count;
  };
  writeConfig("[\"not\", \"an object\"]");
  iPlugin* plugin = start();
  EXPECT_EQ(linesEndingWith(">> json_value_get_object failed."), 1u);
  EXPECT_EQ(host.countLines("json_parse_file_with_comments failed"), 0u);
  EXPECT_EQ(host.countLines("get posturl from cfg failed"), 1u);
  writeFile(root.configFile(), "\"a text\"");
  EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("crm", "http://c/")).errCode, 0);
  EXPECT_EQ(linesEndingWith(">> json_value_get_object failed"), 1u);
  EXPECT_EQ(host.countLines("json_parse_file_with_comments failed"), 0u);
  EXPECT_NE(readTextFile(root.configFile()).find("\"crm\""), std::string::npos);
}

// A copy kept aside never takes a name already there: one left from the same
// second (planted here for every second the test may run in) gets a counter,
// so each damaged file is kept and every setURL stores.
TEST_F(urlConfigTest, copiesKeptAsideWithinOneSecondNeverCollide) {
  makeDirs(root.configDir());
  std::vector<std::string> planted;
  for (int64_t offset = -2; offset <= 120; ++offset) {
    struct tm local = localCalendar(currentTime64() + offset);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    planted.push_back(root.configFile() + ".damaged-" + stamp);
    writeFile(planted.back(), "planted");
  }
  iPlugin* plugin = start();
  for (int round = 0; round < 3; ++round) {
    writeFile(root.configFile(), "damaged " + std::to_string(round));
    EXPECT_EQ(
        sendRequest(plugin, 16, setUrlBody("crm" + std::to_string(round), "http://c/")).errCode, 0)
        << round;
  }
  for (const std::string& name : planted) EXPECT_EQ(readTextFile(name), "planted") << name;
  std::multiset<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(root.configDir())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("SSOconf.ini.damaged-", 0) == 0 &&
        std::find(planted.begin(), planted.end(), entry.path().string()) == planted.end()) {
      EXPECT_EQ(name.substr(name.size() - 2, 1), "-") << name;  // "...-HHMMSS-2"
      kept.insert(readTextFile(entry.path().string()));
    }
  }
  EXPECT_EQ(kept, (std::multiset<std::string>{"damaged 0", "damaged 1", "damaged 2"}));
  EXPECT_NE(readTextFile(root.configFile()).find("\"crm2\""), std::string::npos);
}

TEST_F(urlConfigTest, isHttpsTextWithoutANumberIsPlainHttp) {
  iPlugin* plugin = start();
  EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("crm", "u", "abc")).errCode, 0);
  EXPECT_NE(readTextFile(root.configFile()).find("\"isHttps\": \"0\""), std::string::npos);
}

TEST_F(urlConfigTest, otherMessageTypesLeaveTheResponseUntouched) {
  iPlugin* plugin = start();
  requestOutcome outcome = sendRequest(plugin, 18, setUrlBody("crm", "u"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.errCode, 0);
  EXPECT_EQ(outcome.respid, 0);
  EXPECT_EQ(outcome.jsonBody, "");
  EXPECT_EQ(readTextFile(root.configFile()), "{}");
}

TEST_F(urlConfigTest, newApplicationsAreAppendedAndExistingOnesReplacedInPlace) {
  iPlugin* plugin = start();
  for (const char* app : {"zeta", "alpha", "mid"}) {
    ASSERT_EQ(sendRequest(plugin, 16, setUrlBody(app, std::string("http://") + app)).errCode, 0);
  }
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("alpha", "http://new", "1")).errCode, 0);
  std::string file = readTextFile(root.configFile());
  size_t zeta = file.find("\"zeta\""), alpha = file.find("\"alpha\""), mid = file.find("\"mid\"");
  EXPECT_LT(zeta, alpha);
  EXPECT_LT(alpha, mid);
  EXPECT_NE(
      file.find("\"alpha\": {\n        \"isHttps\": \"1\",\n        \"url\": \"http:\\/\\/new\""),
      std::string::npos)
      << file;
  EXPECT_EQ(file.find("http:\\/\\/alpha"), std::string::npos);
}

TEST_F(urlConfigTest, fileWithCommentsLoadsAndIsRewrittenWithoutThem) {
  writeConfig(
      "// endpoints\n{ /* crm */ \"crm\": {\"isHttps\": \"1\", \"url\": \"https://c\"},\n"
      "  \"bad\": {\"isHttps\": 1, \"url\": \"x\"},\n  \"odd\": {\"isHttps\": \"7\", \"url\": "
      "\"\"}}\n");
  iPlugin* plugin = start();
  EXPECT_TRUE(host.waitForLine("get posturl from cfg ok, mMapURL.size = 2", kPatience));
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("new", "n")).errCode, 0);
  EXPECT_EQ(
      readTextFile(root.configFile()),
      "{\n    \"crm\": {\n        \"isHttps\": \"1\",\n        \"url\": \"https:\\/\\/c\"\n    },\n"
      "    \"bad\": {\n        \"isHttps\": 1,\n        \"url\": \"x\"\n    },\n"
      "    \"odd\": {\n        \"isHttps\": \"7\",\n        \"url\": \"\"\n    },\n"
      "    \"new\": {\n        \"isHttps\": \"0\",\n        \"url\": \"n\"\n    }\n}");
}

// Calls change the document kept in memory; a file changed by someone else in
// between is read again, so a hand edit survives the next call.
TEST_F(urlConfigTest, aFileEditedByHandBetweenCallsKeepsTheEdit) {
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("first", "f")).errCode, 0);
  std::string edited = readTextFile(root.configFile());
  edited.insert(1, "\n    \"byHand\": {\"isHttps\": \"0\", \"url\": \"h\"},");
  writeFile(root.configFile(), edited);
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("second", "s")).errCode, 0);
  std::string file = readTextFile(root.configFile());
  for (const char* app : {"\"first\"", "\"byHand\"", "\"second\""}) {
    EXPECT_NE(file.find(app), std::string::npos) << app << " in " << file;
  }
  // Unchanged by anyone else: the next call works from memory and the file still holds all.
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("third", "t")).errCode, 0);
  EXPECT_EQ(readTextFile(root.configFile()).find("\"byHand\""), file.find("\"byHand\""));
  restart();
  EXPECT_TRUE(host.waitForLine("get posturl from cfg ok, mMapURL.size = 4", kPatience));
}

TEST_F(urlConfigTest, deletedFileGivesFailedWhileTheMapKeepsTheEndpoint) {
  iPlugin* plugin = start();
  ASSERT_EQ(remove(root.configFile().c_str()), 0);
  requestOutcome outcome = sendRequest(plugin, 16, setUrlBody("crm", "u"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.errCode, vorn::kCodeFailed);
  expectRefusalBody(outcome.jsonBody, "failed", root.configFile() + " is gone");
  EXPECT_EQ(host.countLines("json_parse_file_with_comments failed, filePath=" + root.configFile()),
            1u);
  EXPECT_EQ(host.countLines("js_setini_string failed, mCfgFileFullName=" + root.configFile()), 1u);
}

#ifndef _WIN32
// (Under wine the full disk is tested end to end against the Windows host.)
TEST_F(urlConfigTest, writeThatCannotCompleteLeavesThePreviousFileIntact) {
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("crm", "http://first")).errCode, 0);
  std::string before = readTextFile(root.configFile());
  // A full disk: no file of this process may grow beyond 16 bytes.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{16, 16};
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  limit.rlim_max = previous.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  requestOutcome outcome = sendRequest(plugin, 16, setUrlBody("mail", "http://second"));
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(outcome.errCode, vorn::kCodeFailed);
  EXPECT_EQ(host.countLines("json_serialize_to_file_pretty failed"), 1u);
  EXPECT_EQ(readTextFile(root.configFile()), before);
}
#endif

#ifndef _WIN32
// The first start cannot write "{}" whole (a full disk: files may not grow
// past 1 byte): the designed line with the count written, and -3.
TEST_F(urlConfigTest, aShortWriteOfTheNewFileGivesWriteFileFailed) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limit{1, previous.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  start();
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(host.countLines("createFile ok, mCfgFileFullName = " + root.configFile()), 1u);
  EXPECT_EQ(host.countLines("writeFile failed, iRet = 1"), 1u);
  EXPECT_EQ(host.countLines("createFile failed"), 0u);
  EXPECT_EQ(host.countLines("SSOcreatIniFile failed, mCfgFileFullName = " + root.configFile()), 1u);
  EXPECT_FALSE(vorn::isPathExist(root.configFile())) << "no file cut short is left in its place";
}
#endif

#ifdef _WIN32
TEST_F(urlConfigTest, fileIsWrittenInTextModeWithCrLf) {
  iPlugin* plugin = start();
  ASSERT_EQ(sendRequest(plugin, 16, setUrlBody("crm", "u")).errCode, 0);
  EXPECT_EQ(
      readFile(root.configFile()),
      "{\r\n    \"crm\": {\r\n        \"isHttps\": \"0\",\r\n        \"url\": \"u\"\r\n    }\r\n}");
}
#endif

TEST_F(urlConfigTest, concurrentCallsForDistinctApplicationsLoseNoEntry) {
  // Every call rewrites the whole file durably; the sanitizers need far fewer
  // calls to see a race than the plain build needs to lose an entry.
#ifdef SSO_SANITIZED_BUILD
  const int callsPerClient = 50;
#else
  const int callsPerClient = 200;
#endif
  iPlugin* plugin = start();
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < callsPerClient; ++i) {
        std::string app = "app" + std::to_string(t) + "_" + std::to_string(i);
        if (sendRequest(plugin, 16, setUrlBody(app, "http://" + app)).errCode != 0) ++failures;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  restart();
  EXPECT_TRUE(host.waitForLine(
      "get posturl from cfg ok, mMapURL.size = " + std::to_string(8 * callsPerClient), kPatience));
}

TEST_F(urlConfigTest, aChangeThatWouldTakeTheFilePastItsReadLimitIsRefusedAndTheFileStillReads) {
  // A file a little under 16 MiB (3800 entries of 4 KiB), then entries of 64 KiB until one
  // would take it past the limit.
  std::string text = "{";
  for (int i = 0; i < 3800; ++i) {
    text += std::string(i == 0 ? "" : ",") + "\"m" + std::to_string(i) +
            "\": {\"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/" + std::string(4096, 'x') +
            "\"}";
  }
  writeConfig(text + "}");
  iPlugin* plugin = start();
  ASSERT_TRUE(host.waitForLine("get posturl from cfg ok, mMapURL.size = 3800", 2s));
  std::string big = "http://127.0.0.1:1/" + std::string(64 << 10, 'x');
  int stored = 0;
  requestOutcome outcome{};
  for (; stored < 64; ++stored) {
    outcome = sendRequest(plugin, 16, setUrlBody("app" + std::to_string(stored), big));
    if (outcome.errCode != 0) break;
  }
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, 64);
  EXPECT_EQ(outcome.errCode, vorn::kCodeDataTooLong);
  expectRefusalBody(outcome.jsonBody, "data is too long", "the config file would grow to ");
  EXPECT_EQ(host.countLines("setURL refused: the config file would grow to "), 1u);
  std::string refused = "app" + std::to_string(stored);
  EXPECT_EQ(host.countLines("past the 16777216 it may be read back at; appName=" + refused +
                            ", url of 65555 bytes"),
            1u);
  std::string file = readFile(root.configFile());
  EXPECT_LE(file.size(), 16u << 20);
  EXPECT_GT(file.size() + (64u << 10), 16u << 20) << "refused only where it would not fit";
  EXPECT_EQ(file.find("\"" + refused + "\""), std::string::npos);
  // Not served either: the endpoint list lacks it.
  requestOutcome listed = sendRequest(plugin, 21, "{}");
  EXPECT_EQ(listed.jsonBody.find("\"" + refused + "\""), std::string::npos);
  EXPECT_NE(listed.jsonBody.find("\"app0\""), std::string::npos);
  // A smaller change still goes in, and so does an update that shrinks an entry.
  EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("small", "http://127.0.0.1:1/s")).errCode, 0);
  EXPECT_EQ(sendRequest(plugin, 16, setUrlBody("app0", "http://127.0.0.1:1/a")).errCode, 0);
  restart();
  EXPECT_TRUE(host.waitForLine(
      "get posturl from cfg ok, mMapURL.size = " + std::to_string(3800 + stored + 1), 2s));
}

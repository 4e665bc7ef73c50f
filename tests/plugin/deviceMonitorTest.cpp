// The device-monitor loop with an in-process host and real loopback endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inProcessHost.h"
#include "logoutRetry.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "resultCodes.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"
#include "eventually.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// start writes both into settings.json. The login test expects them back verbatim in the request
// body and searches the host's lines for the token, so the token must be a text no other line
// could hold by chance.
constexpr const char* kAppID = "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b";
constexpr const char* kToken = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
// The monitor's pause after a failed login or wait.
constexpr int64_t kPauseMs = 5000;

// The number is pasted into the JSON without escaping, so a caller can pass JSON escapes of its
// own: removal("K\\n3") stands for a device number with a line feed in it. It is devNumber, not
// devID, that the tests expect back as keyNumber.
std::string removal(const std::string& number) {
  return "{\"devID\": \"id-" + number + "\", \"devNumber\": \"" + number +
         "\", \"devLable\": \"key\", \"providerName\": \"p\"}";
}

// Each test prepares the host's answers and endpoints, then calls start, which writes the files
// and creates the plug-in. The plug-in's loop runs by itself from then on, so onLogin, onTestClock
// and hang() have to be set before start, and results are waited for rather than read at once.
class deviceMonitorTest : public ::testing::Test {
 protected:
  // Starts the plug-in with these endpoints already configured.
  void start(const std::vector<std::pair<std::string, std::string>>& endpoints,
             bool withSettings = true, const std::string& moreSettings = "") {
    // Both files are written before the plug-in is created, so it finds them complete when it
    // first reads them.
    makeDirs(root.configDir());
    // Names and URLs go in unescaped. An endpoint {"a", "u"} gives {"a": {"isHttps": "0", "url":
    // "u"}}, and an empty list gives {}.
    std::string config = "{";
    for (size_t i = 0; i < endpoints.size(); ++i) {
      config +=
          (i ? "," : "") + ("\"" + endpoints[i].first + "\": {\"isHttps\": \"0\", \"url\": \"" +
                            endpoints[i].second + "\"}");
    }
    writeFile(root.configFile(), config + "}");
    // moreSettings is appended inside the object after loginToken, so it has to begin with its own
    // comma, as in ", \"postTimeoutSeconds\": 1".
    if (withSettings) {
      writeFile(root.configDir() + "settings.json", std::string("{\"loginAppID\": \"") + kAppID +
                                                        "\", \"loginToken\": \"" + kToken + "\"" +
                                                        moreSettings + "}");
    }
    if (onTestClock) {
      // The host stamps its calls with the clock the plug-in waits on, so the gaps between those
      // times can be compared with kPauseMs exactly, however slow the machine is.
      host.stampWith(clock);
      host.createPlugin(
          [this](iPluginContext* context) -> iPlugin* {
            return new ssoCustomization::ssoCustomization(context, clock);
          },
          [](iPlugin* plugin) {
            // Cast back to the type it was created as, so that the whole object is destroyed.
            delete dynamic_cast<ssoCustomization::ssoCustomization*>(plugin);
          });
    } else {
      host.createPlugin();
    }
  }
  // Moves the plug-in's clock on in small steps until done() holds.
  template <typename predicate>
  bool advanceUntil(predicate done) {
    // done() is asked before each step, so a condition that already holds leaves the clock alone.
    // Between steps the plug-in's threads get a real millisecond to react; a pause of 5000 ms
    // takes about 50 steps of 100.
    return eventually(
        [&] {
          if (done()) return true;
          clock.advanceMs(100);
          return false;
        },
        kPatience, 1ms);
  }
  // Calls are counted as they are made, so a wait still blocked in the host counts too: a count of
  // 1 means the login is over and the loop is waiting.
  bool waitForWaits(int count, std::chrono::milliseconds limit) {
    return eventually([&] { return host.registerNotifyCalls() >= count; }, limit, 5ms);
  }

  tempDataRoot root;
  // Tests of the pauses set this before start: the plug-in then waits on clock,
  // which only the test moves.
  bool onTestClock = false;
  // Its calendar starts at the machine's: a retry file written on the machine's
  // calendar is read back by a plug-in on this clock.
  testClock clock{5000000, static_cast<int64_t>(time(nullptr))};
  // Declared after root and clock: members are destroyed in reverse order, so the directory and
  // the clock outlive the host that works with them.
  inProcessHost host;
};

// Every gap between the times is at least the pause.
void expectPausedBetween(const std::vector<int64_t>& times, size_t from = 0) {
  // With fewer than two times from the start index on, nothing is compared and the check passes,
  // so callers first wait until enough calls were made.
  for (size_t i = from + 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], kPauseMs) << "call " << i << " came before the pause ended";
  }
}

}  // namespace

// The login settings are there, so only the empty endpoint list can keep the loop from logging in.
TEST_F(deviceMonitorTest, withoutEndpointsNoLoginIsMade) {
  start({});
  // Something that must not happen cannot be waited for; the loop gets this long to do it wrongly.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host.logins().empty());
  EXPECT_EQ(host.registerNotifyCalls(), 0);
}

TEST_F(deviceMonitorTest, logsInWithTheCompactBodyThenWaits) {
  // No removal is pushed here, so nothing is posted to this address. It only has to be configured,
  // since without an endpoint there is no login.
  start({{"a", "http://127.0.0.1:1/"}});
  ASSERT_TRUE(waitForWaits(1, kPatience));
  auto logins = host.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].reqid, 1);
  EXPECT_EQ(logins[0].msgType, 1);
  EXPECT_EQ(logins[0].version, 1);
  EXPECT_EQ(logins[0].extend, 0);
  // The whole text is compared, so the order of the keys and the absence of spaces are part of
  // what is checked.
  EXPECT_EQ(logins[0].jsonBody, std::string("{\"appName\":\"ZUVOvuzad-IVAVOV\",\"appID\":\"") +
                                    kAppID + "\",\"token\":\"" + kToken + "\"}");
  for (const logLine& line : host.lines()) {
    EXPECT_EQ(line.text.find(kToken), std::string::npos) << "the token must never be logged";
  }
}

// The answer carries an error code and a session body together. Reaching registerNotify shows that
// the loop went on with that session instead of pausing as after a refusal.
TEST_F(deviceMonitorTest, loginAnswer6CountsAsLoggedIn) {
  host.onLogin = [](tMsgRequest*, tMsgResponse* response) {
    response->errCode = vorn::kCodeLogined;
    response->jsonBody->assign(
        "{\"sessionID\": \"5\", \"ticket\": \"t\", \"timeout\": \"1\", "
        "\"notifyPort\": \"1\"}");
  };
  start({{"a", "http://127.0.0.1:1/"}});
  EXPECT_TRUE(waitForWaits(1, kPatience));
}

// A refused login, by the code it is refused with.
struct refusedLoginCase {
  // Becomes the end of the test's name, where gtest takes only letters, digits and underscores.
  const char* name;
  int32_t code;
  const char* errorLine;  // the designed error line, whatever the code
  const char* infoLine;   // an information line after it, or null
};

// gtest prints a failing case through this instead of dumping its bytes. It is found by
// argument-dependent lookup, so it must stay in the namespace of the struct.
void PrintTo(const refusedLoginCase& c, std::ostream* out) { *out << c.name; }

class refusedLoginTest : public deviceMonitorTest,
                         public ::testing::WithParamInterface<refusedLoginCase> {};

TEST_P(refusedLoginTest, isLoggedAndRetriedAfterThePause) {
  const refusedLoginCase& c = GetParam();
  int32_t code = c.code;
  // The code is captured by value: the host calls this from the plug-in's loop for as long as the
  // logins go on.
  host.onLogin = [code](tMsgRequest*, tMsgResponse* response) { response->errCode = code; };
  onTestClock = true;
  start({{"a", "http://127.0.0.1:1/"}});
  // The clock has not moved yet, so this line comes from the first login alone.
  ASSERT_TRUE(host.waitForLine(c.errorLine, kPatience));
  // Three logins give two gaps to compare.
  ASSERT_TRUE(advanceUntil([&] { return host.logins().size() >= 3; }));
  expectPausedBetween(host.loginTimes());
  EXPECT_EQ(host.registerNotifyCalls(), 0);
  std::vector<logLine> lines = host.lines();
  auto error = std::find_if(lines.begin(), lines.end(), [&](const logLine& line) {
    return line.text.find(c.errorLine) != std::string::npos;
  });
  // The first matching line is taken, so the line looked at below is the one written right after
  // the first refusal.
  ASSERT_NE(error, lines.end());
  EXPECT_EQ(error->level, 16);
  // The format is compared unexpanded. Its %08x turns code 8 into the 00000008 that errorLine
  // looks for.
  EXPECT_EQ(error->format, "[err=%d][%s:%d]>> login failed, errCode = %08x.");
  if (c.infoLine == nullptr) return;
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(error[1].level, 1);
  EXPECT_NE(error[1].text.find(c.infoLine), std::string::npos) << error[1].text;
}

INSTANTIATE_TEST_SUITE_P(
    loginCodes, refusedLoginTest,
    ::testing::Values(refusedLoginCase{"notAuthorized", kCodeNotAuthorized,
                                       "login failed, errCode = 00000008.", nullptr},
                      refusedLoginCase{"hostShuttingDown", kCodeLoginInvalid,
                                       "login failed, errCode = 00000002.",
                                       "the host takes no logins"}),
    [](const ::testing::TestParamInfo<refusedLoginCase>& info) { return info.param.name; });

TEST_F(deviceMonitorTest, missingSettingsGiveAnErrorLineAndNoLogin) {
  start({{"a", "http://127.0.0.1:1/"}}, false);
  // The error line marks the point where the loop has tried to read its settings, so the empty
  // login list after it means something.
  EXPECT_TRUE(host.waitForLine("read login settings failed", kPatience));
  EXPECT_TRUE(host.logins().empty());
}

// What the loop does when registerNotify fails, by the code it fails with.
struct failedWaitCase {
  const char* name;
  int32_t code;
  int times;              // the wait fails this many times in a row
  bool newLogin;          // it logs in again
  bool pauseFirst;        // the next wait comes only after the pause
  const char* errorLine;  // the line it writes, or null: then no "registerNotify failed" line
};

class failedWaitTest : public deviceMonitorTest,
                       public ::testing::WithParamInterface<failedWaitCase> {};

// The failures are queued before start, so the loop's first waits meet them. Cases with one
// failure go on to show that a removal is still posted; the case with many checks how the logins
// are spaced and returns early.
TEST_P(failedWaitTest, loginAgainOrPauseAsTheCodeSays) {
  const failedWaitCase& c = GetParam();
  loopbackHttp endpoint;
  for (int i = 0; i < c.times; ++i) host.pushNotify(notifyAnswer{false, c.code, 0, ""});
  onTestClock = true;
  start({{"a", endpoint.url()}});
  if (c.pauseFirst) {
    // Two waits with a pause between them, and by the count below no second login: the session is
    // kept.
    ASSERT_TRUE(advanceUntil([&] { return host.registerNotifyCalls() >= 2; }));
    expectPausedBetween(host.registerNotifyTimes());
  } else {
    // At once: the clock stands still, so a pause would never end.
    ASSERT_TRUE(waitForWaits(2, kPatience));
  }
  // The first login is always there; a lost session adds one. With 200 failures it is still
  // exactly two here, because the third login needs a pause and the clock has not moved.
  EXPECT_EQ(host.logins().size(), c.newLogin ? 2u : 1u);
  if (c.errorLine != nullptr) {
    EXPECT_TRUE(host.waitForLine(c.errorLine, kPatience));
  } else {
    EXPECT_EQ(host.countLines("registerNotify failed"), 0u);
  }
  if (c.times > 1) {
    // A host that keeps dropping new sessions gets the pause, not a busy loop:
    // the third login comes only once the clock has passed it.
    ASSERT_TRUE(advanceUntil([&] { return host.logins().size() >= 4; }));
    // The sequence is login 0, wait 0 fails, login 1 at once, wait 1 fails, pause, login 2, wait 2
    // fails, pause, login 3. Each later login is therefore measured from the failed wait just
    // before it.
    std::vector<int64_t> waits = host.registerNotifyTimes();
    std::vector<int64_t> logins = host.loginTimes();
    ASSERT_GE(waits.size(), 3u);
    // Equality can be exact: the clock was first moved after the second wait had been seen, and
    // that wait comes after this login.
    EXPECT_EQ(logins[1], waits[0]) << "the first loss logs in again at once";
    EXPECT_GE(logins[2] - waits[1], kPauseMs);
    EXPECT_GE(logins[3] - waits[2], kPauseMs);
    return;
  }
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K5")});
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience)) << "removals are still posted";
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K5&actionType=logout");
}

INSTANTIATE_TEST_SUITE_P(
    registerNotifyCodes, failedWaitTest,
    ::testing::Values(failedWaitCase{"sessionMissingLogsInAgainAtOnce", kCodeSessionMissing, 1,
                                     true, false, nullptr},
                      failedWaitCase{"sessionMissingAgainAndAgainGetsThePause", kCodeSessionMissing,
                                     200, true, false, nullptr},
                      failedWaitCase{"loginInvalidLogsInAgainAtOnce", kCodeLoginInvalid, 1, true,
                                     false, "registerNotify failed, errCode = 0x00000002."},
                      failedWaitCase{"otherCodesPauseWithoutANewLogin", 3, 1, false, true,
                                     "registerNotify failed, errCode = 0x00000003."}),
    [](const ::testing::TestParamInfo<failedWaitCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(deviceMonitorTest, removalIsPostedToEveryEndpointInNameOrder) {
  loopbackHttp a, b;
  // Given out of order, so that the order seen below comes from the plug-in and not from the file.
  // The third endpoint has an empty URL.
  start({{"b", b.url("/b")}, {"a", a.url("/a")}, {"c", ""}});
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevin, removal("K0")});  // inserted: ignored
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K1")});
  ASSERT_TRUE(a.waitForRequests(1, kPatience));
  ASSERT_TRUE(b.waitForRequests(1, kPatience));
  // One request only: the insertion pushed before the removal posted nothing.
  ASSERT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(a.requests()[0].body, "keyNumber=K1&actionType=logout");
  EXPECT_EQ(b.requests()[0].body, "keyNumber=K1&actionType=logout");
  // Handed over in appName order; the posts themselves run side by side (the
  // lines are written off the thread, so they are waited for).
  ASSERT_TRUE(host.waitForLineCount("get PostUrl ok, isHttps = 0, url = ", 3, kPatience));
  std::vector<std::string> handed;
  for (const logLine& line : host.lines()) {
    if (line.text.find("get PostUrl ok") != std::string::npos) handed.push_back(line.text);
  }
  // Three lines for two posts: the endpoint with the empty URL gets its line too.
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_NE(handed[0].find(a.url("/a")), std::string::npos);
  EXPECT_NE(handed[1].find(b.url("/b")), std::string::npos);
  EXPECT_TRUE(host.waitForLine(
      "func=vorn::ssoCustomization::devMonitorFuncPop]>> registerNotify ok, dev[K1] logout.",
      kPatience));
  EXPECT_TRUE(host.waitForLineCount("get PostUrl ok, isHttps = 0, url = ", 3, kPatience));
  EXPECT_EQ(host.countLines("dev[K0]"), 0u);
}

TEST_F(deviceMonitorTest, failingEndpointDoesNotStopTheOthers) {
  loopbackHttp good;
  // Nothing listens on this port, so the connection is refused and curl gives code 7. The dead
  // endpoint is named a to be handed over before the good one.
  std::string dead = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  start({{"a", dead}, {"b", good.url("/ok")}});
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K2")});
  ASSERT_TRUE(good.waitForRequests(1, kPatience));
  EXPECT_TRUE(
      host.waitForLine("SSOcurlPost failed, curl errCode = 7, sso ResponseCode = 0.", kPatience));
  EXPECT_TRUE(
      host.waitForLine("curl errCode = 7, errmsg = [Couldn't connect to server]", kPatience));
  EXPECT_TRUE(
      host.waitForLine("SSOcurlPost OK, curl errCode = 0, sso ResponseCode = 200.", kPatience));
  // Posts run side by side: a line of each says whose it was.
  EXPECT_TRUE(
      host.waitForLine("logout posted, dev[K2], appName = b, url = " + good.url("/ok"), kPatience));
  EXPECT_TRUE(host.waitForLine(
      "logout failed, dev[K2], appName = a, url = " + dead + ", curl errCode = 7, ResponseCode = 0",
      2s));
}

// The host is handed each line's designed format, prefix included, with its
// arguments, also for the lines written later from the post engine's writer;
// outside text arrives escaped in its argument.
TEST_F(deviceMonitorTest, linesReachTheHostAsDesignedFormatsWithTheirArguments) {
  loopbackHttp good;
  std::string dead = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  start({{"a", dead}, {"b", good.url("/ok")}});
  // The JSON escape makes the key number K, a line feed and 3. The expected line below holds a
  // backslash and an n in its place, so the number cannot break the host's line in two.
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K\\n3")});
  ASSERT_TRUE(good.waitForRequests(1, kPatience));
  struct expected {
    int level;
    const char* format;
    std::string text;  // the end of the line the host makes of them
  };
  const expected lines[] = {
      {1, "[%s:%d func=%s]>> enter devMonitorFuncPop thread.", "enter devMonitorFuncPop thread."},
      {1, "[%s:%d func=%s]>> registerNotify ok, dev[%s] logout.",
       "func=vorn::ssoCustomization::devMonitorFuncPop]>> registerNotify ok, dev[K\\n3] logout."},
      {1, "[%s:%d func=%s]>> get PostUrl ok, isHttps = %d, url = %s",
       "get PostUrl ok, isHttps = 0, url = " + good.url("/ok")},
      {1, "[%s:%d func=%s]>> SSOcurlPost OK, curl errCode = %d, sso ResponseCode = %ld.",
       "SSOcurlPost OK, curl errCode = 0, sso ResponseCode = 200."},
      {16, "[err=%d][%s:%d]>> SSOcurlPost failed, curl errCode = %d, sso ResponseCode = %ld.",
       "SSOcurlPost failed, curl errCode = 7, sso ResponseCode = 0."},
      {16, "[err=%d][%s:%d]>> curl errCode = %d, errmsg = [%s]",
       "curl errCode = 7, errmsg = [Couldn't connect to server]"},
  };
  for (const expected& line : lines) {
    ASSERT_TRUE(host.waitForLine(line.text, kPatience)) << line.text;
    // One format can belong to several lines, such as the PostUrl line of each endpoint, so all of
    // them are searched for one that fits.
    bool found = false;
    for (const logLine& got : host.lines()) {
      if (got.format != line.format) continue;
      // Only the end is compared, since the prefix holds a source file and line. The size is
      // checked first: the subtraction is unsigned and would wrap for a shorter line.
      found = found || (got.level == line.level && got.text.size() >= line.text.size() &&
                        got.text.compare(got.text.size() - line.text.size(), line.text.size(),
                                         line.text) == 0);
    }
    EXPECT_TRUE(found) << line.format << " giving " << line.text;
  }
}

TEST_F(deviceMonitorTest, keyNumberIsPercentEncodedSoItCannotAddFormFields) {
  loopbackHttp endpoint;
  start({{"a", endpoint.url()}});
  // Unencoded, this number would add a second actionType field. Encoded, & becomes %26 and =
  // becomes %3D, while the unreserved characters of the next number stay as they are.
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K1&actionType=login")});
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("Ab-9._~")});
  ASSERT_TRUE(endpoint.waitForRequests(2, kPatience));
  // Compared as a set, so the order in which the two posts arrive does not matter.
  std::set<std::string> bodies;
  for (const receivedRequest& request : endpoint.requests()) bodies.insert(request.body);
  EXPECT_EQ(bodies, (std::set<std::string>{"keyNumber=K1%26actionType%3Dlogin&actionType=logout",
                                           "keyNumber=Ab-9._~&actionType=logout"}));
}

TEST_F(deviceMonitorTest, releaseWhileWaitingReturnsOnceTheHostEndsTheWait) {
  start({{"a", "http://127.0.0.1:1/"}});
  ASSERT_TRUE(waitForWaits(1, kPatience));
  // The loop is blocked inside the host's registerNotify, so the host ends that wait before it
  // releases the plug-in.
  host.endWaits();
  EXPECT_TRUE(host.releasePlugin(2000ms));
}

TEST_F(deviceMonitorTest, hungEndpointHoldsBackNeitherTheOthersNorLaterRemovals) {
  loopbackHttp hung, b, c, d;
  hung.hang();
  start({{"a", hung.url("/hung")}, {"b", b.url()}, {"c", c.url()}, {"d", d.url()}}, true,
        ", \"postTimeoutSeconds\": 1");
  ASSERT_TRUE(waitForWaits(1, kPatience));
  for (const char* key : {"K1", "K2", "K3"}) {
    // Taken from b alone but good for c and d as well: every round waits until all three have the
    // new request, so their counts are equal when the next one begins.
    size_t before = b.requests().size();
    auto removed = std::chrono::steady_clock::now();
    host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal(key)});
    for (loopbackHttp* good : {&b, &c, &d}) {
      ASSERT_TRUE(good->waitForRequests(before + 1, 1s)) << key << " held back";
      EXPECT_EQ(good->requests().back().body,
                std::string("keyNumber=") + key + "&actionType=logout");
      // The limit equals the hung endpoint's timeout of one second, so a post that had to wait for
      // one hung attempt would miss it.
      EXPECT_LT(good->requests().back().at - removed, 1s);
    }
  }
  // The hung endpoint still gets its three attempts for every removal, one
  // post after the other in removal order.
  EXPECT_TRUE(hung.waitForRequests(9, kPatience)) << hung.requests().size();
  auto attempts = hung.requests();
  // Attempts 0 to 2 belong to K1, 3 to 5 to K2 and 6 to 8 to K3, which i / 3 yields.
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].body,
              std::string("keyNumber=K") + std::to_string(1 + i / 3) + "&actionType=logout");
  }
  // Curl's code 28 is a timeout. There is one such line per removal, not per attempt: three lines
  // for nine requests.
  EXPECT_TRUE(host.waitForLineCount("SSOcurlPost failed, curl errCode = 28, sso ResponseCode = 0.",
                                    3, kPatience));
  // Three good endpoints times three removals.
  EXPECT_EQ(host.countLines("SSOcurlPost OK, curl errCode = 0, sso ResponseCode = 200."), 9u);
  hung.release();
}

TEST_F(deviceMonitorTest, releaseAbortsPostsInFlightWithinASecond) {
  loopbackHttp a, b, c;
  for (loopbackHttp* endpoint : {&a, &b, &c}) endpoint->hang();
  start({{"a", a.url()}, {"b", b.url()}, {"c", c.url()}});  // the default 30 s limit
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K1")});
  for (loopbackHttp* endpoint : {&a, &b, &c}) ASSERT_TRUE(endpoint->waitForRequests(1, kPatience));
  host.endWaits();
  // Far below the 30 s the posts could still take, so release has to abort them rather than wait
  // for them.
  EXPECT_TRUE(host.releasePlugin(1000ms));
  // An aborted post still gets its failure line. The curl code is left open, as the text ends
  // before it.
  EXPECT_EQ(host.countLines("SSOcurlPost failed, curl errCode = "), 3u);
  EXPECT_EQ(a.requests().size(), 1u) << "no further attempt once released";
  for (loopbackHttp* endpoint : {&a, &b, &c}) endpoint->release();
}

TEST_F(deviceMonitorTest, failedLogoutIsRetriedUntilTheEndpointIsBackAcrossARestart) {
  // The port is kept in a variable because the endpoint that comes back later must listen on the
  // very port the stored URL names.
  int port = closedPort();
  start({{"a", "http://127.0.0.1:" + std::to_string(port) + "/sso"}}, true,
        ", \"logoutRetryMinutes\": 1");
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K7")});
  ASSERT_TRUE(
      host.waitForLine("logout kept for retry, dev[K7], appName = a, for 1 minutes", kPatience));
  EXPECT_NE(readFile(root.configDir() + "SSOlogoutRetry.json").find("\"K7\""), std::string::npos);

  // The host restarts while the endpoint is down; the retry list survives it.
  host.endWaits();
  // The first plug-in has to be gone before the second starts, as both work on the same retry
  // file.
  ASSERT_TRUE(host.releasePlugin(1000ms));
  // The restarted plug-in waits on the test clock: its first retry's pause
  // passes as the test moves the clock.
  loopbackHttp endpoint(port);
  // A second host on the same data root: the configuration, the settings and the retry file are
  // all it has from the first.
  inProcessHost restarted;
  restarted.createPlugin(
      [this](iPluginContext* context) -> iPlugin* {
        return new ssoCustomization::ssoCustomization(context, clock);
      },
      [](iPlugin* plugin) { delete dynamic_cast<ssoCustomization::ssoCustomization*>(plugin); });
  ASSERT_TRUE(advanceUntil([&] { return !endpoint.requests().empty(); }));
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K7&actionType=logout");
  EXPECT_TRUE(restarted.waitForLine("logout retry ok, dev[K7], appName = a", kPatience));
  // The file is rewritten some time after the post, so this is waited for too, with the clock
  // still moving.
  EXPECT_TRUE(advanceUntil([&] {
    return readFile(root.configDir() + "SSOlogoutRetry.json").find("K7") == std::string::npos;
  })) << "the retried logout leaves the file";
  restarted.endWaits();
}

TEST_F(deviceMonitorTest, withoutRetryMinutesAFailedLogoutIsDropped) {
  int port = closedPort();
  onTestClock = true;
  start({{"a", "http://127.0.0.1:" + std::to_string(port) + "/sso"}});
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K8")});
  ASSERT_TRUE(host.waitForLine("logout failed, dev[K8], appName = a", kPatience));
  // Nothing is kept to be posted again (the list's entries show in the listing)...
  requestOutcome listed = sendRequest(host.plugin(), 21, "{}");
  // The count is a JSON string, so the quotes around the 0 are part of the match.
  EXPECT_NE(listed.jsonBody.find("\"pendingRetries\": \"0\""), std::string::npos)
      << listed.jsonBody;
  // ...so a longer time than any retry's pause brings no post once the endpoint is back.
  loopbackHttp endpoint(port);
  // Twice the longest pause, turned from seconds into milliseconds. If that pause were 60 s, the
  // clock would move 120000 ms in 24 steps.
  for (int64_t passed = 0; passed < 2 * ssoCustomization::kLongestRetryPauseSeconds * 1000;
       passed += kPauseMs) {
    clock.advanceMs(kPauseMs);
  }
  EXPECT_TRUE(endpoint.requests().empty());
  EXPECT_EQ(host.countLines("logout kept for retry"), 0u);
}

TEST_F(deviceMonitorTest, aRemovalWithoutAKeyNumberPostsNothingAndSaysSo) {
  loopbackHttp endpoint;
  start({{"a", endpoint.url()}});
  // One notification has no devNumber, the next has one that is a number instead of a string. Both
  // count as having no key number.
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, "{\"devLable\": \"key\"}"});
  host.pushNotify(
      notifyAnswer{true, 0, kMsgNotifyerDevOut, "{\"devID\": \"r\", \"devNumber\": 5}"});
  // A good removal pushed last: once it is posted, the loop has been through the two before it.
  host.pushNotify(notifyAnswer{true, 0, kMsgNotifyerDevOut, removal("K9")});
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  // Leaves a post wrongly made for the other two time to arrive before the requests are counted.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K9&actionType=logout");
  EXPECT_EQ(host.countLines("key removal without a key number"), 2u);
}

// plugin-host against hostile local clients: claimed lengths, too many
// connections, silent and trickling connections, shutdown while clients hold
// on, forged log lines and malformed bodies. These run against the Windows
// plugin-host under wine as well, except where noted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgResponse;
using Clock = std::chrono::steady_clock;

namespace {

std::string int32Bytes(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

const std::string kCallName = "ssoCustomization:setURL";
constexpr uint32_t kClaim = 16u << 20;

// A call header whose method name claims 16 MiB; 31 bytes are sent.
std::string nameClaim() { return int32Bytes(0x80010001) + int32Bytes(kClaim) + kCallName; }
// A whole header, then a string field that claims 16 MiB.
std::string fieldClaim() {
  return int32Bytes(0x80010001) + int32Bytes(static_cast<uint32_t>(kCallName.size())) + kCallName +
         int32Bytes(1) + std::string("\x0b\x00\x01", 3) + int32Bytes(kClaim);
}

std::string int16Bytes(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// host:login of the administrator, as a binary client writes it.
std::string rawAdminLogin() {
  std::string body =
      nlohmann::json{{"appName", kAdmin.appName}, {"appID", kAdmin.appID}, {"token", kAdmin.token}}
          .dump();
  std::string name = "host:login";
  return int32Bytes(0x80010001) + int32Bytes(static_cast<uint32_t>(name.size())) + name +
         int32Bytes(1) + std::string("\x0c", 1) + int16Bytes(1) +                  // req
         std::string("\x08", 1) + int16Bytes(1) + int32Bytes(1) +                  // reqid
         std::string("\x08", 1) + int16Bytes(2) + int32Bytes(1) +                  // msgType
         std::string("\x08", 1) + int16Bytes(3) + int32Bytes(1) +                  // version
         std::string("\x0a", 1) + int16Bytes(4) + int32Bytes(0) + int32Bytes(0) +  // extend
         std::string("\x0b", 1) + int16Bytes(5) + int32Bytes(static_cast<uint32_t>(body.size())) +
         body + std::string("\x00\x00", 2);
}

// A raw connection that has logged in (its answer read and dropped).
int loggedInConnection(int port) {
  int fd = connectLoopback(port);
  if (fd < 0 || !sendAll(fd, rawAdminLogin())) return -1;
  char answer[4096];
  if (recv(fd, answer, sizeof answer, 0) <= 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  recv(fd, answer, sizeof answer, MSG_DONTWAIT);
  return fd;
}

// What the connections may add to the host's resident memory: 64 MiB. Under
// wine and the sanitizers each connection's thread, its read buffer and their
// shadow memory cost 1.1 to 1.3 MiB of their own on top (varying from run to
// run under ThreadSanitizer), allowed 1.5 MiB; a claim allocated up front
// would cost 16 MiB each, which these bounds still catch many times over.
#ifdef SSO_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long growthBoundKiB(int connections) {
  bool heavyThreads = kSanitized || windowsHostUnderTest();
  return 64 * 1024L + (heavyThreads ? connections * 1536L : 0);
}

class hostileClientTest : public e2eTest {
 protected:
  // A client that logs in and has setURL answered: the host still serves.
  void expectServed(int port) {
    hostConnection client("127.0.0.1", port, 10000);
    ASSERT_EQ(client.login(kAdmin).errCode, 0);
    msgResponse answer;
    client.plugin().setURL(
        answer, client.ticket(),
        rpcRequest(vorn::kMsgSetURL, setUrlBody("served", "http://127.0.0.1:1/")));
    EXPECT_EQ(answer.errCode, 0);
  }
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::string text = hostLog();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  size_t linesContaining(const std::string& text) {
    size_t count = 0;
    for (const std::string& line : logLines()) count += line.find(text) != std::string::npos;
    return count;
  }
};

}  // namespace

TEST_F(hostileClientTest, claimedLengthsCostOnlyTheBytesThatArrived) {
  struct row {
    int connections;
    std::string bytes;
    const char* what;
  } rows[] = {{60, nameClaim(), "name claims 16 MiB"}, {500, fieldClaim(), "field claims 16 MiB"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto host = startHost({"--max-connections", "1024"});
    expectServed(host->port());
    long before = host->residentKiB();
    std::vector<int> held;
    for (int i = 0; i < r.connections; ++i) {
      int fd = connectLoopback(host->port());
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(sendAll(fd, r.bytes));
      held.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    long during = host->residentKiB();
    expectServed(host->port());
    for (int fd : held) close(fd);
    EXPECT_LT(during - before, growthBoundKiB(r.connections));
    printf("%d connections, %s: resident %ld KiB before, %ld KiB while they wait\n", r.connections,
           r.what, before, during);
  }
}

TEST_F(hostileClientTest, callsStillArrivingAreCappedInBytesAcrossConnections) {
  auto host = startHost({"--call-memory", "8"});
  std::string threeMiB(3u << 20, 'x');
  int fds[3];
  for (int& fd : fds) {
    // Logged in: a connection without a session may not send a call this large at all.
    fd = loggedInConnection(host->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, fieldClaim() + threeMiB);
    std::this_thread::sleep_for(300ms);
  }
  // Two calls of 3 MiB fit below 8, three do not: a connection that would
  // pass the cap is closed (two at once when the host reads them side by
  // side and both reach it together), and at least one call stays.
  int closed = 0;
  auto deadline = Clock::now() + 5s;
  while (closed == 0 && Clock::now() < deadline) {
    for (int fd : fds) closed += closedByPeer(fd, 50ms) ? 1 : 0;
  }
  // Once one is seen, count again: a second may close a moment later.
  closed = 0;
  for (int fd : fds) closed += closedByPeer(fd, 300ms) ? 1 : 0;
  EXPECT_GE(closed, 1);
  EXPECT_LE(closed, 2);
  EXPECT_EQ(linesContaining("calls still arriving would hold more than 8 MiB"),
            static_cast<size_t>(closed));
  expectServed(host->port());
  for (int fd : fds) close(fd);
}

// Not under wine: its sockets live in wineserver, whose descriptors are not
// limited by the host's open-file limit.
TEST_F(hostileClientTest, runningOutOfDescriptorsNeverEndsTheListener) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "wine keeps sockets outside the host's file limit";
  auto host = startHost({}, processLimits{-1, 256});
  std::vector<int> opened;
  for (int i = 0; i < 300; ++i) {
    int fd = connectLoopback(host->port());
    // A first byte: the listener defers connections that have sent nothing.
    if (fd >= 0 && sendAll(fd, "\x80")) opened.push_back(fd);
  }
  // The host takes the connections in at its own pace (slowly when instrumented).
  EXPECT_TRUE(waitForHostLog("accepting a connection failed", kPatience));
  for (int fd : opened) close(fd);
  std::this_thread::sleep_for(500ms);
  expectServed(host->port());
  EXPECT_EQ(linesContaining("TServerTransport died"), 0u);
  printf("open-file limit 256: %zu connections opened, then a new client was served\n",
         opened.size());
}

TEST_F(hostileClientTest, connectionsPastTheCapAreClosedAtOnce) {
  auto host = startHost({"--max-connections", "8"});
  // Connections with a session: the cap holds them all, and one more is closed at once.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(loggedInConnection(host->port()));
    ASSERT_GE(held.back(), 0);
  }
  int extra = connectLoopback(host->port());
  sendAll(extra, "\x80");
  EXPECT_TRUE(closedByPeer(extra, 5s));
  EXPECT_GE(linesContaining("connection refused: 8 connections are open, the limit is 8"), 1u)
      << hostLog();
  for (int fd : held) close(fd);
  close(extra);
  std::this_thread::sleep_for(300ms);
  expectServed(host->port());
}

// Runs against the Windows plugin-host under wine too.
TEST_F(hostileClientTest, connectionsWithoutASessionNeverKeepAnAdministratorOut) {
  auto host = startHost({"--max-connections", "8"});
  // The cap is full of connections that never log in (each sent a byte, so
  // that the listener takes them), and more keep coming.
  std::vector<int> held;
  for (int i = 0; i < 12; ++i) {
    held.push_back(connectLoopback(host->port()));
    sendAll(held.back(), "\x80");
  }
  std::this_thread::sleep_for(300ms);
  auto asked = Clock::now();
  expectServed(host->port());
  double took = secondsOf(Clock::now() - asked);
  EXPECT_LT(took, 2.0);
  printf("administrator served with the cap full of connections without a session: %.3f s\n", took);
  EXPECT_GE(linesContaining("the oldest connection without a session is closed to make room"), 1u);
  // A connection without a session may send no large call either.
  int large = connectLoopback(host->port());
  sendAll(large, fieldClaim() + std::string(100 * 1024, 'x'));
  EXPECT_TRUE(closedByPeer(large, 2s));
  EXPECT_GE(linesContaining("closing a connection without a session: a call over 64 KiB"), 1u);
  for (int fd : held) close(fd);
  close(large);
}

TEST_F(hostileClientTest, silentAndTricklingConnectionsAreClosedButServerWaitsDoNot) {
  auto host = startHost({"--idle-timeout", "2", "--call-timeout", "1"});
  int silent = connectLoopback(host->port());
  int trickling = connectLoopback(host->port());
  auto started = Clock::now();
  std::atomic<bool> tricklingClosed{false};
  double tricklingAfter = -1, silentAfter = -1;
  std::thread watchTrickling([&] {
    if (closedByPeer(trickling, 6s)) tricklingAfter = secondsOf(Clock::now() - started);
    tricklingClosed = true;
  });
  std::thread watchSilent([&] {
    if (closedByPeer(silent, 6s)) silentAfter = secondsOf(Clock::now() - started);
  });
  std::thread trickle([&] {
    // A byte every 200 ms: never silent long, but the call never completes.
    std::string call = fieldClaim();
    for (size_t i = 0; i < call.size() && !tricklingClosed; ++i) {
      if (!sendAll(trickling, call.substr(i, 1))) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  // A client in a 3.5 s server-side wait outlasts the 2 s idle limit.
  hostConnection waiting("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(waiting.login(kAdmin).errCode, 0);
  int64_t cursor = waiting.host().uploadStatusCursor(waiting.ticket());
  msgResponse answer;
  waiting.host().waitUploadStatus(answer, waiting.ticket(), "nobody", cursor, 3500);
  EXPECT_EQ(answer.errCode, vorn::kCodeTimeout);
  EXPECT_GE(waiting.host().uploadStatusCursor(waiting.ticket()), 0) << "still connected";

  watchTrickling.join();
  watchSilent.join();
  trickle.join();
  EXPECT_GT(tricklingAfter, 0) << "the trickling connection was not closed";
  // The silent one is closed after its 2 s, not at once (the listener itself
  // takes up to a second to hand over a connection that sent nothing).
  EXPECT_GE(silentAfter, 1.5);
  EXPECT_EQ(linesContaining("a call did not arrive whole within 1 s"), 1u);
  EXPECT_EQ(linesContaining("idle for 2 s"), 1u);
  printf(
      "call limit 1 s: trickling connection closed (seen after %.2f s); idle limit 2 s: silent "
      "one closed (seen after %.2f s); a 3.5 s server-side wait was answered\n",
      tricklingAfter, silentAfter);
  close(silent);
  close(trickling);
}

TEST_F(hostileClientTest, sigtermEndsTheHostWithinASecondWhateverClientsDo) {
  auto host = startHost();
  hostConnection waiting("127.0.0.1", host->port(), 700000);
  ASSERT_EQ(waiting.login(kAdmin).errCode, 0);
  int64_t cursor = waiting.host().uploadStatusCursor(waiting.ticket());
  std::thread longWait([&] {
    msgResponse answer;
    try {
      waiting.host().waitUploadStatus(answer, waiting.ticket(), "nobody", cursor, 600000);
    } catch (const std::exception&) {
      // The connection ends with the host.
    }
  });
  // 200 connections busy: each in the middle of a call.
  std::vector<int> busy;
  for (int i = 0; i < 200; ++i) {
    int fd = connectLoopback(host->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, fieldClaim() + "partial");
    busy.push_back(fd);
  }
  std::atomic<bool> calling{true};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      try {
        hostConnection client("127.0.0.1", host->port(), 5000);
        client.login(kAdmin);
        for (int i = 0; calling; ++i) {
          msgResponse answer;
          client.plugin().setURL(
              answer, client.ticket(),
              rpcRequest(vorn::kMsgSetURL, setUrlBody("busy" + std::to_string(t),
                                                      "http://127.0.0.1:1/" + std::to_string(i))));
        }
      } catch (const std::exception&) {
        // The host went away.
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  auto asked = Clock::now();
  int status = host->stop(5s);
  double took = secondsOf(Clock::now() - asked);
  calling = false;
  for (auto& caller : callers) caller.join();
  longWait.join();
  for (int fd : busy) close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, windowsHostUnderTest() ? 3.0 : 1.5);
  printf(
      "SIGTERM with a 600 s wait, 200 connections mid-call and 4 busy callers: exit %d after "
      "%.3f s\n",
      status, took);
}

TEST_F(hostileClientTest, textFromOutsideNeverForgesALogLine) {
  auto host = startHost();
  const std::string forged = "\n2026-01-01 00:00:00.000 [INFO] login of root answered errCode 0";
  hostConnection client("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  msgResponse answer;
  // A refused login (no credentials needed), a key number, a URL, a terminal ID.
  client.host().login(
      answer,
      rpcRequest(1, nlohmann::json{{"appName", forged}, {"appID", "a"}, {"token", "t"}}.dump()));
  EXPECT_EQ(answer.errCode, vorn::kCodeNotAuthorized);
  client.devices().deviceEvent(
      answer, client.ticket(),
      rpcRequest(vorn::kMsgNotifyerDevOut,
                 nlohmann::json{{"devID", "1"}, {"devNumber", "K" + forged}}.dump()));
  EXPECT_EQ(answer.errCode, 0);
  client.plugin().setURL(answer, client.ticket(),
                         rpcRequest(vorn::kMsgSetURL, setUrlBody("crm", "http://a/\r" + forged)));
  EXPECT_EQ(answer.errCode, vorn::kCodeBodyInvalid) << "no URL libcurl would take";
  client.plugin().uploadLogFile(
      answer, client.ticket(),
      rpcRequest(vorn::kMsgUploadLogFile,
                 nlohmann::json{
                     {"url", "http://127.0.0.1:1/"}, {"days", "1"}, {"terminalID", "T\t" + forged}}
                     .dump()));
  EXPECT_EQ(answer.errCode, 0);
  // A clean name is written as it is; a long refused one as a bounded prefix.
  client.host().login(answer, rpcRequest(1, R"({"appName":"plain-name","appID":"a","token":"t"})"));
  client.host().login(answer, rpcRequest(1, nlohmann::json{{"appName", std::string(3000, 'n')},
                                                           {"appID", "a"},
                                                           {"token", "t"}}
                                                .dump()));
  waitForHostLog("parseuploadLogFile ok", kPatience);

  std::string skf = readFile(root.logDir() + "skf.log");
  for (const std::string& line : logLines()) EXPECT_NE(line.rfind("2026-01-01", 0), 0u) << line;
  EXPECT_EQ(skf.find("\n2026-01-01"), std::string::npos) << skf;
  const std::string escaped = "\\n2026-01-01 00:00:00.000 [INFO] login of root answered errCode 0";
  EXPECT_EQ(linesContaining("client login of " + escaped + " answered errCode 8"), 1u);
  EXPECT_EQ(linesContaining("key removed: devID=1, devNumber=K" + escaped), 1u);
  EXPECT_NE(skf.find("key removed: devID=1, devNumber=K" + escaped + ", devLable="),
            std::string::npos);
  EXPECT_EQ(linesContaining(
                "setURL refused, appName=crm: not a URL: Bad path, PostUrl=http://a/\\r" + escaped),
            1u);
  EXPECT_EQ(linesContaining("terminalID=T\\t" + escaped), 1u);
  EXPECT_EQ(linesContaining("] client login of plain-name answered errCode 8"), 1u);
  EXPECT_EQ(linesContaining("client login of " + std::string(64, 'n') + "...(3000 bytes) answered"),
            1u);
}

// Every line reads back to the one text it was given: a key number holding a
// line feed and one holding the two characters backslash-n give two lines, in
// the host's lines and the plug-in's alike.
TEST_F(hostileClientTest, aKeyNumberInALineReadsBackToTheOneItWas) {
  auto host = startHost();
  hostConnection client("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  msgResponse answer;
  client.plugin().setURL(answer, client.ticket(),
                         rpcRequest(vorn::kMsgSetURL, setUrlBody("crm", "http://127.0.0.1:1/")));
  ASSERT_EQ(answer.errCode, 0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
      << hostLog();
  struct row {
    std::string key;
    std::string written;
  } rows[] = {
      {"K\nX", "K\\nX"},          {"K\\nX", "K\\\\nX"},
      {"K\\X", "K\\\\X"},         {"K\tX", "K\\tX"},
      {"K\"X'", "K\"X'"},         {"K\u00e9", "K\xc3\xa9"},
      {"K\u0085", "K\\xc2\\x85"}, {"K\\xc2\\x85", "K\\\\xc2\\\\x85"},
  };
  for (const row& r : rows) {
    client.devices().deviceEvent(
        answer, client.ticket(),
        rpcRequest(vorn::kMsgNotifyerDevOut,
                   nlohmann::json{{"devID", "r"}, {"devNumber", r.key}}.dump()));
    ASSERT_EQ(answer.errCode, 0);
  }
  for (const row& r : rows) {
    EXPECT_TRUE(waitForHostLog("registerNotify ok, dev[" + r.written + "] logout.", kPatience))
        << r.written << "\n"
        << hostLog();
    EXPECT_EQ(linesContaining("registerNotify ok, dev[" + r.written + "] logout."), 1u)
        << r.written;
    EXPECT_EQ(linesContaining("key removed: devID=r, devNumber=" + r.written + ", devLable="), 1u)
        << r.written;
  }
}

TEST_F(hostileClientTest, malformedBodiesAnswerFiveNeverAnException) {
  auto host = startHost();
  hostConnection client("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  struct row {
    int kind;  // 0 login, 1 device event
    std::string body;
    int32_t code;
  } rows[] = {
      {0, "[]", 5},
      {0, "\"text\"", 5},
      {0, R"({"appName": 5, "appID": "a", "token": "t"})", 8},
      {1, R"({"devNumber": 5})", 5},
      {1, R"({"devNumber": "K", "devID": 7})", 5},
      {1, nlohmann::json{{"devNumber", std::string(257, 'k')}}.dump(), 5},
      {1, nlohmann::json{{"devNumber", "K"}, {"note", std::string(5000, 'n')}}.dump(), 5},
      {1, nlohmann::json{{"devNumber", std::string(256, 'k')}}.dump(), 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body.substr(0, 60));
    msgResponse answer;
    if (r.kind == 0) {
      client.host().login(answer, rpcRequest(1, r.body));
    } else {
      client.devices().deviceEvent(answer, client.ticket(),
                                   rpcRequest(vorn::kMsgNotifyerDevOut, r.body));
    }
    EXPECT_EQ(answer.errCode, r.code);
  }
}

TEST_F(hostileClientTest, pendingNotificationsOfASessionAreCappedInBytes) {
  auto host = startHost();
  // 20 sessions that never take their notifications.
  std::vector<std::unique_ptr<hostConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<hostConnection>("127.0.0.1", host->port(), 10000));
    ASSERT_EQ(idle.back()->login(kAdmin).errCode, 0);
  }
  long before = host->residentKiB();
  hostConnection sender("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(sender.login(kAdmin).errCode, 0);
  std::string body = nlohmann::json{{"devID", std::string(250, 'i')},
                                    {"devNumber", "K1"},
                                    {"devLable", std::string(250, 'l')},
                                    {"providerName", std::string(250, 'p')},
                                    {"pad", std::string(3000, 'x')}}
                         .dump();
  for (int i = 0; i < 400; ++i) {
    msgResponse answer;
    sender.devices().deviceEvent(answer, sender.ticket(),
                                 rpcRequest(vorn::kMsgNotifyerDevOut, body));
    ASSERT_EQ(answer.errCode, 0);
  }
  long after = host->residentKiB();
  // 400 bodies of about 3.8 kB are 1.5 MB per session; each keeps 1 MiB at most.
  EXPECT_GE(linesContaining("notification(s) dropped, arrivals before removals"), 1u);
  // (The sanitizers' shadow memory multiplies what the sessions hold.)
  if (!kSanitized) {
    EXPECT_LT(after - before, growthBoundKiB(0));
  }
  printf("400 device events of %zu bytes, 21 sessions: resident %ld KiB before, %ld KiB after\n",
         body.size(), before, after);
}

// Runs against the Windows plugin-host under wine too.
TEST_F(hostileClientTest, clientsOfAnotherTransportOrProtocolAreClosedAtOnce) {
  auto host = startHost();
  struct otherClient {
    const char* what;
    std::string firstBytes;
  };
  std::string message = int32Bytes(0x80010001) + int32Bytes(5) + "login" + int32Bytes(1);
  for (const otherClient& client :
       {otherClient{"framed transport",
                    int32Bytes(static_cast<uint32_t>(message.size() + 20)) + message},
        otherClient{"unversioned binary",
                    int32Bytes(5) + "login" + std::string("\x01", 1) + int32Bytes(1)},
        otherClient{"compact protocol", std::string("\x82\x21\x01\x05login", 9)},
        otherClient{"JSON protocol", "[1,\"login\",1,1,{"}}) {
    int fd = connectLoopback(host->port());
    ASSERT_GE(fd, 0);
    auto sent = Clock::now();
    sendAll(fd, client.firstBytes);
    EXPECT_TRUE(closedByPeer(fd, 1s)) << client.what;
    printf("%s: closed after %.3f s\n", client.what, secondsOf(Clock::now() - sent));
    close(fd);
  }
  expectServed(host->port());
}

// Not under wine: wine's console layer, not the host, owns its stderr there.
TEST_F(hostileClientTest, aStderrNobodyReadsFreezesNothing) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "wine owns the console stream";
  // The host's stderr is a pipe whose reader never takes a byte.
  std::string errPath = root.path() + "/host.err";
  ASSERT_EQ(mkfifo(errPath.c_str(), 0600), 0);
  int stalledReader = open(errPath.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(stalledReader, 0);
  loopbackHttp endpoint;
  auto host = startHost();
  ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", "crm", "--url", endpoint.url()}).status, 0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  {
    hostConnection client("127.0.0.1", host->port(), 10000);
    ASSERT_EQ(client.login(kAdmin).errCode, 0);
    // Far more than a pipe holds (64 KiB).
    for (int i = 0; i < 2000; ++i) {
      msgResponse answer;
      client.devices().deviceEvent(
          answer, client.ticket(),
          rpcRequest(vorn::kMsgNotifyerDevin, "{\"devID\": \"r\", \"devNumber\": \"K" +
                                                  std::to_string(i) + "\", \"devLable\": \"" +
                                                  std::string(200, 'x') + "\"}"));
      ASSERT_EQ(answer.errCode, 0) << i;
    }
    msgResponse answer;
    client.devices().deviceEvent(
        answer, client.ticket(),
        rpcRequest(vorn::kMsgNotifyerDevOut, "{\"devID\": \"r\", \"devNumber\": \"KOUT\"}"));
    ASSERT_EQ(answer.errCode, 0);
  }
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience)) << "the removal was not posted";
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=KOUT&actionType=logout");
  expectServed(host->port());
  auto asked = Clock::now();
  EXPECT_EQ(host->stop(5s), 0);
  double took = secondsOf(Clock::now() - asked);
  EXPECT_LT(took, kHostExitLimitSeconds);
  printf("stderr never read: 2000 events served, the removal posted, exit after %.2f s\n", took);
  close(stalledReader);
}

// Runs against the Windows plugin-host under wine too.
TEST_F(hostileClientTest, hugeDeeplyNestedLoginBodiesAreRefusedUnread) {
  auto host = startHost();
  long before = windowsHostUnderTest() ? 0 : host->residentKiB();
  std::vector<std::thread> callers;
  std::atomic<int> refused{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      try {
        hostConnection client("127.0.0.1", host->port(), 30000);
        msgResponse answer;
        client.host().login(answer, rpcRequest(1, std::string(15 << 20, '[')));
        if (answer.errCode == vorn::kCodeBodyInvalid) ++refused;
      } catch (const std::exception&) {
        // A connection closed by the call-memory cap is a refusal too.
        ++refused;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(refused.load(), 4);
  if (!windowsHostUnderTest()) {
    long grown = host->residentKiB() - before;
    printf("4 logins of 15 MiB nested bodies: host grew by %ld KiB\n", grown);
    // (AddressSanitizer keeps freed memory in quarantine: checked in plain builds.)
    if (!kSanitized) {
      EXPECT_LT(grown, 128 * 1024L);
    }
  }
  expectServed(host->port());
  auto asked = Clock::now();
  EXPECT_EQ(host->stop(5s), 0);
  EXPECT_LT(secondsOf(Clock::now() - asked), windowsHostUnderTest() ? 3.0 : kHostExitLimitSeconds);
}

// Runs against the Windows plugin-host under wine too.
TEST_F(hostileClientTest, aSessionFloodingKeyEventsCannotFillTheLogFolder) {
  auto host = startHost();
  hostConnection client("127.0.0.1", host->port(), 10000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  std::string body =
      "{\"devID\": \"r\", \"devNumber\": \"K1\", \"devLable\": \"" + std::string(250, 'x') + "\"}";
  auto started = Clock::now();
  int events = 0;
  while (Clock::now() - started < 3s) {
    msgResponse answer;
    client.devices().deviceEvent(answer, client.ticket(),
                                 rpcRequest(vorn::kMsgNotifyerDevin, body));
    ASSERT_EQ(answer.errCode, 0);
    ++events;
  }
  uintmax_t folder = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.logDir()))
    folder += entry.file_size();
  printf("%d key events in 3 s from one session: log folder %ju bytes\n", events, folder);
  EXPECT_LT(folder, 1u << 20) << "at most 20 lines a second of one session's events";
  EXPECT_GE(linesContaining("line(s) of key events reported by session"), 1u);
  expectServed(host->port());
}

// Many idle sessions, the call memory full and an upload being packed and
// sent: the host keeps at least half of a 32-bit process's 2 GiB free (under
// wine, where plugin-host.exe is such a process; here the growth is held to
// the same 1 GiB).
TEST_F(hostileClientTest, manySessionsFullCallMemoryAndAnUploadLeaveHalfTheAddressSpaceFree) {
  // Room beside the 256 sessions for the calls and the plug-in's own connection.
  auto host = startHost({"--max-connections", "300"});
  writeFile(root.logDir() + "skf.log", std::string(48u << 20, 'l'));
  long long before = host->mappedBytes();
  std::vector<std::unique_ptr<hostConnection>> sessions;
  for (size_t i = 0; i < 256; ++i) {
    sessions.push_back(std::make_unique<hostConnection>("127.0.0.1", host->port(), 60000));
    ASSERT_EQ(sessions.back()->login(sessionCredentials(i)).errCode, 0) << i;
  }
  long long withSessions = host->mappedBytes();
  // 4 calls of 15 MiB still arriving: 60 of the 64 MiB the calls may hold.
  std::string fifteenMiB(15u << 20, 'x');
  std::vector<int> partial;
  for (int i = 0; i < 4; ++i) {
    int fd = loggedInConnection(host->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, fieldClaim() + fifteenMiB);
    partial.push_back(fd);
  }
  loopbackHttp receiver;
  msgResponse answer;
  sessions[0]->plugin().uploadLogFile(
      answer, sessions[0]->ticket(),
      rpcRequest(vorn::kMsgUploadLogFile,
                 "{\"url\":\"" + receiver.url("/up/") + "\",\"days\":\"1\",\"terminalID\":\"T\"}"));
  ASSERT_EQ(answer.errCode, 0);
  long long peak = host->mappedBytes();
  bool arrived = eventually(
      [&] {
        peak = std::max(peak, host->mappedBytes());
        return !receiver.requests().empty();
      },
      60s);
  EXPECT_TRUE(arrived) << "the upload did not arrive";
  printf(
      "address space mapped: %.0f MiB at start, %.0f MiB with 256 sessions (%.0f KiB each), "
      "%.0f MiB at the peak with the call memory full and an upload%s\n",
      before / 1048576.0, withSessions / 1048576.0, (withSessions - before) / 1024.0 / 256,
      peak / 1048576.0, windowsHostUnderTest() ? " (of the 2048 MiB of plugin-host.exe)" : "");
#ifndef SSO_SANITIZED_BUILD
  // (Sanitized hosts keep the default 8 MiB stacks and map shadow memory.)
  EXPECT_LT(peak - before, 1LL << 30);
#endif
  if (windowsHostUnderTest()) {
    EXPECT_LE(peak, 1LL << 30);
  }
  for (int fd : partial) close(fd);
}

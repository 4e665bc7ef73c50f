// plugin-host as a process: its Thrift server, client sessions and routing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "eventually.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn::testSupport;
using vorn::ssoctl::credentials;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgRequest;
using vorn::ssoctl::msgResponse;

namespace {

class hostTest : public e2eTest {};

// The 12 is the request's id, which the host's answer must carry back as respid.
msgRequest setUrlRequest(const std::string& body) { return rpcRequest(vorn::kMsgSetURL, body, 12); }

// Sends raw bytes on a fresh connection and waits until the host closes it.
void sendRawAndAwaitClose(int port, const std::string& bytes) {
  // A plain socket is used because a Thrift client would only send well-formed calls.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  // Bounds the recv below to five seconds, so that a silent host cannot hang the test.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char reply[256];
  // recv gives 0 at an orderly end and -1 on an error such as a reset, so any byte of a reply
  // fails the check.
  EXPECT_LE(recv(fd, reply, sizeof reply, 0), 0) << "the connection should be closed";
  close(fd);
}

}  // namespace

TEST_F(hostTest, writesThePluginsLinesToTheDailyLogAndStopsCleanlyOnSigterm) {
  hostProcess host(root.path(), hostArguments());
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(std::chrono::milliseconds(2000)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000));
  // The log is read after the process has ended, so that the line written on release is already in
  // it.
  std::string log = hostLog();
  // The path is compared in the form the host itself uses, which asHostSees derives from the
  // test's own path.
  EXPECT_NE(log.find("func=vorn::ssoCustomization::ssoCustomization::ssoCustomization]>> "
                     "mCfgFileFullName = " +
                     root.asHostSees(root.configFile())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("startting upLoadLogFile thread..."), std::string::npos);
  EXPECT_NE(log.find("plug-in released, exiting"), std::string::npos);
}

TEST_F(hostTest, loggedInClientCallsBothMethods) {
  hostProcess host(root.path(), hostArguments());
  hostConnection client("127.0.0.1", host.port(), 5000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  // One answer object serves both calls, so the different respid values, 12 and then 13, show that
  // the second call filled it anew.
  msgResponse answer;
  client.plugin().setURL(
      answer, client.ticket(),
      setUrlRequest(R"({"appName":"crm","isHttps":"1","url":"https://sso/out"})"));
  EXPECT_EQ(answer.errCode, 0);
  EXPECT_EQ(answer.respid, 12);
  EXPECT_EQ(answer.msgType, 16);
  msgRequest upload;
  upload.reqid = 13;
  upload.msgType = 17;
  // The zero days make the body invalid. The refusal arrives as an ordinary answer with a code and
  // a message, and the connection stays usable.
  upload.jsonBody = R"({"url":"http://127.0.0.1:1/","days":"0","terminalID":"T1"})";
  client.plugin().uploadLogFile(answer, client.ticket(), upload);
  EXPECT_EQ(answer.errCode, vorn::kCodeBodyInvalid);
  EXPECT_EQ(answer.respid, 13);
  EXPECT_EQ(answer.jsonBody, "{\n    \"msg\": \"json body param invalid\"\n}");
}

TEST_F(hostTest, wrongCredentialsAreRefusedWithCode8) {
  hostProcess host(root.path(), hostArguments());
  hostConnection client("127.0.0.1", host.port(), 5000);
  msgResponse answer = client.login(credentials{"admin", "admin-id", "wrong"});
  // A refused login is an answer too, not a closed connection, so the client can read the code and
  // the reason.
  EXPECT_EQ(answer.errCode, vorn::kCodeNotAuthorized);
  EXPECT_NE(answer.jsonBody.find("login param is not authorized"), std::string::npos);
}

TEST_F(hostTest, forgedTicketIsRefusedWithoutReachingThePlugin) {
  hostProcess host(root.path(), hostArguments());
  hostConnection client("127.0.0.1", host.port(), 5000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  vorn::ssoctl::sessionTicket forged = client.ticket();
  // Changes one character and keeps the length: a leading 'a' becomes 'b', anything else becomes
  // 'a', so the forged ticket differs from the real one whatever that starts with.
  forged.ticket[0] = forged.ticket[0] == 'a' ? 'b' : 'a';
  msgResponse answer;
  client.plugin().setURL(answer, forged,
                         setUrlRequest(R"({"appName":"crm","isHttps":"0","url":"http://x/"})"));
  EXPECT_EQ(answer.errCode, vorn::kCodeSessionMissing);
  EXPECT_EQ(answer.respid, 12);
  EXPECT_EQ(answer.jsonBody, "{\n    \"msg\": \"session is not exist, try login again\"\n}");
  // Two signs that the call stopped at the host: the log lacks the line for setURL, and the
  // configuration still holds no endpoint.
  EXPECT_EQ(hostLog().find("do setURL..."), std::string::npos);
  EXPECT_EQ(readFile(root.configFile()), "{}");
}

// The sessions the host holds, as its status counts them: asked on a session
// of its own, which is ended again, so that it counts one that is gone after.
int sessionsHeld(int port) {
  hostConnection asker("127.0.0.1", port, 5000);
  // -1 stands for a login that was refused or a status that could not be read, so it can't be
  // taken for a count.
  if (asker.login(kAdmin).errCode != 0) return -1;
  msgResponse shown;
  // The status is asked before the logout, so the count includes the asker: 1 means that no other
  // session is held.
  asker.host().status(shown, asker.ticket());
  asker.logout();
  // With exceptions switched off, unreadable text yields a discarded value, which is_object turns
  // down.
  nlohmann::json status = nlohmann::json::parse(shown.jsonBody, nullptr, false);
  return status.is_object() && status["sessions"].is_number() ? status["sessions"].get<int>() : -1;
}

TEST_F(hostTest, expiredTicketIsRefused) {
  hostProcess host(root.path(), hostArguments({"--session-timeout", "1"}));
  // Without an endpoint the plug-in does not log in: the asker's is the only session.
  ASSERT_EQ(sessionsHeld(host.port()), 1);
  hostConnection client("127.0.0.1", host.port(), 5000);
  // While this session lives, sessionsHeld would count 2, the client's and the asker's; a return
  // to 1 shows that the client's has expired.
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  // Unused for the session timeout (on the host's own clock: a real process), the
  // client's session goes; asking the status touches only the asker's own.
  ASSERT_TRUE(eventually([&] { return sessionsHeld(host.port()) == 1; }, kPatience));
  msgResponse answer;
  client.plugin().setURL(answer, client.ticket(),
                         setUrlRequest(R"({"appName":"crm","isHttps":"0","url":"http://x/"})"));
  EXPECT_EQ(answer.errCode, vorn::kCodeSessionMissing);
}

TEST_F(hostTest, garbageAndOversizedLengthsCloseOnlyThatConnection) {
  hostProcess host(root.path(), hostArguments());
  // This client logs in before the broken input and calls again after it, which shows that its
  // connection and session outlast the closing of the others.
  hostConnection client("127.0.0.1", host.port(), 5000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);

  // Not a Thrift message: read as a big-endian number, the first four bytes, "GET ", would be
  // 1,195,725,856.
  sendRawAndAwaitClose(host.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // A strict call header whose method name claims 2 GiB.
  sendRawAndAwaitClose(host.port(), std::string("\x80\x01\x00\x01\x7f\xff\xff\xff", 8));
  // A setURL call whose body string claims 1 GiB.
  std::string call("\x80\x01\x00\x01\x00\x00\x00\x17", 8);
  // The name is 23 characters long, matching the 0x17 in the header, so the header is valid and
  // the oversized length is met only inside the arguments.
  call += "ssoCustomization:setURL";
  // The call's sequence number. The lengths are passed explicitly here and below because the bytes
  // contain zeros, at which a plain C string would end.
  call += std::string("\x00\x00\x00\x01", 4);
  call += std::string("\x0c\x00\x02", 3);                  // field 2: struct req
  // 0x40000000 is 1,073,741,824 bytes, and none of them follow.
  call += std::string("\x0b\x00\x05\x40\x00\x00\x00", 7);  // field 5: string of 1 GiB
  sendRawAndAwaitClose(host.port(), call);

  msgResponse answer;
  client.plugin().setURL(answer, client.ticket(),
                         setUrlRequest(R"({"appName":"crm","isHttps":"0","url":"http://x/"})"));
  EXPECT_EQ(answer.errCode, 0);
  // A fresh connection shows that the host still accepts clients, beyond keeping the one it had.
  hostConnection other("127.0.0.1", host.port(), 5000);
  EXPECT_EQ(other.login(kAdmin).errCode, 0);
}

TEST_F(hostTest, ssoctlReportsCodesAndExitsNonZeroOnFailure) {
  hostProcess host(root.path(), hostArguments());
  auto with = [&](std::vector<std::string> more) { return ssoctl(host.port(), more); };
  commandResult ok = with({"set-url", "--app", "crm", "--url", "http://127.0.0.1:9/logout"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("errCode: 0x00000000 (0) successful"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("msgType: 16"), std::string::npos);

  // The body lacks isHttps and url. Exit status 1 means that the host was reached and the login
  // accepted, but the call was answered with an error code.
  commandResult refused = with({"call", "--type", "16", "--body", R"({"appName":"crm"})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("errCode: 0x00000005 (5) json body param invalid"), std::string::npos);
  EXPECT_NE(refused.out.find("\"msg\": \"json body param invalid\""), std::string::npos);

  // Run directly instead of through the lambda, so that the test can give a wrong token on the
  // command line.
  commandResult badLogin =
      runCommand({SSO_SSOCTL_PATH, "--host", "127.0.0.1:" + std::to_string(host.port()),
                  "--app-name", "admin", "--app-id", "admin-id", "--token", "nope", "login"});
  EXPECT_EQ(badLogin.status, 4);
  EXPECT_NE(badLogin.err.find("login refused"), std::string::npos);

  // The host is stopped first, so that nothing listens on its port any more; this failure has exit
  // status 3, apart from the 4 of a refused login.
  host.stop();
  commandResult unreachable = with({"login"});
  EXPECT_EQ(unreachable.status, 3);
  EXPECT_NE(unreachable.err.find("cannot reach the host"), std::string::npos);
}

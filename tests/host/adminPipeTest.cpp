// The host's admin pipe on Windows (run under wine): the host's own server
// with its real host service on a real named pipe, reached by ssoctl's own
// client code. The pipe is created first-instance-only with a protected DACL
// of LocalSystem, the Administrators and the host's user; its connections
// have a cap and slots of their own beside the TCP ones', and a stop ends
// every wait with clients connected.
//
// What wine cannot show: it runs every process as one user who holds the
// Administrators group, so a client or a server of another user (refused by
// both ends, and kept out by the DACL) cannot be made here; nor does it
// refuse FILE_FLAG_FIRST_PIPE_INSTANCE for
// a name that exists (the server asks for the name first, which is shown).
// What it can show is checked instead: the DACL read back with
// GetSecurityInfo holds exactly the intended entries, the identities both
// ends read from the process tokens, and the refusal of a name that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "eventually.h"
#include "hostConnection.h"
#include "hostLogger.h"
#include "hostService.h"
#include "rpc/hostServices.h"
#include "platform/processIdentity.h"
#include "sessions/sessionTable.h"
#include "ssoctlApp.h"
#include "tempDataRoot.h"
#include "rpc/thriftServer.h"
#include "sessions/uploadStatusBoard.h"

// After the Thrift headers (winsock2.h before windows.h).
#include "platform/windowsHeaders.h"
#include <aclapi.h>
#include <sddl.h>

using namespace vorn;
using namespace vorn::host;
using namespace std::chrono_literals;
using testSupport::eventually;
using testSupport::kPatience;

namespace {

const ssoctl::credentials kAdmin{"admin", "admin-id", "admin-token"};

// A pipe name no other test or run uses.
std::string freshPipeName() {
  static int count = 0;
  return "\\\\.\\pipe\\ssoAdminPipeTest-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

// The server's lines, kept for the test.
class lineRecorder : public iLogger {
 public:
  void log(int, const char* format, ...) override {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> guard(mLock);
    mLines.push_back(text);
  }
  bool holds(const std::string& piece) {
    std::lock_guard<std::mutex> guard(mLock);
    return std::any_of(mLines.begin(), mLines.end(), [&](const std::string& line) {
      return line.find(piece) != std::string::npos;
    });
  }
  std::string all() {
    std::lock_guard<std::mutex> guard(mLock);
    std::string joined;
    for (const std::string& line : mLines) joined += line + "\n";
    return joined;
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mLines;
};

// The host's server with its host service, on TCP (a free port) and the pipe.
struct pipeHost {
  explicit pipeHost(std::string pipe, connectionLimits limits = {}, int port = 0)
      : name(std::move(pipe)),
        logger(root.path() + "\\"),
        sessions({{kAdmin.appName, kAdmin.appID, kAdmin.token}}, 600s),
        mux(std::make_shared<apache::thrift::TMultiplexedProcessor>()) {
    mux->registerProcessor(
        "host", std::make_shared<hostServiceProcessor>(
                    std::make_shared<hostServiceHandler>(logger, sessions, statuses, 0)));
    server = std::make_unique<thriftServer>(mux, "127.0.0.1", port, limits, &lines);
    sessions.watch(server->sessionWatchers());
    server->addLocalSocket(name, localSocketAccess{});
  }
  ~pipeHost() {
    sessions.closeAll();
    statuses.close();
    server->stop();
  }

  std::string name;
  testSupport::tempDataRoot root;
  lineRecorder lines;
  hostLogger logger;
  sessionTable sessions;
  uploadStatusBoard statuses;
  std::shared_ptr<apache::thrift::TMultiplexedProcessor> mux;
  std::unique_ptr<thriftServer> server;
};

// A client logged in over the pipe, as ssoctl connects.
std::unique_ptr<ssoctl::hostConnection> loggedIn(const std::string& pipe) {
  auto connection = std::make_unique<ssoctl::hostConnection>(pipe, 10000);
  EXPECT_EQ(connection->login(kAdmin).errCode, 0);
  return connection;
}

// A TCP client of the host's own service, logged in as the administrator:
// the test's own rather than ssoctl's, since ssoctl.exe sends nothing over
// TCP to a listener whose owner it cannot tell, and wine names none.
class tcpSession {
 public:
  explicit tcpSession(int port) {
    auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
    socket->setConnTimeout(10000);
    socket->setRecvTimeout(10000);
    mTransport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(mTransport);
    mHost = std::make_unique<hostServiceClient>(
        std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(protocol, "host"));
    mTransport->open();
  }
  int32_t login() {
    ssoctl::msgRequest request;
    request.reqid = 1;
    request.msgType = kMsgLogin;
    request.version = 1;
    request.jsonBody =
        "{\"appName\": \"admin\", \"appID\": \"admin-id\", \"token\": \"admin-token\"}";
    ssoctl::msgResponse answer;
    mHost->login(answer, request);
    return answer.errCode;
  }

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> mTransport;
  std::unique_ptr<hostServiceClient> mHost;
};

// A raw client handle of the pipe: connected, nothing sent. While the
// server is between two instances, every one is busy: it waits, as clients do.
HANDLE rawClient(const std::string& pipe, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  HANDLE client = INVALID_HANDLE_VALUE;
  eventually(
      [&] {
        client = CreateFileA(pipe.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
          WaitNamedPipeA(pipe.c_str(), 1000);
        }
        return client != INVALID_HANDLE_VALUE;
      },
      kPatience);
  return client;
}

int ssoctlOver(const std::string& pipe, const std::vector<std::string>& command, std::string& err) {
  std::vector<std::string> words{"ssoctl",   "--socket",   pipe,      "--app-name", kAdmin.appName,
                                 "--app-id", kAdmin.appID, "--token", kAdmin.token};
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  std::ostringstream out, errors;
  int status = ssoctl::runSsoctl(static_cast<int>(argv.size()), argv.data(), out, errors);
  err = errors.str();
  return status;
}

std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string result(text);
  LocalFree(text);
  return result;
}

}  // namespace

TEST(adminPipe, ssoctlLogsInOverThePipeAndTheHostLearnsWhoConnected) {
  pipeHost host(freshPipeName());
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;

  auto client = loggedIn(host.name);
  EXPECT_GE(client->host().uploadStatusCursor(client->ticket()), 0);
  std::string err;
  EXPECT_EQ(ssoctlOver(host.name, {"login"}, err), 0) << err;
  EXPECT_TRUE(eventually([&] { return host.server->openConnections() == 1; }, kPatience))
      << "ssoctl's connection is closed again";

  // ssoctl's own default is the installed service's pipe: where there is
  // none, it says so and sends nothing over TCP.
  std::vector<std::string> words{"ssoctl", "--app-name", "admin", "--app-id",
                                 "x",      "--token",    "y",     "status"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  std::ostringstream out, errors;
  EXPECT_EQ(ssoctl::runSsoctl(static_cast<int>(argv.size()), argv.data(), out, errors), 3);
  EXPECT_NE(errors.str().find("admin pipe \\\\.\\pipe\\sso-customization is not there"),
            std::string::npos)
      << errors.str();
}

TEST(adminPipe, theIdentityOfEachEndIsReadFromItsProcessToken) {
  processIdentity self;
  outcome read = identifyProcess(GetCurrentProcessId(), self);
  ASSERT_TRUE(read) << read.why();
  EXPECT_TRUE(self.thisUser);
  EXPECT_EQ(self.user.rfind("S-1-5-", 0), 0u) << self.user;
  processIdentity nobody;
  EXPECT_FALSE(identifyProcess(0x7ffffff0, nobody)) << "no such process";

  // The server's process as ssoctl reads it through the pipe is the host's.
  pipeHost host(freshPipeName());
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;
  HANDLE client = rawClient(host.name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ULONG server = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client, &server));
  EXPECT_EQ(server, GetCurrentProcessId());
  CloseHandle(client);
}

TEST(adminPipe, thePipeCarriesAProtectedDaclOfSystemTheAdministratorsAndTheHostsUser) {
  pipeHost host(freshPipeName());
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;
  HANDLE client = rawClient(host.name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL lets everybody in";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited";

  std::multiset<std::string> granted;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(GetAce(dacl, index, reinterpret_cast<void**>(&header)));
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << index;
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    EXPECT_EQ(entry->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << "entry " << index;
    granted.insert(sidText(&entry->SidStart));
  }
  LocalFree(descriptor);
  CloseHandle(client);

  processIdentity self;
  ASSERT_TRUE(identifyProcess(GetCurrentProcessId(), self));
  std::multiset<std::string> intended{"S-1-5-18", "S-1-5-32-544"};
  if (self.user != "S-1-5-18") intended.insert(self.user);
  EXPECT_EQ(granted, intended);
}

TEST(adminPipe, anotherHostOnTheSameNameAndPortRefusesToStart) {
  std::string name = freshPipeName();
  pipeHost first(name);
  std::string reason;
  ASSERT_TRUE(first.server->start(reason)) << reason;
  pipeHost second(name, {}, first.server->port());
  EXPECT_FALSE(second.server->start(reason));
  EXPECT_NE(
      reason.find("cannot listen on the admin pipe " + name + ": " + name + " exists already"),
      std::string::npos)
      << reason;
  EXPECT_NE(reason.find("cannot listen on 127.0.0.1:" + std::to_string(first.server->port())),
            std::string::npos)
      << reason;
  auto client = loggedIn(name);
  EXPECT_GE(client->host().uploadStatusCursor(client->ticket()), 0) << "the first serves on";
}

TEST(adminPipe, aPipeNameTakenWhileTheHostWasDownIsNeverJoinedAndTakenOnceFree) {
  // Before: anybody may make a pipe of any name that does not exist, so a
  // squatter on the name would have kept the host from starting at all.
  std::string name = freshPipeName();
  HANDLE squat =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(squat, INVALID_HANDLE_VALUE);
  pipeHost host(name);
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << "TCP is served: " << reason;
  EXPECT_NE(host.server->localProblem().find(name + " exists already"), std::string::npos)
      << host.server->localProblem();
  EXPECT_NE(host.server->port(), 0);

  CloseHandle(squat);
  EXPECT_TRUE(eventually(
      [&] {
        return host.lines.holds("listening on the admin pipe " + name) &&
               host.lines.holds("(it was taken before)");
      },
      kPatience))
      << host.lines.all();
  auto client = loggedIn(name);
  EXPECT_GE(client->host().uploadStatusCursor(client->ticket()), 0);
}

TEST(adminPipe, theConnectionCapHoldsAndConnectionsWithoutASessionMakeRoom) {
  connectionLimits limits;
  limits.adminConnections = 2;  // the pipe's slots of its own
  limits.maxConnections = 1;    // TCP's, which take none of them
  pipeHost host(freshPipeName(), limits);
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;

  // Connections without a session never keep an administrator out.
  HANDLE silent[3];
  for (HANDLE& one : silent) {
    one = rawClient(host.name);
    ASSERT_NE(one, INVALID_HANDLE_VALUE);
  }
  auto first = loggedIn(host.name);
  auto second = loggedIn(host.name);
  EXPECT_TRUE(
      host.lines.holds("the connection cap of 2 on the admin pipe is reached: the oldest "
                       "connection without a session is closed to make room"))
      << host.lines.all();

  // With the cap held by sessions, one more is refused.
  bool refused = false;
  try {
    ssoctl::hostConnection third(host.name, 10000);
    third.login(kAdmin);
  } catch (const apache::thrift::TException&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(eventually(
      [&] {
        return host.lines.holds(
            "connection refused: 2 connections are open on the admin pipe, the limit is 2");
      },
      kPatience))
      << host.lines.all();
  EXPECT_GE(first->host().uploadStatusCursor(first->ticket()), 0) << "the held ones still served";
  for (HANDLE one : silent) CloseHandle(one);
}

TEST(adminPipe, tcpConnectionsWithSessionsTakeNoneOfThePipesSlots) {
  connectionLimits limits;
  limits.maxConnections = 2;
  limits.adminConnections = 1;
  pipeHost host(freshPipeName(), limits);
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;
  std::vector<std::unique_ptr<tcpSession>> tcp;
  for (int i = 0; i < 2; ++i) {
    tcp.push_back(std::make_unique<tcpSession>(host.server->port()));
    ASSERT_EQ(tcp.back()->login(), 0);
  }
  // TCP is full of connections with a session; the pipe serves all the same.
  auto admin = loggedIn(host.name);
  EXPECT_GE(admin->host().uploadStatusCursor(admin->ticket()), 0);
}

TEST(adminPipe, stopEndsWithinASecondWhileClientsAreConnected) {
  pipeHost host(freshPipeName());
  std::string reason;
  ASSERT_TRUE(host.server->start(reason)) << reason;
  auto idle = loggedIn(host.name);
  // A call begun and never finished: its connection waits for the rest.
  HANDLE halfway = rawClient(host.name);
  ASSERT_NE(halfway, INVALID_HANDLE_VALUE);
  const char begun[] = "\x80\x01\x00\x01\x00\x00\x00\x0a";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(halfway, begun, sizeof begun - 1, &written, nullptr));
  HANDLE silent = rawClient(host.name);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(eventually([&] { return host.server->openConnections() == 3; }, kPatience));

  auto asked = std::chrono::steady_clock::now();
  host.server->stop();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  printf("stop with 3 clients on the admin pipe: %.3f s\n", took);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(host.server->openConnections(), 0u);
  // The clients see their end: a read finds the pipe closed.
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(silent, &byte, 1, &got, nullptr));
  CloseHandle(halfway);
  CloseHandle(silent);
}

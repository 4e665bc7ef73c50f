/*
 * Sets up the files plugin-host reads, then drives the running host through a hostConnection,
 * through the ssoctl program and over bare sockets. The credentials in kAdmin and kConsoles go
 * both into the settings prepareHost writes and into the later logins, which is what makes the two
 * sides match. prepareHost has to run before the host starts, since its result belongs on the
 * host's command line. The log functions keep no state: each call reads the files under the data
 * root again.
 */
#include "e2eSupport.h"

#include "eventually.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "messageTypes.h"

namespace vorn {
namespace testSupport {

const vorn::ssoctl::credentials kAdmin{"admin", "admin-id", "admin-token"};
const std::vector<vorn::ssoctl::credentials> kConsoles{
    {"console1", "console1-id", "console1-token"},
    {"console2", "console2-id", "console2-token"},
    {"console3", "console3-id", "console3-token"}};

// The cycle is one longer than kConsoles. With three consoles, i = 0 and i = 4 give kAdmin, while
// i = 6 leaves 6 % 4 = 2 and so gives kConsoles[1]. The reference is to the constant itself, not
// to a copy.
const vorn::ssoctl::credentials& sessionCredentials(size_t i) {
  size_t turn = i % (kConsoles.size() + 1);
  return turn == 0 ? kAdmin : kConsoles[turn - 1];
}

// application must hold exactly name, id and token: writeHostSettings looks for the "rights"
// marker at index 3 and takes what follows from index 4 on.
std::vector<std::string> withAllRights(std::vector<std::string> application) {
  for (const char* right :
       {"rights", "configureEndpoints", "orderUploads", "readStatus", "reportDeviceEvents"}) {
    application.push_back(right);
  }
  return application;
}

// pluginToken goes only into the host's list, while settings.json keeps kPluginToken. Passing
// another value gives the plug-in a login that differs from what the host has on record.
std::vector<std::string> prepareHost(const tempDataRoot& root, const std::string& pluginToken) {
  makeDirs(root.configDir());
  writeFile(root.configDir() + "settings.json",
            nlohmann::json{{"loginAppID", kPluginAppID}, {"loginToken", kPluginToken}}.dump());
  // The consoles are listed one by one, so a console added to kConsoles needs a line here too;
  // otherwise sessionCredentials hands out a login the host was not told of.
  return {"--settings",
          writeHostSettings(
              root.path() + "/host.json",
              {withAllRights({kAdmin.appName, kAdmin.appID, kAdmin.token}),
               withAllRights({kConsoles[0].appName, kConsoles[0].appID, kConsoles[0].token}),
               withAllRights({kConsoles[1].appName, kConsoles[1].appID, kConsoles[1].token}),
               withAllRights({kConsoles[2].appName, kConsoles[2].appID, kConsoles[2].token}),
               // As installed: the plug-in only logs in and takes notifications.
               {"ZUVOvuzad-IVAVOV", kPluginAppID, pluginToken, "rights"}})};
}

vorn::ssoctl::msgRequest rpcRequest(int32_t msgType, const std::string& body, int32_t reqid) {
  vorn::ssoctl::msgRequest request;
  request.reqid = reqid;
  request.msgType = msgType;
  request.jsonBody = body;
  return request;
}

std::string setUrlBody(const std::string& appName, const std::string& url) {
  return nlohmann::json{{"appName", appName}, {"isHttps", "0"}, {"url", url}}.dump();
}

// With prefix "K", first 5 and count 3 the keys are K5, K6 and K7. A refused login gives 0, the
// same result as when no report was accepted.
int reportRemovals(int port, int count, const std::string& prefix, int first) {
  // Declared outside the try so that a broken connection keeps the count: if three reports were
  // accepted and the fourth call throws, 3 is returned.
  int taken = 0;
  try {
    vorn::ssoctl::hostConnection client("127.0.0.1", port, 10000);
    if (client.login(kAdmin).errCode != 0) return 0;
    for (int i = 0; i < count; ++i) {
      nlohmann::json body = {{"devID", "r"},
                             {"devNumber", prefix + std::to_string(first + i)},
                             {"devLable", "key"},
                             {"providerName", "p"}};
      vorn::ssoctl::msgResponse answer;
      client.devices().deviceEvent(answer, client.ticket(),
                                   rpcRequest(vorn::kMsgNotifyerDevOut, body.dump()));
      if (answer.errCode == 0) ++taken;
    }
  } catch (const std::exception&) {
    // The host ended under the calls.
  }
  return taken;
}

commandResult ssoctlAsAdmin(int port, const std::vector<std::string>& command,
                            processLimits limits) {
  std::vector<std::string> argv{
      SSO_SSOCTL_PATH, "--host",       "127.0.0.1:" + std::to_string(port),
      "--app-name",    kAdmin.appName, "--app-id",
      kAdmin.appID,    "--token",      kAdmin.token};
  argv.insert(argv.end(), command.begin(), command.end());
  return runCommand(argv, limits);
}

double secondsOf(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// The caller owns the descriptor and closes it; after a failed connect it is already closed here.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so the loop goes on from what was taken: of 10000 bytes
// with 4000 sent, the next call offers the remaining 6000. Empty data returns true without a call.
bool sendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
    // the test program.
    ssize_t now = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += static_cast<size_t>(now);
  }
  return true;
}

// Bytes that arrive meanwhile are read and dropped, so nothing the peer sent before closing can be
// read afterwards. The deadline is fixed once, so a peer that keeps sending cannot extend the
// wait.
bool closedByPeer(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the deadline check, which decides whether
    // to wait on.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char byte;
    ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    // 0 is an orderly close, and an error such as a reset counts as closed too. EAGAIN only means
    // that there was nothing to read after all.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

std::string hostLogOfAllDays(const tempDataRoot& root) {
  // Every day's file, oldest first: a test that runs over midnight finds its
  // lines in two.
  std::vector<std::string> days;
  // With the error code, a log directory that does not exist yet gives an empty range instead of
  // an exception, so waitForHostLog can poll before the host has logged anything.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root.logDir(), error)) {
    std::string name = entry.path().filename().string();
    // Eight digits and the nine characters of the suffix make 17. The size is checked first, which
    // keeps the offsets after it within the name.
    if (name.size() == 17 && name.compare(8, 9, "_TAVI.log") == 0 &&
        std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; })) {
      days.push_back(name);
    }
  }
  // Directory order is unspecified; as the digits have a fixed width, sorting the names as text
  // also sorts them by number.
  std::sort(days.begin(), days.end());
  std::string text;
  for (const std::string& day : days) text += readFile(root.logDir() + day);
  return text;
}

// The whole log is searched each time, so a text written before the call also counts.
bool waitForHostLog(const tempDataRoot& root, const std::string& text,
                    std::chrono::milliseconds limit) {
  // Every 50 ms: the log can be long.
  return eventually([&] { return hostLogOfAllDays(root).find(text) != std::string::npos; }, limit,
                    std::chrono::milliseconds(50));
}

}  // namespace testSupport
}  // namespace vorn

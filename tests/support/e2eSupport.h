// What the end-to-end tests and benchmarks share: plugin-host set up with an
// administrator and the plug-in's own application, requests, ssoctl and the host's log.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hostConnection.h"
#include "hostProcess.h"
#include "tempDataRoot.h"

namespace vorn {
namespace testSupport {

constexpr const char* kPluginAppID = "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b";
constexpr const char* kPluginToken = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
extern const vorn::ssoctl::credentials kAdmin;
// Further consoles the host knows, for loads past one application's session cap.
extern const std::vector<vorn::ssoctl::credentials> kConsoles;
// The credentials for the i-th of many sessions: the administrator and the
// consoles in turn.
const vorn::ssoctl::credentials& sessionCredentials(size_t i);

// An application for writeHostSettings with every right, as the installed administrator has.
std::vector<std::string> withAllRights(std::vector<std::string> application);

// Writes the plug-in's settings and the host's applications (the administrator
// and the consoles with every right, the plug-in, with pluginToken, with none);
// returns the host's arguments.
std::vector<std::string> prepareHost(const tempDataRoot& root,
                                     const std::string& pluginToken = kPluginToken);

vorn::ssoctl::msgRequest rpcRequest(int32_t msgType, const std::string& body, int32_t reqid = 1);
std::string setUrlBody(const std::string& appName, const std::string& url);

// Reports count key removals (keys prefix<first>, prefix<first + 1>, ...) to plugin-host as the
// administrator over one connection; how many it answered with errCode 0.
int reportRemovals(int port, int count, const std::string& prefix = "K", int first = 0);

// Runs ssoctl logged in as the administrator (as another user with limits.user).
commandResult ssoctlAsAdmin(int port, const std::vector<std::string>& command,
                            processLimits limits = {});

// What a SIGTERM to plugin-host may take until it has ended; the sanitizers'
// own teardown adds to it.
#ifdef SSO_SANITIZED_BUILD
constexpr double kHostExitLimitSeconds = 3.0;
#else
constexpr double kHostExitLimitSeconds = 1.0;
#endif

// An elapsed time in seconds, for the figures the tests print.
double secondsOf(std::chrono::steady_clock::duration elapsed);

// A raw TCP connection to the loopback port (a descriptor), or -1.
int connectLoopback(int port);
// Sends all of data; false once the peer has closed.
bool sendAll(int fd, const std::string& data);
// True once the peer closed the connection (or reset it) within limit.
bool closedByPeer(int fd, std::chrono::milliseconds limit);

// The host's log files of every day, oldest first, and a wait for a text in them.
std::string hostLogOfAllDays(const tempDataRoot& root);
bool waitForHostLog(const tempDataRoot& root, const std::string& text,
                    std::chrono::milliseconds limit);

}  // namespace testSupport
}  // namespace vorn

#pragma once

#include <ostream>

namespace vorn {
namespace ssoctl {

// Exit codes of ssoctl.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the host or plug-in answered a non-zero errCode
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;  // no connection to the host, or it ended under a command
constexpr int kExitLoginRefused = 4;
constexpr int kExitUploadFailed = 5;  // the upload's status says it failed
constexpr int kExitNoStatus = 6;  // no upload status within --wait-seconds, or the host stopping

// Runs one ssoctl command line; what it prints goes to out and err.
int runSsoctl(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace ssoctl
}  // namespace vorn

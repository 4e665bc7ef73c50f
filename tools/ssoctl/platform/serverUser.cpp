#include "platform/serverUser.h"

#ifndef _WIN32

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vorn {
namespace ssoctl {

bool trustedServerUser(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  // The installed service runs as a system user of its own, which only the
  // package makes.
  const passwd* service = getpwnam(kServiceUser);
  return service != nullptr && uid == service->pw_uid;
}

std::string describeUser(uid_t uid, const std::string& more) {
  std::string inside = more;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    inside = found->pw_name + (more.empty() ? std::string() : ", " + more);
  }
  return "uid " + std::to_string(uid) + (inside.empty() ? std::string() : " (" + inside + ")");
}

std::string untrustedServerTail() {
  return std::string("neither root, this user nor ") + kServiceUser +
         ": no credentials are sent to it";
}

}  // namespace ssoctl
}  // namespace vorn

#endif

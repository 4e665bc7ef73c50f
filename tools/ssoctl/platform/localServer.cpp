#include "localServer.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn {
namespace ssoctl {

#ifdef _WIN32

bool localSocketPresent(const std::string&) { return false; }

outcome localServerTrusted(int) {
  return outcome::failure("local sockets are not used on Windows");
}

#else

bool localSocketPresent(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

outcome localServerTrusted(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return outcome::failure("the server's credentials cannot be read");
  }
  if (peer.uid == 0 || peer.uid == geteuid()) return outcome::success();
  // The installed service runs as a system user of its own, which only the
  // package makes.
  const passwd* service = getpwnam(kServiceUser);
  if (service != nullptr && peer.uid == service->pw_uid) return outcome::success();
  return outcome::failure("the server runs as uid " + std::to_string(peer.uid) + " (pid " +
                          std::to_string(peer.pid) + "), neither root, this user nor " +
                          kServiceUser + ": no credentials are sent to it");
}

#endif

}  // namespace ssoctl
}  // namespace vorn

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

bool localServerTrusted(int, std::string& why) {
  why = "local sockets are not used on Windows";
  return false;
}

#else

bool localSocketPresent(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool localServerTrusted(int connection, std::string& why) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    why = "the server's credentials cannot be read";
    return false;
  }
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  // The installed service runs as a system user of its own, which only the
  // package makes.
  const passwd* service = getpwnam(kServiceUser);
  if (service != nullptr && peer.uid == service->pw_uid) return true;
  why = "the server runs as uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
        "), neither root, this user nor " + kServiceUser + ": no credentials are sent to it";
  return false;
}

#endif

}  // namespace ssoctl
}  // namespace vorn

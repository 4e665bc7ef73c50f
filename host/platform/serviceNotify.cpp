#include "serviceNotify.h"

#include <cstddef>
#include <cstdlib>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace vorn {
namespace host {

bool notifyServiceManager(const std::string& assignments) {
#ifdef _WIN32
  (void)assignments;
  return false;
#else
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = strlen(name);
  if (length >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  // Never waits: a manager that does not read its socket costs the message, not the host.
  bool sent = sendto(fd, assignments.data(), assignments.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&address),
                     size) == static_cast<ssize_t>(assignments.size());
  close(fd);
  return sent;
#endif
}

}  // namespace host
}  // namespace vorn

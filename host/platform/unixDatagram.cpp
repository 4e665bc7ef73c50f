/*
 * Sends single datagrams through one unconnected socket, and tells whether standard error leads to
 * the journal. Each send carries its own address, so one object can serve several receivers; a
 * socket that failed to open makes every send return false.
 */
#include "unixDatagram.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

unixDatagram::unixDatagram() = default;
unixDatagram::~unixDatagram() = default;
bool unixDatagram::sendTo(const std::string&, const std::string&) { return false; }
bool standardErrorIsTheJournal() { return false; }

#else

unixDatagram::unixDatagram() : mFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

unixDatagram::~unixDatagram() {
  if (mFd >= 0) close(mFd);
}

bool unixDatagram::sendTo(const std::string& path, const std::string& data) {
  if (mFd < 0 || path.empty() || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, which leaves a zero byte after a file path.
  if (path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  // The length counts only the name's bytes, because in an abstract name trailing zeros would
  // count: "@abc" passes a zero byte and "abc".
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  // Never waits: a reader that does not take its socket costs this send, not the host.
  return sendto(mFd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                reinterpret_cast<const sockaddr*>(&address),
                size) == static_cast<ssize_t>(data.size());
}

bool standardErrorIsTheJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  // Child processes inherit the variable even when their standard error is redirected, so its
  // "device:inode" must match the open descriptor.
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

#endif

}  // namespace host
}  // namespace vorn

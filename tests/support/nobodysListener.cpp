/*
 * Forks a child that drops root, listens on the given address and reads one connection after
 * another to its end. Two pipes lead back to the test: mData carries the bytes received, mEnds
 * first the port and then one mark per ended connection. The constructor returns once the port has
 * arrived or the patience has run out, and nextConnection() waits for a mark before it collects
 * bytes.
 */
#include "nobodysListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "eventually.h"

namespace vorn {
namespace testSupport {

namespace {
constexpr int kPatienceMs = static_cast<int>(kPatience.count() * 1000);
}

nobodysListener::nobodysListener(const sockaddr* where, socklen_t size, bool deferAccept) {
  int data[2];
  int ends[2];
  // Close-on-exec keeps programs the test starts later from inheriting pipe ends. A failure here
  // leaves listening() false.
  if (pipe2(data, O_CLOEXEC) != 0) return;
  if (pipe2(ends, O_CLOEXEC) != 0) {
    close(data[0]);
    close(data[1]);
    return;
  }
  // In the child the group is dropped before the user: after setuid the process may no longer
  // change its group.
  mChild = fork();
  if (mChild == 0) {
    // Only system calls here: the test process may have threads.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    int listener = socket(where->sa_family, SOCK_STREAM, 0);
    int deferSeconds = 30;
    if (listener < 0 || bind(listener, where, size) != 0 ||
        (deferAccept && setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                                   sizeof deferSeconds) != 0) ||
        listen(listener, 16) != 0) {
      _exit(1);
    }
    sockaddr_in6 bound{};  // sin_port and sin6_port lie at the same place
    socklen_t boundSize = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    uint16_t port = where->sa_family == AF_UNIX ? 0 : ntohs(bound.sin6_port);
    // Sent only after listen() succeeded, so the port doubles as the ready message; a Unix-domain
    // listener sends 0.
    if (write(ends[1], &port, sizeof port) != sizeof port) _exit(1);
    for (;;) {
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      ssize_t got;
      while ((got = read(client, buffer, sizeof buffer)) > 0) {
        if (write(data[1], buffer, static_cast<size_t>(got)) != got) _exit(1);
      }
      close(client);
      if (write(ends[1], "E", 1) != 1) _exit(1);
    }
  }
  // With the parent's write ends closed, a child that exits early ends the pipe: the read below
  // gets 0 bytes at once instead of waiting out the patience.
  close(data[1]);
  close(ends[1]);
  mData = data[0];
  mEnds = ends[0];
  uint16_t port = 0;
  pollfd ready{mEnds, POLLIN, 0};
  mListening = mChild > 0 && poll(&ready, 1, kPatienceMs) == 1 &&
               read(mEnds, &port, sizeof port) == sizeof port;
  mPort = port;
}

nobodysListener::~nobodysListener() {
  stop();
  if (mData >= 0) close(mData);
  if (mEnds >= 0) close(mEnds);
}

bool nobodysListener::nextConnection(std::string& bytes) {
  pollfd ended{mEnds, POLLIN, 0};
  char mark = 0;
  if (poll(&ended, 1, kPatienceMs) != 1 || read(mEnds, &mark, 1) != 1) return false;
  // The child writes a connection's bytes before its end: they are all there.
  bytes.clear();
  pollfd ready{mData, POLLIN, 0};
  char buffer[4096];
  ssize_t got;
  // The zero timeout stops the loop when the pipe is empty; a plain read would block while the
  // child lives.
  while (poll(&ready, 1, 0) == 1 && (got = read(mData, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

void nobodysListener::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop(), and keeps
  // kill() from getting -1, which addresses every process it may signal.
  if (mChild <= 0) return;
  kill(mChild, SIGKILL);
  waitpid(mChild, nullptr, 0);
  mChild = -1;
}

sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path longer than sun_path is cut to fit, with its terminating zero kept.
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

sockaddr_in loopbackV4(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

}  // namespace testSupport
}  // namespace vorn

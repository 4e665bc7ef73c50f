// A listener of nobody's (uid 65534) in a child process, at a Unix-domain
// path or a loopback TCP address, as a squatter would make it: every
// connection it accepts is read to its end and its bytes handed to the test.
// Needs root (the child drops to nobody).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace vorn {
namespace testSupport {

constexpr uid_t kNobody = 65534;

class nobodysListener {
 public:
  // where: a sockaddr_un, sockaddr_in or sockaddr_in6 (port 0 picks one).
  // deferAccept (TCP): connections stay unaccepted by the kernel until
  // their first byte arrives (TCP_DEFER_ACCEPT).
  template <typename address>
  explicit nobodysListener(const address& where, bool deferAccept = false)
      : nobodysListener(reinterpret_cast<const sockaddr*>(&where), sizeof where, deferAccept) {}
  nobodysListener(const sockaddr* where, socklen_t size, bool deferAccept);
  ~nobodysListener();
  nobodysListener(const nobodysListener&) = delete;
  nobodysListener& operator=(const nobodysListener&) = delete;

  bool listening() const { return mListening; }
  int port() const { return mPort; }
  // The bytes of the next connection once it has ended; false when none
  // ended within the patience.
  bool nextConnection(std::string& bytes);
  // Ends the child (its socket's file, if any, stays).
  void stop();

 private:
  pid_t mChild = -1;
  int mData = -1;
  int mEnds = -1;
  bool mListening = false;
  int mPort = 0;
};

sockaddr_un unixAddress(const std::string& path);
// 127.0.0.1 at port (0: the system picks one).
sockaddr_in loopbackV4(int port = 0);

}  // namespace testSupport
}  // namespace vorn

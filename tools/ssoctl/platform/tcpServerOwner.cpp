#include "platform/tcpServerOwner.h"

#ifdef _WIN32
#include "platform/windowsHeaders.h"

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include "platform/processIdentity.h"
#else
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "ownedFile.h"
#include "platform/serverUser.h"
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vorn {
namespace ssoctl {

namespace {

// One end of a connection; an IPv4 address as the IPv6 one it maps to
// (::ffff:a.b.c.d), so that a dual-stack server's end matches ours.
struct endpoint {
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;
  bool operator==(const endpoint& other) const {
    return address == other.address && port == other.port;
  }
};

void setMapped(endpoint& into, const void* v4) {
  into.address = {};
  into.address[10] = into.address[11] = 0xff;
  memcpy(&into.address[12], v4, 4);
}

bool isMapped(const endpoint& end) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(end.address.data(), prefix, sizeof prefix) == 0;
}

bool isLoopback(const endpoint& end) {
  static const std::array<unsigned char, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  return (isMapped(end) && end.address[12] == 127) || end.address == v6Loopback;
}

// "127.0.0.1:17380", "[::1]:17380".
std::string endpointText(const endpoint& end) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isMapped(end)) {
    inet_ntop(AF_INET, &end.address[12], text, sizeof text);
    return std::string(text) + ":" + std::to_string(end.port);
  }
  inet_ntop(AF_INET6, end.address.data(), text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(end.port);
}

bool endpointOf(const sockaddr_storage& raw, endpoint& into) {
  if (raw.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(raw);
    setMapped(into, &v4.sin_addr);
    into.port = ntohs(v4.sin_port);
    return true;
  }
  if (raw.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(raw);
    memcpy(into.address.data(), &v6.sin6_addr, 16);
    into.port = ntohs(v6.sin6_port);
    return true;
  }
  return false;
}

std::string notLoopback(const endpoint& theirs) {
  return endpointText(theirs) +
         " is not a loopback address: ssoctl sends credentials over TCP only to a listener on "
         "this machine's loopback, whose owner it can check (use the admin socket)";
}

// The connection's two ends, ours and the server's; refused when the server's
// is not on the loopback.
outcome loopbackEnds(THRIFT_SOCKET connection, endpoint& ours, endpoint& theirs) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localSize = sizeof local;
  socklen_t remoteSize = sizeof remote;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
      !endpointOf(local, ours) || !endpointOf(remote, theirs)) {
    return outcome::failure(
        "the connection's ends cannot be read: its server cannot be checked; no credentials "
        "are sent to it");
  }
  if (!isLoopback(theirs)) return outcome::failure(notLoopback(theirs));
  return outcome::success();
}

#ifndef _WIN32

// The states in which the kernel's table shows the listener's uid for the
// server's end: established, or not yet accepted. A closing end (a time-wait
// entry shows uid 0) is nobody's word.
constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynReceived = 0x03;

// An address of /proc/net/tcp (8 hex digits) or tcp6 (32): each group of 8
// is a 32-bit word of the address's bytes, printed in this machine's order.
bool tableAddress(const char* hex, endpoint& into) {
  size_t digits = strlen(hex);
  if (digits != 8 && digits != 32) return false;
  unsigned char bytes[16];
  for (size_t word = 0; word < digits / 8; ++word) {
    char group[9] = {};
    memcpy(group, hex + word * 8, 8);
    uint32_t value = static_cast<uint32_t>(strtoul(group, nullptr, 16));
    memcpy(bytes + word * 4, &value, 4);
  }
  if (digits == 8) {
    setMapped(into, bytes);
  } else {
    memcpy(into.address.data(), bytes, 16);
  }
  return true;
}

// The uid and state of the entry of table whose local end is local and
// remote end remote; false when there is none.
bool findEntry(const char* table, const endpoint& local, const endpoint& remote, unsigned& uid,
               unsigned& state) {
  ownedFile file(fopen(table, "re"));
  if (!file) return false;
  char line[512];
  while (fgets(line, sizeof line, file.get()) != nullptr) {
    char localHex[33] = {};
    char remoteHex[33] = {};
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned entryState = 0;
    unsigned entryUid = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    if (sscanf(line, " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %u",
               localHex, &localPort, remoteHex, &remotePort, &entryState, &entryUid) != 6) {
      continue;
    }
    endpoint entryLocal;
    endpoint entryRemote;
    if (!tableAddress(localHex, entryLocal) || !tableAddress(remoteHex, entryRemote)) continue;
    entryLocal.port = static_cast<uint16_t>(localPort);
    entryRemote.port = static_cast<uint16_t>(remotePort);
    if (entryLocal == local && entryRemote == remote) {
      uid = entryUid;
      state = entryState;
      return true;
    }
  }
  return false;
}

// NLMSG_OK, without its comparison of a signed length with an unsigned one.
bool messageFits(const nlmsghdr* message, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr) &&
         message->nlmsg_len <= static_cast<unsigned>(left);
}

enum class diagAnswer { found, none, unavailable };

// The state and uid the kernel's socket diagnostics (sock_diag netlink) give
// for the socket whose local end is local and remote end remote. Asked for by
// its four parts, not listed: it costs the same however many connections the
// machine holds, where /proc/net/tcp lists them all (87,000 lines, 0.1 s of
// the kernel's time on a busy test machine).
diagAnswer askSocketDiag(const endpoint& local, const endpoint& remote, unsigned& uid,
                         unsigned& state) {
  int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return diagAnswer::unavailable;
  timeval patience{1, 0};
  setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: this one socket
  bool v4 = isMapped(local) && isMapped(remote);
  ask.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = htons(local.port);
  ask.request.id.idiag_dport = htons(remote.port);
  memcpy(ask.request.id.idiag_src, local.address.data() + (v4 ? 12 : 0), v4 ? 4 : 16);
  memcpy(ask.request.id.idiag_dst, remote.address.data() + (v4 ? 12 : 0), v4 ? 4 : 16);
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  diagAnswer answer = diagAnswer::unavailable;
  alignas(nlmsghdr) char buffer[8192];
  ssize_t got = -1;
  if (sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    got = recv(diag, buffer, sizeof buffer, 0);
  }
  close(diag);
  int left = static_cast<int>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); got > 0 && messageFits(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
      if (error->error == -ENOENT) answer = diagAnswer::none;
      break;
    }
    if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      uid = found->idiag_uid;
      state = found->idiag_state;
      answer = diagAnswer::found;
      break;
    }
  }
  return answer;
}

// The uid and state of the socket whose local end is local and remote end
// remote, from the socket diagnostics or else the kernel's tables.
bool findSocketOnce(const endpoint& local, const endpoint& remote, unsigned& uid, unsigned& state) {
  diagAnswer asked = askSocketDiag(local, remote, uid, state);
  // A connection not yet accepted is shown there with uid 0; the tables show
  // its listener's. One the diagnostics do not find (its handshake's last step
  // not yet taken by the server's side, on a busy machine) is looked for there too.
  if (asked == diagAnswer::found && state != kSynReceived) return true;
  return findEntry("/proc/net/tcp", local, remote, uid, state) ||
         findEntry("/proc/net/tcp6", local, remote, uid, state);
}

bool findSocket(const endpoint& local, const endpoint& remote, unsigned& uid, unsigned& state) {
  // Our connect() returns before the server's side has taken the handshake's
  // last step: a connection not found at once is looked for again, briefly.
  constexpr int kLooks = 5;
  constexpr useconds_t kPauseMicroseconds = 20000;
  for (int look = 1;; ++look) {
    if (findSocketOnce(local, remote, uid, state)) return true;
    if (look == kLooks) return false;
    usleep(kPauseMicroseconds);
  }
}

}  // namespace

outcome tcpServerTrusted(THRIFT_SOCKET connection) {
  endpoint ours;
  endpoint theirs;
  if (outcome ends = loopbackEnds(connection, ours, theirs); !ends) return ends;
  unsigned uid = 0;
  unsigned state = 0;
  // The server's end of this connection: its local end is our remote one.
  if (!findSocket(theirs, ours, uid, state)) {
    return outcome::failure("the server's end of the connection to " + endpointText(theirs) +
                            " is not in the kernel's tables: its owner cannot be checked; no "
                            "credentials are sent to it");
  }
  if (state != kEstablished && state != kSynReceived) {
    return outcome::failure("the server's end of the connection to " + endpointText(theirs) +
                            " is closing already: its owner cannot be checked; no credentials "
                            "are sent to it");
  }
  if (trustedServerUser(static_cast<uid_t>(uid))) return outcome::success();
  return outcome::failure("the listener on " + endpointText(theirs) + " belongs to " +
                          describeUser(static_cast<uid_t>(uid)) + ", " + untrustedServerTail());
}

#else

// The owning process of the system's entry whose local end is local and
// remote end remote (in an established or not yet accepted state); false
// when there is none.
template <typename table, typename row>
bool findOwner(ULONG family, const endpoint& local, const endpoint& remote,
               void (*ends)(const row&, endpoint&, endpoint&), unsigned long& pid) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls: a few tries.
  for (int tries = 0; tries < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    buffer.resize(size);
    result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR || buffer.empty()) return false;
  const auto* rows = reinterpret_cast<const table*>(buffer.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const row& entry = rows->table[i];
    if (entry.dwState != MIB_TCP_STATE_ESTAB && entry.dwState != MIB_TCP_STATE_SYN_RCVD) continue;
    endpoint entryLocal;
    endpoint entryRemote;
    ends(entry, entryLocal, entryRemote);
    if (entryLocal == local && entryRemote == remote) {
      pid = entry.dwOwningPid;
      return true;
    }
  }
  return false;
}

// A row's ports are in network order, in the low 16 bits.
uint16_t rowPort(DWORD port) { return ntohs(static_cast<u_short>(port)); }

void v4Ends(const MIB_TCPROW_OWNER_PID& entry, endpoint& local, endpoint& remote) {
  setMapped(local, &entry.dwLocalAddr);
  local.port = rowPort(entry.dwLocalPort);
  setMapped(remote, &entry.dwRemoteAddr);
  remote.port = rowPort(entry.dwRemotePort);
}

void v6Ends(const MIB_TCP6ROW_OWNER_PID& entry, endpoint& local, endpoint& remote) {
  memcpy(local.address.data(), entry.ucLocalAddr, 16);
  local.port = rowPort(entry.dwLocalPort);
  memcpy(remote.address.data(), entry.ucRemoteAddr, 16);
  remote.port = rowPort(entry.dwRemotePort);
}

}  // namespace

outcome tcpServerTrusted(THRIFT_SOCKET connection) {
  endpoint ours;
  endpoint theirs;
  if (outcome ends = loopbackEnds(connection, ours, theirs); !ends) return ends;
  unsigned long pid = 0;
  // The server's end of this connection: its local end is our remote one.
  bool found =
      findOwner<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, theirs, ours, v4Ends, pid) ||
      findOwner<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, theirs, ours, v6Ends,
                                                                pid);
  std::string server = "the listener on " + endpointText(theirs);
  if (!found) {
    return outcome::failure("the server's end of the connection to " + endpointText(theirs) +
                            " is not in the system's table of connections: its owner cannot be "
                            "checked; no credentials are sent to it");
  }
  // Wine names no owning process of any connection (0 for each).
  if (pid == 0) {
    return outcome::failure(server +
                            " has no owning process the system names: it cannot be identified; "
                            "no credentials are sent to it");
  }
  host::processIdentity who;
  outcome known = host::identifyProcess(pid, who);
  if (!known) {
    return outcome::failure(server + " (pid " + std::to_string(pid) + ") cannot be identified: " +
                            known.why() + "; no credentials are sent to it");
  }
  if (who.system || who.administrator || who.thisUser) return outcome::success();
  return outcome::failure(server + " runs as " + host::describeProcess(pid, who) +
                          ", neither LocalSystem, an administrator nor this user: no credentials "
                          "are sent to it");
}

#endif

}  // namespace ssoctl
}  // namespace vorn

#include "guardedSocket.h"

#include <algorithm>

#include "platform/sockets.h"

#include <thrift/transport/TTransportException.h>

namespace vorn {
namespace host {

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

// poll takes an int of milliseconds: longer waits are made of several.
constexpr std::chrono::milliseconds kLongestPoll{std::chrono::hours(24)};
// Pause after a failed accept before the next one.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
// A reply the client does not take in this time closes the connection.
constexpr int kSendTimeoutMs = 30000;

}  // namespace

guardedSocket::guardedSocket(THRIFT_SOCKET socket, std::shared_ptr<THRIFT_SOCKET> interruptListener,
                             std::shared_ptr<connectionRegistry> registry,
                             connectionChannel channel)
    : TSocket(socket, interruptListener),
      mRegistry(std::move(registry)),
      mSocket(socket),
      // Its number, taken here on the accepting thread: the server frees the
      // shared value when it stops, after the connection's thread has ended.
      mInterruptSocket(interruptListener ? *interruptListener : THRIFT_INVALID_SOCKET),
      mDeadline(*mRegistry, socket) {
  mRegistry->add(socket, channel);
}

guardedSocket::~guardedSocket() { close(); }

void guardedSocket::close() {
  // Out of the registry before the socket is closed: its number may be the
  // next connection's at once, whose entry a later removal would take.
  if (mRegistered) mRegistry->remove(mSocket);
  mRegistered = false;
  TSocket::close();
}

std::string guardedSocket::peer() {
  if (!getPath().empty()) return "the local socket " + getPath();
  return getPeerAddress() + ":" + std::to_string(getPeerPort());
}

uint32_t guardedSocket::read(uint8_t* buf, uint32_t len) {
  for (;;) {
    if (mRegistry->stopping()) throw TTransportException(TTransportException::INTERRUPTED);
    std::chrono::milliseconds left = mDeadline.left(peer());
    // An idle connection sleeps until its deadline: a stop wakes it at once,
    // by shutting its socket down and through the server's interrupt socket.
    THRIFT_POLLFD ready[2]{};
    ready[0].fd = mSocket;
    ready[0].events = POLLIN;
    unsigned watched = 1;
    if (mInterruptSocket != THRIFT_INVALID_SOCKET) {
      ready[1].fd = mInterruptSocket;
      ready[1].events = POLLIN;
      watched = 2;
    }
    int waited = static_cast<int>(std::min(left, kLongestPoll).count());
    int result = THRIFT_POLL(ready, watched, waited);
    if (result == 0) continue;
    if (result < 0 && THRIFT_GET_SOCKET_ERROR == THRIFT_EINTR) continue;
    if (watched == 2 && ready[1].revents != 0 && ready[0].revents == 0) {
      throw TTransportException(TTransportException::INTERRUPTED);
    }
    // Readable, closed or failed: the socket's own read tells which.
    uint32_t got = TSocket::read(buf, len);
    mDeadline.received(got);
    return got;
  }
}

guardedServerSocket::guardedServerSocket(const std::string& address, int port,
                                         std::shared_ptr<connectionRegistry> registry)
    : TServerSocket(address, port), mRegistry(std::move(registry)) {
  setSendTimeout(kSendTimeoutMs);
}

guardedServerSocket::guardedServerSocket(const std::string& path, localSocketAccess access,
                                         std::shared_ptr<connectionRegistry> registry)
    : TServerSocket(path),
      mRegistry(std::move(registry)),
      mLocal(true),
      mAccess(std::move(access)) {
  setSendTimeout(kSendTimeoutMs);
}

void guardedServerSocket::listen() {
  std::string reason;
  if (mLocal && !clearLocalSocketPath(getPath(), reason)) {
    throw TTransportException(TTransportException::NOT_OPEN, reason);
  }
  TServerSocket::listen();
  if (mLocal && !restrictLocalSocket(getPath(), mAccess, reason)) {
    close();
    throw TTransportException(TTransportException::NOT_OPEN, reason);
  }
}

std::shared_ptr<TSocket> guardedServerSocket::createSocket(THRIFT_SOCKET client) {
  return std::make_shared<guardedSocket>(
      client, pChildInterruptSockReader_, mRegistry,
      mLocal ? connectionChannel::admin : connectionChannel::tcp);
}

std::shared_ptr<TTransport> guardedServerSocket::acceptImpl() {
  for (;;) {
    std::shared_ptr<TTransport> client;
    try {
      client = TServerSocket::acceptImpl();
    } catch (const TTransportException& error) {
      // Interrupted (stopping) and timed out keep their meaning for the server;
      // anything else is the system refusing this accept, not the listener dying.
      if (error.getType() != TTransportException::UNKNOWN || mRegistry->stopping()) throw;
      mRegistry->line(std::string("accepting a connection failed (") + error.what() +
                      "), accepting again");
      mRegistry->pause(kAcceptRetryPause);
      continue;
    }
    auto* accepted = dynamic_cast<guardedSocket*>(client.get());
    THRIFT_SOCKET newcomer = accepted != nullptr ? accepted->socketHandle() : THRIFT_INVALID_SOCKET;
    std::string who;
    if (mLocal && !localPeerAllowed(newcomer, mAccess, who)) {
      // Dropping the socket closes it, before a byte of it is read.
      mRegistry->line(
          "connection on the admin socket " + getPath() + " refused: " + who +
          " is not root, the host's own user" +
          (mAccess.adminGroup.empty() ? std::string() : " or in the group " + mAccess.adminGroup));
      continue;
    }
    // Past the cap: dropping the socket closes it.
    if (!mRegistry->admit(newcomer)) continue;
    return client;
  }
}

}  // namespace host
}  // namespace vorn

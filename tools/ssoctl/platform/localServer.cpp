/*
 * Opens the local channel to the host: a named pipe on Windows, a Unix-domain socket elsewhere,
 * chosen at compile time. Connecting and checking the server both happen while the channel object
 * is constructed, so openLocalChannel either returns a usable channel or lets the exception
 * through. The presence test only looks for the name and does not connect.
 */
#include "localServer.h"

#include <thrift/transport/TTransportException.h>

#ifdef _WIN32
#include "platform/adminPipeClient.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thrift/transport/TSocket.h>
#endif

namespace vorn {
namespace ssoctl {

#ifdef _WIN32

namespace {

class pipeChannel : public localChannel {
 public:
  pipeChannel(const std::string& name, int timeoutMs)
      : mPipe(std::make_shared<adminPipeClient>(name, timeoutMs)) {}
  std::shared_ptr<apache::thrift::transport::TTransport> transport() override { return mPipe; }
  void setAnswerTimeout(int timeoutMs) override { mPipe->setAnswerTimeout(timeoutMs); }

 private:
  // Shared with whoever calls transport(), so the pipe object outlives this channel while a
  // protocol still uses it.
  std::shared_ptr<adminPipeClient> mPipe;
};

}  // namespace

bool localSocketPresent(const std::string& path) {
  // Waiting a millisecond for an instance opens none: FALSE with
  // ERROR_FILE_NOT_FOUND says there is no such pipe, a timeout that every
  // instance is busy.
  return WaitNamedPipeA(path.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

outcome localServerTrusted(int) {
  return outcome::failure("local sockets are not used on Windows");
}

std::unique_ptr<localChannel> openLocalChannel(const std::string& where, int timeoutMs) {
  return std::make_unique<pipeChannel>(where, timeoutMs);
}

#else

namespace {

class socketChannel : public localChannel {
 public:
  socketChannel(const std::string& path, int timeoutMs)
      : mSocket(std::make_shared<apache::thrift::transport::TSocket>(path)) {
    // The limits are set before open so that connecting is bound by them too.
    mSocket->setConnTimeout(timeoutMs);
    mSocket->setRecvTimeout(timeoutMs);
    mSocket->setSendTimeout(timeoutMs);
    mSocket->open();
    if (outcome trusted = localServerTrusted(static_cast<int>(mSocket->getSocketFD())); !trusted) {
      mSocket->close();
      // The same exception type as a failed connect, so a caller can handle both in one place.
      throw apache::thrift::transport::TTransportException(
          apache::thrift::transport::TTransportException::NOT_OPEN, trusted.why());
    }
  }
  std::shared_ptr<apache::thrift::transport::TTransport> transport() override { return mSocket; }
  void setAnswerTimeout(int timeoutMs) override { mSocket->setRecvTimeout(timeoutMs); }

 private:
  std::shared_ptr<apache::thrift::transport::TSocket> mSocket;
};

}  // namespace

bool localSocketPresent(const std::string& path) {
  struct stat status {};
  // lstat does not follow links: a symbolic link at path counts as absent even when it leads to a
  // socket.
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

outcome localServerTrusted(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel gives the credentials recorded when the server began to listen. The size is
  // compared because a shorter answer would leave fields at their initial zero, and uid 0 would
  // pass as root.
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return outcome::failure("the server's credentials cannot be read");
  }
  if (trustedServerUser(peer.uid)) return outcome::success();
  // For uid 1000 named guest and pid 4242 this reads "the server runs as uid 1000 (guest, pid
  // 4242), neither root, this user nor ...".
  return outcome::failure("the server runs as " +
                          describeUser(peer.uid, "pid " + std::to_string(peer.pid)) + ", " +
                          untrustedServerTail());
}

std::unique_ptr<localChannel> openLocalChannel(const std::string& where, int timeoutMs) {
  return std::make_unique<socketChannel>(where, timeoutMs);
}

#endif

}  // namespace ssoctl
}  // namespace vorn

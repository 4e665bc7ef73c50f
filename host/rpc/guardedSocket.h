// The server's sockets. A connection's reads keep to its time limits: silent
// between calls longer than the idle limit, or a call not complete within the
// call limit, and the connection is closed with a line. The server socket
// refuses connections past the cap and never gives up on accept errors (too
// many open files, no memory): it pauses and accepts again.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "connectionRegistry.h"
#include "guardedConnection.h"
#include "platform/localSocketAccess.h"

namespace vorn {
namespace host {

class guardedSocket : public apache::thrift::transport::TSocket, public guardedConnection {
 public:
  guardedSocket(THRIFT_SOCKET socket, std::shared_ptr<THRIFT_SOCKET> interruptListener,
                std::shared_ptr<connectionRegistry> registry, connectionChannel channel);
  ~guardedSocket() override;

  uint32_t read(uint8_t* buf, uint32_t len) override;
  void close() override;
  void callDone() override { mDeadline.callDone(); }
  THRIFT_SOCKET connectionKey() const override { return mSocket; }
  THRIFT_SOCKET socketHandle() const { return mSocket; }

 private:
  std::string peer();

  std::shared_ptr<connectionRegistry> mRegistry;
  THRIFT_SOCKET mSocket;
  THRIFT_SOCKET mInterruptSocket;  // the server's, readable once it interrupts its connections
  connectionDeadline mDeadline;
  bool mRegistered = true;
};

class guardedServerSocket : public apache::thrift::transport::TServerSocket {
 public:
  guardedServerSocket(const std::string& address, int port,
                      std::shared_ptr<connectionRegistry> registry);
  // The local admin socket at path: its file open to access's users only, and
  // every connection from anybody else closed with a line.
  guardedServerSocket(const std::string& path, localSocketAccess access,
                      std::shared_ptr<connectionRegistry> registry);

  void listen() override;

 protected:
  std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;
  std::shared_ptr<apache::thrift::transport::TSocket> createSocket(THRIFT_SOCKET client) override;

 private:
  std::shared_ptr<connectionRegistry> mRegistry;
  bool mLocal = false;
  localSocketAccess mAccess;
};

}  // namespace host
}  // namespace vorn

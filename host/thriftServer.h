#pragma once

#include <memory>
#include <string>
#include <thread>

#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TServerSocket.h>

#include "callFraming.h"
#include "connectionRegistry.h"
#include "platform/localSocketAccess.h"

namespace vorn {
namespace host {

// A threaded Thrift server (binary protocol over buffered transport) for one
// multiplexed processor, serving on its own thread, its connections kept to
// the limits.
class thriftServer {
 public:
  thriftServer(std::shared_ptr<apache::thrift::TMultiplexedProcessor> processor,
               std::string address, int port, connectionLimits limits = {},
               iLogger* logger = nullptr);
  ~thriftServer();

  // Before start: serve the same processor on the local admin socket at path
  // too, with the same limits shared by both.
  void addLocalSocket(std::string path, localSocketAccess access);
  // Binds and starts serving; false with a reason when an address cannot be used.
  bool start(std::string& reason);
  // The port actually bound (useful with port 0).
  int port() const { return mBoundPort; }
  // Connections open now.
  size_t openConnections() { return mRegistry->openCount(); }
  // Stops accepting, ends the connections and waits for the serving thread.
  void stop();
  // What the connections share (open count, call bytes held).
  const connectionRegistry& connections() const { return *mRegistry; }

 private:
  std::shared_ptr<apache::thrift::TMultiplexedProcessor> mProcessor;
  std::string mAddress;
  int mPort;
  int mBoundPort = 0;
  std::shared_ptr<connectionRegistry> mRegistry;
  struct serving {
    std::shared_ptr<apache::thrift::server::TThreadedServer> server;
    std::thread thread;
  };
  // Starts one server on the socket; false with Thrift's reason.
  bool startOn(std::shared_ptr<apache::thrift::transport::TServerSocket> socket, serving& into,
               std::string& failure);
  serving mServing;
  std::string mLocalPath;
  localSocketAccess mLocalAccess;
  serving mLocalServing;
  bool mLocalListening = false;
};

}  // namespace host
}  // namespace vorn

#pragma once

#include <memory>
#include <string>
#include <thread>

#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/server/TThreadedServer.h>

#include "callFraming.h"
#include "connectionRegistry.h"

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

  // Binds and starts serving; false with a reason when the address cannot be used.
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
  std::shared_ptr<apache::thrift::server::TThreadedServer> mServer;
  std::thread mServing;
};

}  // namespace host
}  // namespace vorn

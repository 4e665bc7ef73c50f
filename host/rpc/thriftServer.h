#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  // Binds and starts serving; false with a reason when an address cannot be
  // used. With a local admin socket, a TCP port that is taken (a squatter
  // while the host was down) does not keep the host from serving: start
  // succeeds, tcpProblem() says why the port is not served yet, and it is
  // tried again every 5 s, with a line once it is served.
  bool start(std::string& reason);
  std::string tcpProblem() const { return mTcpProblem; }
  // The port actually bound (useful with port 0); 0 while it is not.
  int port() const { return mBoundPort.load(); }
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
  std::atomic<int> mBoundPort{0};
  iLogger* mLogger;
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
  // Tries the TCP port again until it is served or the server stops.
  void retryTcp();
  std::string mTcpProblem;
  std::mutex mRetryLock;
  std::condition_variable mRetryWake;
  bool mStopping = false;  // under mRetryLock
  std::thread mRetrying;
};

}  // namespace host
}  // namespace vorn

#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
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

  // Before start: serve the same processor on the local admin channel at path
  // too (a Unix-domain socket; on Windows the named pipe of that name), with
  // the same limits shared by both.
  void addLocalSocket(std::string path, localSocketAccess access);
  // Binds and starts serving; false with a reason when an address cannot be
  // used. With a local admin socket, a TCP port that is taken (a squatter
  // while the host was down) does not keep the host from serving: start
  // succeeds, tcpProblem() says why the port is not served yet, and it is
  // tried again every 5 s, with a line once it is served.
  bool start(std::string& reason);
  std::string tcpProblem() const { return mTcpProblem; }
  // Nor does an admin channel's name that is taken (a pipe of that name, or
  // anything at the socket's path: a directory, a link, another's socket)
  // keep the host from serving TCP: start succeeds, localProblem() says why
  // the channel is not served yet, and it is tried again every 5 s, with a
  // line once it is served. Both taken: start fails with both reasons.
  std::string localProblem() const { return mLocalProblem; }
  // The port actually bound (useful with port 0); 0 while it is not.
  int port() const { return mBoundPort.load(); }
  // Connections open now.
  size_t openConnections() { return mRegistry->openCount(); }
  // Stops accepting, ends the connections and waits for the serving thread.
  void stop();
  // What the connections share (open count, call bytes held).
  const connectionRegistry& connections() const { return *mRegistry; }
  // For the session table: which connection each session is shown on, and
  // which sessions ended, so that a connection whose sessions are all gone
  // counts as without one again.
  sessionTable::watchers sessionWatchers() const;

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
  bool startOn(std::shared_ptr<apache::thrift::transport::TServerTransport> socket, serving& into,
               std::string& failure);
  serving mServing;
  std::string mLocalPath;
  localSocketAccess mLocalAccess;
  serving mLocalServing;
  bool mLocalListening = false;
  // Tries the TCP port (the admin channel) again until it is served or the server stops.
  void retryTcp();
  void retryLocal();
  // Every 5 s until served() says it is, or the server stops.
  void retryUntil(const std::function<bool()>& served);
  std::string mTcpProblem;
  std::string mLocalProblem;
  std::mutex mRetryLock;
  std::condition_variable mRetryWake;
  bool mStopping = false;  // under mRetryLock
  std::thread mRetrying;
};

}  // namespace host
}  // namespace vorn

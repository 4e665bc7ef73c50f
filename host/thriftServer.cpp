#include "thriftServer.h"

#include <condition_variable>
#include <mutex>

#include "callFraming.h"
#include "guardedSocket.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

namespace vorn {
namespace host {

using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TThreadedServer;

namespace {

// Tells start() once the server socket listens (or serving failed).
class listeningSignal : public TServerEventHandler {
 public:
  void preServe() override { settle(true); }
  void settle(bool listening) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mSettled) return;
    mSettled = true;
    mListening = listening;
    mChanged.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> guard(mLock);
    mChanged.wait(guard, [this] { return mSettled; });
    return mListening;
  }
  std::string failure;

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mSettled = false;
  bool mListening = false;
};

}  // namespace

thriftServer::thriftServer(std::shared_ptr<apache::thrift::TMultiplexedProcessor> processor,
                           std::string address, int port, connectionLimits limits, iLogger* logger)
    : mProcessor(std::move(processor)),
      mAddress(std::move(address)),
      mPort(port),
      mRegistry(std::make_shared<connectionRegistry>(limits, logger)) {}

namespace {

// Reads of 32 KiB instead of Thrift's default 512 bytes: a large call arrives
// in a few reads, not thousands (each a round trip to wineserver under wine).
// Only the pages a call fills become resident, so an idle connection costs no more.
constexpr uint32_t kReadBufferBytes = 32 * 1024;
constexpr uint32_t kWriteBufferBytes = 512;  // Thrift's default: answers are small

class connectionTransportFactory : public apache::thrift::transport::TTransportFactory {
 public:
  std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
      std::shared_ptr<apache::thrift::transport::TTransport> connection) override {
    // Made as Thrift's own factory makes it (not make_shared), so that the
    // server's drop of a finished connection is the one tests/tsan.supp names.
    return std::shared_ptr<apache::thrift::transport::TTransport>(
        new apache::thrift::transport::TBufferedTransport(connection, kReadBufferBytes,
                                                          kWriteBufferBytes));
  }
};

}  // namespace

thriftServer::~thriftServer() { stop(); }

bool thriftServer::start(std::string& reason) {
  auto socket = std::make_shared<guardedServerSocket>(mAddress, mPort, mRegistry);
  auto protocols =
      std::make_shared<TBinaryProtocolFactory>(kMaxMessageField, kMaxMessageField, false, true);
  mServer = std::make_shared<TThreadedServer>(
      std::make_shared<framedDispatcher>(mProcessor, mRegistry), socket,
      std::make_shared<connectionTransportFactory>(), protocols);
  auto signal = std::make_shared<listeningSignal>();
  mServer->setServerEventHandler(signal);
  mServing = std::thread([server = mServer, signal] {
    try {
      server->serve();
    } catch (const std::exception& error) {
      signal->failure = error.what();
    }
    signal->settle(false);
  });
  if (!signal->wait()) {
    mServing.join();
    mServer.reset();
    reason = "cannot listen on " + mAddress + ":" + std::to_string(mPort) + ": " + signal->failure;
    return false;
  }
  mBoundPort = socket->getPort();
  return true;
}

void thriftServer::stop() {
  // Every connection's reads and writes end at once, so no client holds this up.
  if (mServer) mRegistry->stopAll();
  if (mServer) mServer->stop();
  if (mServing.joinable()) mServing.join();
  mServer.reset();
}

}  // namespace host
}  // namespace vorn

#include "thriftServer.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include "callFraming.h"
#include "guardedSocket.h"
#include "logLevels.h"
#include "platform/adminChannel.h"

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
      mLogger(logger),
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

sessionTable::watchers thriftServer::sessionWatchers() const {
  std::shared_ptr<connectionRegistry> registry = mRegistry;
  return {// Shown on the connection whose call this thread serves, if any.
          [](int64_t sessionID, const std::string& appName) {
            trustCurrentConnection(sessionID, appName);
          },
          [registry](int64_t sessionID) { registry->sessionEnded(sessionID); }};
}

void thriftServer::addLocalSocket(std::string path, localSocketAccess access) {
  mLocalPath = std::move(path);
  mLocalAccess = std::move(access);
}

bool thriftServer::startOn(std::shared_ptr<apache::thrift::transport::TServerTransport> socket,
                           serving& into, std::string& failure) {
  auto protocols =
      std::make_shared<TBinaryProtocolFactory>(kMaxMessageField, kMaxMessageField, false, true);
  into.server = std::make_shared<TThreadedServer>(
      std::make_shared<framedDispatcher>(mProcessor, mRegistry), socket,
      std::make_shared<connectionTransportFactory>(), protocols);
  auto signal = std::make_shared<listeningSignal>();
  into.server->setServerEventHandler(signal);
  into.thread = std::thread([server = into.server, signal] {
    try {
      server->serve();
    } catch (const std::exception& error) {
      signal->failure = error.what();
    }
    signal->settle(false);
  });
  if (!signal->wait()) {
    into.thread.join();
    into.server.reset();
    failure = signal->failure;
    return false;
  }
  return true;
}

bool thriftServer::start(std::string& reason) {
  std::string failure;
  std::string localFailure;
  if (!mLocalPath.empty()) {
    auto local = adminChannelServer(mLocalPath, mLocalAccess, mRegistry);
    if (startOn(local, mLocalServing, failure)) {
      mLocalListening = true;
    } else {
      localFailure = "cannot listen on " + adminChannelName(mLocalPath) + ": " + failure;
    }
  }
  auto socket = std::make_shared<guardedServerSocket>(mAddress, mPort, mRegistry);
  if (startOn(socket, mServing, failure)) {
    mBoundPort = socket->getPort();
    if (!localFailure.empty()) {
      // Whatever was put at the channel's name while the host was down keeps
      // it from its admin channel only, never from serving and delivering removals.
      mLocalProblem = localFailure;
      mRetrying = std::thread([this] { retryLocal(); });
    }
    return true;
  }
  reason = "cannot listen on " + mAddress + ":" + std::to_string(mPort) + ": " + failure;
  if (!mLocalListening) {
    if (!localFailure.empty()) reason = localFailure + "; " + reason;
    return false;
  }
  mTcpProblem = reason;
  mRetrying = std::thread([this] { retryTcp(); });
  return true;
}

void thriftServer::retryUntil(const std::function<bool()>& served) {
  constexpr std::chrono::seconds kRetryPause{5};
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(mRetryLock);
      if (mRetryWake.wait_for(guard, kRetryPause, [this] { return mStopping; })) return;
    }
    if (served()) return;
  }
}

void thriftServer::retryTcp() {
  retryUntil([this] {
    auto socket = std::make_shared<guardedServerSocket>(mAddress, mPort, mRegistry);
    std::string failure;
    if (!startOn(socket, mServing, failure)) return false;
    mBoundPort = socket->getPort();
    if (mLogger != nullptr) {
      mLogger->log(kLogInfo, "listening on %s:%d (it was taken before)", mAddress.c_str(),
                   mBoundPort.load());
    }
    return true;
  });
}

void thriftServer::retryLocal() {
  retryUntil([this] {
    auto local = adminChannelServer(mLocalPath, mLocalAccess, mRegistry);
    std::string failure;
    if (!startOn(local, mLocalServing, failure)) return false;
    mLocalListening = true;  // stop() reads it once this thread has ended
    if (mLogger != nullptr) {
      mLogger->log(kLogInfo, "%s (it was taken before)",
                   adminChannelServedLine(mLocalPath, mLocalAccess).c_str());
    }
    return true;
  });
}

void thriftServer::stop() {
  {
    std::lock_guard<std::mutex> guard(mRetryLock);
    mStopping = true;
  }
  mRetryWake.notify_all();
  if (mRetrying.joinable()) mRetrying.join();
  // Every connection's reads and writes end at once, so no client holds this up.
  if (mServing.server || mLocalServing.server) mRegistry->stopAll();
  for (serving* one : {&mServing, &mLocalServing}) {
    if (one->server) one->server->stop();
  }
  for (serving* one : {&mServing, &mLocalServing}) {
    if (one->thread.joinable()) one->thread.join();
    one->server.reset();
  }
  // The socket's file goes with the server (a later host would remove it anyway).
  if (mLocalListening) removeAdminChannel(mLocalPath);
  mLocalListening = false;
}

}  // namespace host
}  // namespace vorn

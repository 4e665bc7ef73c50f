// A deliberately racy service, served through the same Thrift server class,
// protocol and transport as plugin-host: the server's accepting thread counts
// connections in a plain int (inside TServerFramework::serve) and the handler
// reads it on the connection's own thread, with nothing ordering the two.
// ThreadSanitizer must report that race with the project's suppressions in
// force; if it does not, they hide races in code that runs below the server.
// The clients run in a child process: socket traffic inside one process would
// give ThreadSanitizer an order between the two threads.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "ssoCustomizationService.h"

using namespace com::tavi::cbb::pkimid;
using apache::thrift::TConnectionInfo;
using apache::thrift::TProcessor;
using apache::thrift::TProcessorFactory;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;

namespace {

int racyCounter = 0;  // unguarded on purpose

class racyHandler : public ssoCustomizationServiceIf {
 public:
  void setURL(msgResponse& response, const sessionTicket&, const msgRequest& request) override {
    response.respid = request.reqid;
    response.errCode = racyCounter;
  }
  void uploadLogFile(msgResponse& response, const sessionTicket&,
                     const msgRequest& request) override {
    response.respid = request.reqid;
  }
};

// Called by the server's accepting thread for every new connection.
class countingFactory : public TProcessorFactory {
 public:
  std::shared_ptr<TProcessor> getProcessor(const TConnectionInfo&) override {
    racyCounter = racyCounter + 1;
    return std::make_shared<ssoCustomizationServiceProcessor>(std::make_shared<racyHandler>());
  }
};

class listening : public TServerEventHandler {
 public:
  void preServe() override {
    std::lock_guard<std::mutex> guard(lock);
    ready = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return ready; });
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
};

struct client {
  explicit client(int port)
      : transport(
            std::make_shared<TBufferedTransport>(std::make_shared<TSocket>("127.0.0.1", port))),
        rpc(std::make_shared<TBinaryProtocol>(transport)) {
    transport->open();
  }
  int call() {
    msgResponse response;
    rpc.setURL(response, sessionTicket(), msgRequest());
    return response.errCode;
  }
  std::shared_ptr<TBufferedTransport> transport;
  ssoCustomizationServiceClient rpc;
};

}  // namespace

// The first connection's thread reads the count, then the accepting thread
// writes it for the second connection.
int runClients(int port) {
  client first(port);
  int seen = first.call();
  client second(port);
  seen += second.call() + first.call();
  first.transport->close();
  second.transport->close();
  return seen;
}

int main() {
  int portPipe[2];
  if (pipe(portPipe) != 0) return 2;
  pid_t child = fork();  // before any thread exists
  if (child < 0) return 2;
  if (child == 0) {
    int port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) _exit(2);
    std::printf("counts seen: %d\n", runClients(port));
    _exit(0);
  }

  auto socket = std::make_shared<TServerSocket>("127.0.0.1", 0);
  auto server = std::make_shared<TThreadedServer>(std::make_shared<countingFactory>(), socket,
                                                  std::make_shared<TBufferedTransportFactory>(),
                                                  std::make_shared<TBinaryProtocolFactory>());
  auto signal = std::make_shared<listening>();
  server->setServerEventHandler(signal);
  std::thread serving([server] { server->serve(); });
  signal->wait();
  int port = socket->getPort();
  int status = 1;
  if (write(portPipe[1], &port, sizeof port) == sizeof port) waitpid(child, &status, 0);
  server->stop();
  serving.join();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// Real HTTP and HTTPS servers on 127.0.0.1 for the plug-in's transfers: they
// record every request and answer as the test scripts them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vorn {
namespace testSupport {

struct receivedRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
  long long contentLength;
  std::chrono::steady_clock::time_point at;
  int clientPort;  // the client's side of the connection it came on
};

// Whether the server keeps a connection open after its answer (for 1 s).
// Closing after each answer lets a server end at once, whatever clients keep.
enum class connections { closeAfterEachAnswer, keepAlive };

class loopbackHttp {
 public:
  // Plain HTTP, or HTTPS with the given certificate and key files.
  explicit loopbackHttp(connections mode = connections::closeAfterEachAnswer);
  // Plain HTTP on the given port (a port that refused connections until now).
  explicit loopbackHttp(int port);
  loopbackHttp(const std::string& certFile, const std::string& keyFile);
  ~loopbackHttp();

  int port() const { return mPort; }
  std::string url(const std::string& path = "/") const;

  // Statuses answered in order; once used up, every answer is 200.
  void answerWith(std::vector<int> statuses);
  // Never answers until release() or the server's end.
  void hang();
  void release();
  // Full control of the answer.
  void respond(std::function<void(const httplib::Request&, httplib::Response&)> handler);

  std::vector<receivedRequest> requests();
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout);

 private:
  void start(int port = 0, connections mode = connections::closeAfterEachAnswer);
  void handle(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> mServer;
  std::thread mThread;
  int mPort = 0;
  bool mHttps = false;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<receivedRequest> mRequests;
  std::deque<int> mStatuses;
  bool mHang = false;
  bool mStopping = false;
  std::function<void(const httplib::Request&, httplib::Response&)> mHandler;
};

// A self-signed certificate for 127.0.0.1 (its own CA) made with openssl in folder.
struct selfSignedCert {
  std::string certFile;
  std::string keyFile;
};
selfSignedCert makeSelfSignedCert(const std::string& folder);

// A TCP port on 127.0.0.1 that nobody listens on: it stays so (held by this
// process) until a loopbackHttp here is started on it.
int closedPort();
// A socket listening on a free port of 127.0.0.1 (its descriptor), the port in port.
int listenOnLoopback(int backlog, int& port);

}  // namespace testSupport
}  // namespace vorn

/*
 * Runs an httplib server on a thread of its own and passes each POST, PUT and GET to handle(),
 * whatever its path. handle() records the request, waits while the server is told to hang, then
 * answers through the test's handler or with the next scripted status. The script, the records and
 * the flags are shared with the test's threads under mLock, and mChanged wakes both hanging
 * handlers and waiting tests. Ports that must refuse connections are kept in a process-wide map
 * until a server is started on them.
 */
#include "loopbackHttp.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "hostProcess.h"
#include "eventually.h"

namespace vorn {
namespace testSupport {

namespace {

// Ports handed out by closedPort, held bound (not listening, so connections
// are refused) until a loopbackHttp of this process takes one: tests run side
// by side, and another test's server must not take a port this one refuses on.
std::mutex gReservedLock;
std::map<int, int> gReserved;  // port -> bound socket

// Does nothing for a port that closedPort did not hand out.
void releaseReserved(int port) {
  std::lock_guard<std::mutex> guard(gReservedLock);
  auto found = gReserved.find(port);
  if (found == gReserved.end()) return;
  close(found->second);
  gReserved.erase(found);
}

}  // namespace

loopbackHttp::loopbackHttp(connections mode) : mServer(std::make_unique<httplib::Server>()) {
  start(0, mode);
}

loopbackHttp::loopbackHttp(int port) : mServer(std::make_unique<httplib::Server>()) {
  // Must precede start(): while the reserving socket is still bound to the port, the server cannot
  // bind it.
  releaseReserved(port);
  start(port);
}

loopbackHttp::loopbackHttp(const std::string& certFile, const std::string& keyFile)
    : mServer(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      mHttps(true) {
  start();
}

void loopbackHttp::start(int port, connections mode) {
  if (mode == connections::keepAlive) {
    mServer->set_keep_alive_timeout(1);
  } else {
    // One request per connection: the server closes it after the first answer.
    mServer->set_keep_alive_max_count(1);
  }
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  mServer->Post(".*", handler);
  mServer->Put(".*", handler);
  mServer->Get(".*", handler);
  // Raises httplib's limit on a request body to 1 TiB, so that large uploads reach handle() and
  // are not refused with 413.
  mServer->set_payload_max_length(1ULL << 40);
  if (port == 0) {
    mPort = mServer->bind_to_any_port("127.0.0.1");
  } else {
    mPort = mServer->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (mPort <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The port is bound before the thread starts, so a failed bind is thrown to the test and mPort
  // is known once the constructor returns.
  mThread = std::thread([this] { mServer->listen_after_bind(); });
  // stop() is lost on a server that has not begun to listen: wait for it.
  eventually([this] { return mServer->is_running(); }, kPatience);
}

// Handlers held by hang() are let go before the join: the listening thread ends only after its
// workers have, and a held one would block it for good.
loopbackHttp::~loopbackHttp() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    mChanged.notify_all();
  }
  mServer->stop();
  mThread.join();
}

std::string loopbackHttp::url(const std::string& path) const {
  return std::string(mHttps ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort) + path;
}

// Replaces what is left of an earlier script. After answerWith({503, 204}) the answers are 503
// with a body, 204 without one, then 200 for the rest.
void loopbackHttp::answerWith(std::vector<int> statuses) {
  std::lock_guard<std::mutex> guard(mLock);
  mStatuses.assign(statuses.begin(), statuses.end());
}

void loopbackHttp::hang() {
  std::lock_guard<std::mutex> guard(mLock);
  mHang = true;
}

void loopbackHttp::release() {
  std::lock_guard<std::mutex> guard(mLock);
  mHang = false;
  mChanged.notify_all();
}

void loopbackHttp::respond(
    std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  std::lock_guard<std::mutex> guard(mLock);
  mHandler = std::move(handler);
}

std::vector<receivedRequest> loopbackHttp::requests() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRequests;
}

bool loopbackHttp::waitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, timeout, [&] { return mRequests.size() >= count; });
}

void loopbackHttp::handle(const httplib::Request& request, httplib::Response& response) {
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  {
    std::unique_lock<std::mutex> guard(mLock);
    // -1 marks a request without the header, such as a chunked upload, and keeps it apart from a
    // declared length of 0.
    long long length = request.has_header("Content-Length")
                           ? std::stoll(request.get_header_value("Content-Length"))
                           : -1;
    mRequests.push_back(receivedRequest{
        request.method, request.path, request.get_header_value("Content-Type"), request.body,
        length, std::chrono::steady_clock::now(), request.remote_port});
    // Published before the wait, so waitForRequests() can return while the request is still
    // hanging.
    mChanged.notify_all();
    mChanged.wait(guard, [this] { return !mHang || mStopping; });
    // Read after the wait, so a handler set during a hang applies to the held request. The copy is
    // called without the lock, which lets it call requests() or block. While a handler is set, no
    // scripted status is used up.
    handler = mHandler;
    if (!handler) {
      response.status = 200;
      if (!mStatuses.empty()) {
        response.status = mStatuses.front();
        mStatuses.pop_front();
      }
    }
  }
  if (handler) {
    handler(request, response);
    // Whatever the handler wrote is then published to requests() and
    // waitForRequests(), which a test calls after its transfer is over.
    std::lock_guard<std::mutex> guard(mLock);
  } else if (response.status != 204) {
    response.set_content("answer", "text/plain");
  }
}

selfSignedCert makeSelfSignedCert(const std::string& folder) {
  selfSignedCert cert{folder + "/cert.pem", folder + "/key.pem"};
  // The address is given as subjectAltName because clients match an IP address against that entry.
  // -nodes leaves the key without a passphrase, so the server can load it unattended.
  commandResult made =
      runCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                  cert.keyFile, "-out", cert.certFile, "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"});
  if (made.status != 0) throw std::runtime_error("openssl failed: " + made.err);
  return cert;
}

// Port 0 lets the kernel choose, and getsockname tells which port it took. Nothing is accepted
// here: clients connect into the backlog and get no answer unless the caller accepts them. The
// caller closes the descriptor.
int listenOnLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, backlog);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  std::lock_guard<std::mutex> guard(gReservedLock);
  // The socket stays open on purpose; closing it would let the kernel give the port to someone
  // else.
  gReserved[port] = fd;
  return port;
}

}  // namespace testSupport
}  // namespace vorn

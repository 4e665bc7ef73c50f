#include "endpointFarm.h"

#include <arpa/inet.h>
#include <httplib.h>

#include "loopbackHttp.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace bench {

endpointFarm::endpointFarm(int count) {
  for (int i = 0; i < count; ++i) {
    auto server = std::make_unique<httplib::Server>();
    // Room for connections kept alive by the plug-in, curl and the floor at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    // cpp-httplib writes an answer's headers and body apart: without this,
    // Nagle holds the body until the client's delayed ACK (20-40 ms), and the
    // next post on that kept-alive connection waits for it. Servers users run
    // (nginx) send the answer at once.
    server->set_tcp_nodelay(true);
    server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string& body = request.body;
      size_t start = body.find('=') + 1;
      std::string key = body.substr(start, body.find('&') - start);
      {
        std::lock_guard<std::mutex> guard(mLock);
        auto& arrival = mArrivals[key];
        ++arrival.first;
        arrival.second = Clock::now();
      }
      mChanged.notify_all();
      response.set_content("ok", "text/plain");
    });
    int port = server->bind_to_any_port("127.0.0.1");
    mUrls.push_back("http://127.0.0.1:" + std::to_string(port) + "/logout");
    mThreads.emplace_back([raw = server.get()] { raw->listen_after_bind(); });
    mServers.push_back(std::move(server));
  }
  for (auto& server : mServers) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

endpointFarm::~endpointFarm() {
  for (auto& server : mServers) server->stop();
  for (auto& thread : mThreads) thread.join();
}

double endpointFarm::waitFor(const std::string& key, int count, Clock::time_point start) {
  std::unique_lock<std::mutex> guard(mLock);
  bool all = mChanged.wait_for(guard, std::chrono::seconds(60),
                               [&] { return mArrivals[key].first >= count; });
  if (!all) {
    fprintf(stderr, "ssoBench: %d of %d posts of %s arrived\n", mArrivals[key].first, count,
            key.c_str());
    ++failedRuns;
    return -1;
  }
  return std::chrono::duration<double>(mArrivals[key].second - start).count();
}

hungListener::hungListener() {
  int port = 0;
  fd = testSupport::listenOnLoopback(512, port);
  url = "http://127.0.0.1:" + std::to_string(port) + "/logout";
}

hungListener::~hungListener() { close(fd); }

}  // namespace bench
}  // namespace vorn

#include "endpointFarm.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "loopbackHttp.h"

namespace vorn {
namespace bench {

namespace {

constexpr const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The body's length from the request's header block, 0 without one.
size_t contentLength(const std::string& head) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    // Starts after the first line break, so the request line is never taken for a header.
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) {
      return static_cast<size_t>(strtoull(head.c_str() + at + 15, nullptr, 10));
    }
  }
  return 0;
}

}  // namespace

endpointFarm::endpointFarm(int count, farmServers servers) {
  mEpoll = epoll_create1(EPOLL_CLOEXEC);
  mWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = mWake;
  epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &wake);
  int ports = servers == farmServers::onePort ? 1 : count;
  std::vector<int> portOf;
  for (int i = 0; i < ports; ++i) {
    int port = 0;
    int fd = testSupport::listenOnLoopback(4096, port);
    // The accept loop runs until accept4 fails, so a blocking listener would stall the only
    // serving thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event);
    mListeners.push_back(fd);
    portOf.push_back(port);
  }
  for (int i = 0; i < count; ++i) {
    int port = portOf[servers == farmServers::onePort ? 0 : i];
    mUrls.push_back("http://127.0.0.1:" + std::to_string(port) + "/logout/" + std::to_string(i));
  }
  // Started last, since serve reads the descriptors and mListeners without a lock.
  mThread = std::thread([this] { serve(); });
}

endpointFarm::~endpointFarm() {
  mStopping = true;
  uint64_t one = 1;
  if (write(mWake, &one, sizeof one) < 0) {
    // The thread ends at its next event all the same.
  }
  // Joined before anything is closed, so the thread cannot use a closed descriptor or change
  // mPending during the sweep.
  mThread.join();
  for (auto& connection : mPending) close(connection.first);
  for (int fd : mListeners) close(fd);
  close(mWake);
  close(mEpoll);
}

void endpointFarm::serve() {
  std::vector<epoll_event> events(1024);
  while (!mStopping) {
    int ready = epoll_wait(mEpoll, events.data(), static_cast<int>(events.size()), 1000);
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == mWake) return;
      if (std::find(mListeners.begin(), mListeners.end(), fd) != mListeners.end()) {
        while (true) {
          int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          int on = 1;
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event event{};
          event.events = EPOLLIN | EPOLLRDHUP;
          event.data.fd = client;
          epoll_ctl(mEpoll, EPOLL_CTL_ADD, client, &event);
          // Makes an empty entry, so the destructor also closes connections that never sent
          // anything.
          mPending[client];
        }
        continue;
      }
      readFrom(fd);
    }
  }
}

void endpointFarm::readFrom(int fd) {
  std::string& bytes = mPending[fd];
  char buffer[16384];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
      close(fd);
      mPending.erase(fd);
      return;
    }
    break;
  }
  // Every whole request is answered at once, in order.
  bool arrived = false;
  while (true) {
    size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) break;
    size_t length = contentLength(bytes.substr(0, headEnd + 2));
    if (bytes.size() < headEnd + 4 + length) break;
    std::string body = bytes.substr(headEnd + 4, length);
    bytes.erase(0, headEnd + 4 + length);
    size_t start = body.find("keyNumber=");
    if (start != std::string::npos) {
      start += 10;
      std::string key = body.substr(start, body.find('&', start) - start);
      std::lock_guard<std::mutex> guard(mLock);
      auto& arrival = mArrivals[key];
      ++arrival.first;
      arrival.second = Clock::now();
      ++mForms;
      arrived = true;
    }
    if (write(fd, kAnswer, sizeof kAnswer - 1) < 0) break;
  }
  if (arrived) mChanged.notify_all();
}

double endpointFarm::waitFor(const std::string& key, int count, Clock::time_point start) {
  Clock::time_point at;
  if (!arrival(key, count, at)) {
    ++failedRuns;
    return -1;
  }
  return std::chrono::duration<double>(at - start).count();
}

bool endpointFarm::arrival(const std::string& key, int count, Clock::time_point& at) {
  std::unique_lock<std::mutex> guard(mLock);
  bool all = mChanged.wait_for(guard, std::chrono::seconds(60),
                               [&] { return mArrivals[key].first >= count; });
  if (!all) {
    fprintf(stderr, "ssoBench: %d of %d posts of %s arrived\n", mArrivals[key].first, count,
            key.c_str());
    return false;
  }
  at = mArrivals[key].second;
  return true;
}

long endpointFarm::forms() {
  std::lock_guard<std::mutex> guard(mLock);
  return mForms;
}

long endpointFarm::waitForForms(long count, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(mLock);
  mChanged.wait_until(guard, deadline, [&] { return mForms >= count; });
  return mForms;
}

hungListener::hungListener() {
  int port = 0;
  fd = testSupport::listenOnLoopback(512, port);
  url = "http://127.0.0.1:" + std::to_string(port) + "/logout";
}

hungListener::~hungListener() { close(fd); }

}  // namespace bench
}  // namespace vorn

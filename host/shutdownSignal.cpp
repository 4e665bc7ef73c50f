/*
 * Turns process signals into a number that a thread can wait for, and finds the program's folder.
 * On Windows a handler stores the number and wakes wait(); elsewhere the signals stay blocked and
 * sigwait() fetches them, so no handler runs for them. Either way blockInThisProcess() has to come
 * before wait().
 */
#include "shutdownSignal.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#else
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

namespace {
std::mutex gSignalLock;
std::condition_variable gSignalled;
int gSignal = 0;

void onSignal(int number) {
  std::lock_guard<std::mutex> guard(gSignalLock);
  gSignal = number;
  gSignalled.notify_all();
}
}  // namespace

void shutdownSignal::blockInThisProcess() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGBREAK, onSignal);
}

int shutdownSignal::wait() {
  std::unique_lock<std::mutex> guard(gSignalLock);
  gSignalled.wait(guard, [] { return gSignal != 0; });
  // gSignal is not cleared, so a further wait() returns at once with the last number.
  return gSignal;
}

bool shutdownSignal::isReload(int) { return false; }

std::string executableDirectory() {
  char path[MAX_PATH] = {0};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  size_t last = text.find_last_of("\\/");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

#else

namespace {
sigset_t shutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void shutdownSignal::blockInThisProcess() {
  sigset_t set = shutdownSet();
  // Threads started later inherit this mask; in a thread without it, a signal's default action
  // would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection that the peer closed now fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

int shutdownSignal::wait() {
  sigset_t set = shutdownSet();
  int number = 0;
  while (sigwait(&set, &number) != 0) {
  }
  return number;
}

bool shutdownSignal::isReload(int number) { return number == SIGHUP; }

std::string executableDirectory() {
  char path[PATH_MAX] = {0};
  // readlink() adds no closing NUL, so the text is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.find_last_of('/') + 1);
}

#endif

}  // namespace host
}  // namespace vorn

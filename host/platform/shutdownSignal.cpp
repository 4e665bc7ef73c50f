/*
 * Turns signals into a number that one waiting thread collects. On Windows a handler stores it
 * under a lock and wakes wait(); on POSIX the signals stay blocked and sigwait takes them, so no
 * handler runs.
 */
#include "shutdownSignal.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#else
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
  // gSignal is never set back to 0, so a signal that came before the wait is not lost, and later
  // calls return at once.
  gSignalled.wait(guard, [] { return gSignal != 0; });
  return gSignal;
}

bool shutdownSignal::isReload(int) { return false; }

void shutdownSignal::request(int number) { onSignal(number); }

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
  // Threads inherit the mask of the thread that creates them; one with these signals unblocked
  // could be ended by their default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed connection then fails with EPIPE instead of ending the process.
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

void shutdownSignal::request(int number) { kill(getpid(), number); }

#endif

}  // namespace host
}  // namespace vorn

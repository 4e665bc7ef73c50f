#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tLockGuard.h"
#include "tLocker.h"
#include "tThread.h"

using namespace vorn;

namespace {

// A locker that counts what is held, to see the guard give every lock back.
class countingLocker : public tLocker {
 public:
  void lock() override {
    tLocker::lock();
    ++held;
  }
  void unlock() override {
    --held;
    tLocker::unlock();
  }
  int held = 0;
};

unsigned __stdcall countRun(void* thread) {
  auto* self = static_cast<tThread*>(thread);
  ++*static_cast<std::atomic<int>*>(self->param());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

}  // namespace

TEST(lockGuard, guardThatLockedTwiceReleasesTwice) {
  countingLocker locker;
  {
    tLockGuard guard(&locker, true);
    guard.lock();
    EXPECT_EQ(locker.held, 2);
  }
  EXPECT_EQ(locker.held, 0);
  // Released for real: another thread can take it now.
  std::thread other([&] {
    locker.lock();
    locker.unlock();
  });
  other.join();
}

TEST(lockGuard, releasesWhenAnExceptionLeavesItsScope) {
  countingLocker locker;
  try {
    tLockGuard guard(&locker, true);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(locker.held, 0);
}

TEST(locker, isReentrantForItsOwner) {
  // A lock that is not reentrant would block its owner for good: the steps run
  // on a thread of their own, and a test that waits past 2 s fails instead.
  auto locker = std::make_shared<tLocker>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([locker, done] {
    locker->lock();
    locker->lock();
    locker->unlock();
    locker->unlock();
    // Released as often as taken: another thread gets it.
    std::thread other([&] {
      locker->lock();
      locker->unlock();
    });
    other.join();
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(2)), std::future_status::ready)
      << "the owner blocked on its own lock";
}

TEST(thread, joinOfNeverStartedThreadReturnsAtOnce) {
  tThread thread(tThreadParam{"idle", nullptr});
  auto started = std::chrono::steady_clock::now();
  thread.join();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(thread.threadId(), 0u);
}

TEST(thread, startRunsWithItselfAsArgumentAndJoinWaits) {
  std::atomic<int> runs{0};
  tThread thread(tThreadParam{"worker", &runs});
  EXPECT_EQ(thread.name(), "worker");
  EXPECT_TRUE(thread.start(countRun));
  EXPECT_NE(thread.threadId(), 0u);
  thread.join();
  EXPECT_EQ(runs.load(), 1);
  thread.join();  // joined already: returns at once
}

TEST(thread, destructorJoinsARunningThread) {
  std::atomic<int> runs{0};
  {
    tThread thread(tThreadParam{"worker", &runs});
    thread.start(countRun);
  }
  EXPECT_EQ(runs.load(), 1);
}

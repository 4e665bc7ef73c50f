// The transfer engine against real loopback servers: its queues, its caps,
// where time limits run from, connection reuse and its stop.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdarg>
#include <future>
#include <thread>

#include "deferredLines.h"
#include "eventually.h"
#include "inProcessHost.h"
#include "loopbackHttp.h"
#include "pluginLog.h"
#include "tempDataRoot.h"
#include "testClock.h"
#include "transferEngine.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// Results as they come, for the test thread to wait on.
struct outcomes {
  // Guards `ended`, which the engine's callbacks fill while the test thread reads it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, postResult>> ended;  // (body, result)

  // The callback holds a pointer to this object, so the object must outlive every post it was
  // given to. The body is the key for of(), so each post of a test needs a body of its own.
  std::function<void(const postResult&)> recorder(const std::string& body) {
    return [this, body](const postResult& result) {
      std::lock_guard<std::mutex> guard(lock);
      ended.emplace_back(body, result);
      changed.notify_all();
    };
  }
  // `count` is the total since the test began, not the number of new results. With a limit of 0 ms
  // it only checks what has been reported already, which shows that a call reported its posts
  // before it returned.
  bool waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [&] { return ended.size() >= count; });
  }
  postResult of(const std::string& body) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& one : ended) {
      if (one.first == body) return one.second;
    }
    // A body with no result yet gives a default postResult, which looks like an answer, so tests
    // wait for the count before they ask.
    return postResult{};
  }
};

// Counts the requests that are being answered at the same time.
struct concurrency {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::function<void(const httplib::Request&, httplib::Response&)> handler(
      std::chrono::milliseconds takes) {
    return [this, takes](const httplib::Request&, httplib::Response& response) {
      int at = ++now;
      int seen = most.load();
      // Raises `most` to `at` unless another thread has set it as high already. A failed exchange
      // loads the present value into `seen`: with at = 2 and a fresh value of 3 the loop ends and
      // 3 stays.
      while (at > seen && !most.compare_exchange_weak(seen, at)) {
      }
      std::this_thread::sleep_for(takes);
      // Counted down before the handler returns, and so before the answer goes out: a next post
      // sent on that answer is not taken for an overlap.
      --now;
      response.status = 200;
    };
  }
};

class transferEngineTest : public ::testing::Test {
 protected:
  // The limits and the time limit are fixed when the engine is made, so each test calls this once,
  // before its first post. The engine runs on the real clock, so time limits here take real
  // seconds.
  void start(engineLimits limits = engineLimits(), long postTimeoutSeconds = 30) {
    makeDirs(root.configDir());
    std::string file = root.configDir() + "settings.json";
    writeFile(file, "{\"postTimeoutSeconds\": " + std::to_string(postTimeoutSeconds) + "}");
    settings.setPath(file);
    engine = std::make_unique<tTransferEngine>(&host, settings, systemClock(), limits);
    ASSERT_TRUE(engine->start());
  }
  bool post(const std::string& queue, const std::string& url, const std::string& body) {
    std::vector<formPost> one;
    one.push_back(formPost{queue, url, body, results.recorder(body)});
    return engine->submit(std::move(one));
  }

  tempDataRoot root;
  inProcessHost host;  // the logger
  tSettingsSnapshot settings;
  outcomes results;
  // Declared last and so destroyed first, while the results, the settings and the logger its posts
  // refer to still exist.
  std::unique_ptr<tTransferEngine> engine;
};

}  // namespace

TEST_F(transferEngineTest, thePostsOfOneQueueGoOneAtATimeInTheOrderTheyCame) {
  concurrency seen;
  loopbackHttp endpoint;
  endpoint.respond(seen.handler(20ms));
  start();
  std::vector<formPost> first;
  for (int i = 0; i < 5; ++i)
    first.push_back(formPost{"a", endpoint.url(), "n=" + std::to_string(i),
                             results.recorder("n=" + std::to_string(i))});
  ASSERT_TRUE(engine->submit(std::move(first)));
  // Single posts join the same queue behind the batch of five, so the order must hold across
  // separate submits too. The 20 ms each answer takes would let an overlap show in `most`.
  for (int i = 5; i < 10; ++i) ASSERT_TRUE(post("a", endpoint.url(), "n=" + std::to_string(i)));
  ASSERT_TRUE(results.waitFor(10, kPatience));
  auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(requests[i].body, "n=" + std::to_string(i));
  EXPECT_EQ(seen.most.load(), 1);
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_TRUE(results.of("n=9").ok());
}

// The hung posts use queues and servers of their own, so that only the cap of two in flight holds
// back the third.
TEST_F(transferEngineTest, aPostWaitingForASlotStartsItsTimeLimitWhenItStarts) {
  loopbackHttp hungOne, hungTwo, good;
  hungOne.hang();
  hungTwo.hang();
  engineLimits two;
  two.inFlight = 2;
  start(two, 1);
  auto submitted = std::chrono::steady_clock::now();
  ASSERT_TRUE(post("h1", hungOne.url(), "h1"));
  ASSERT_TRUE(post("h2", hungTwo.url(), "h2"));
  ASSERT_TRUE(post("g", good.url(), "g"));
  // The hung posts hold both slots for their three attempts of 1 s each.
  ASSERT_TRUE(results.waitFor(3, kPatience));
  postResult waited = results.of("g");
  EXPECT_TRUE(waited.ok()) << waited.code << " " << waited.status;
  // The wait for a slot is longer than the 1 s limit. Had the limit run from the submit, this post
  // would have timed out before it could start.
  EXPECT_EQ(waited.attempts, 1);
  ASSERT_EQ(good.requests().size(), 1u);
  // Two hung posts of 3 x 1 s free their slots after about 3 s; 2500 ms leaves room for timers
  // that are not exact.
  EXPECT_GE(good.requests()[0].at - submitted, 2500ms) << "it had to wait for a slot";
  EXPECT_EQ(results.of("h1").code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(results.of("h1").attempts, 3);
  EXPECT_EQ(hungOne.requests().size(), 3u);
  hungOne.release();
  hungTwo.release();
}

TEST_F(transferEngineTest, theCapPerHostHoldsBackOnlyThatHost) {
  loopbackHttp busy, other;
  busy.hang();
  engineLimits capped;
  capped.perHost = 2;
  start(capped, 5);
  for (const char* queue : {"b1", "b2", "b3", "b4"}) ASSERT_TRUE(post(queue, busy.url(), queue));
  ASSERT_TRUE(post("o", other.url(), "o"));
  ASSERT_TRUE(results.waitFor(1, kPatience));
  EXPECT_TRUE(results.of("o").ok());
  ASSERT_TRUE(busy.waitForRequests(2, kPatience));
  // That a third request does not come cannot be waited for, so the test gives it 200 ms in which
  // to show itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(busy.requests().size(), 2u) << "two at a time to one host";
  busy.release();
  ASSERT_TRUE(results.waitFor(5, kPatience));
  // One request for each of the four posts: the release came within the 5 s limit, so none was
  // tried a second time.
  EXPECT_EQ(busy.requests().size(), 4u);
}

TEST_F(transferEngineTest, postsToOneServerReuseTheirConnection) {
  loopbackHttp endpoint(connections::keepAlive);
  start();
  // One after the other, from two queues: the connection serves them all.
  size_t ended = 0;
  for (auto [queue, body] :
       {std::pair<const char*, const char*>{"a", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}}) {
    ASSERT_TRUE(post(queue, endpoint.url(), body));
    // Each post ends before the next is sent, which leaves the connection idle and free to be used
    // again. Posts that overlap would need more than one.
    ASSERT_TRUE(results.waitFor(++ended, kPatience));
  }
  auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const receivedRequest& request : requests)
    EXPECT_EQ(request.clientPort, requests[0].clientPort);
}

TEST_F(transferEngineTest, stopEndsPostsInFlightAtOnceAndReportsThoseNeverStarted) {
  loopbackHttp hung;
  hung.hang();
  start();  // the default 30 s limit
  ASSERT_TRUE(post("a", hung.url(), "first"));
  // Same queue as the first, so it cannot start while that one hangs. This gives the stop one post
  // to cut off and one to report as never started.
  ASSERT_TRUE(post("a", hung.url(), "second"));
  ASSERT_TRUE(hung.waitForRequests(1, kPatience));
  auto asked = std::chrono::steady_clock::now();
  engine->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  // No waiting: both results must have been handed over by the time stop() returned.
  ASSERT_TRUE(results.waitFor(2, 0ms));
  postResult cut = results.of("first");
  EXPECT_TRUE(cut.started);
  EXPECT_TRUE(cut.aborted);
  EXPECT_NE(cut.code, 0);
  EXPECT_FALSE(results.of("second").started);
  EXPECT_FALSE(post("a", hung.url(), "late"));
  EXPECT_EQ(hung.requests().size(), 1u);
  hung.release();
}

TEST_F(transferEngineTest, postsPastThePendingCapAreRefusedWhole) {
  loopbackHttp hung;
  hung.hang();
  engineLimits small;
  small.maxPending = 3;
  start(small);
  std::vector<formPost> two;
  for (const char* body : {"1", "2"})
    two.push_back(formPost{"a", hung.url(), body, results.recorder(body)});
  ASSERT_TRUE(engine->submit(std::move(two)));
  std::vector<formPost> more;
  for (const char* body : {"3", "4"})
    more.push_back(formPost{"b", hung.url(), body, results.recorder(body)});
  // Two posts are pending and the cap is 3, so this pair would make 4. It is refused whole, not
  // cut to fit.
  EXPECT_FALSE(engine->submit(std::move(more)));
  // Fits as the third. Had "3" of the refused pair been kept, the cap would be reached and this
  // one refused, so it also proves that nothing was left behind.
  EXPECT_TRUE(post("c", hung.url(), "5"));
  engine->stop();
  hung.release();
}

TEST_F(transferEngineTest, aHungQueueFillsOnlyItsOwnShareAndItsDropFreesItAtOnce) {
  loopbackHttp hung, healthy;
  hung.hang();
  engineLimits small;
  small.perQueue = 3;
  start(small);
  std::vector<formPost> posts;
  for (const char* body : {"h1", "h2", "h3", "h4"})
    posts.push_back(formPost{"h", hung.url(), body, results.recorder(body)});
  // Unlike submit, submitEach takes the posts one by one and hands back those that do not fit. The
  // post in flight counts towards the share of 3, so h1 to h3 are taken and h4 returns.
  std::vector<formPost> refused = engine->submitEach(std::move(posts));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].body, "h4");
  ASSERT_TRUE(hung.waitForRequests(1, 5s));
  // The healthy endpoint's queue has a share of its own.
  for (int i = 0; i < 6; ++i) {
    std::string body = "g" + std::to_string(i);
    ASSERT_TRUE(post("g", healthy.url(), body));
    ASSERT_TRUE(results.waitFor(static_cast<size_t>(i + 1), 5s));
    EXPECT_TRUE(results.of(body).ok());
  }
  engine->dropQueue("h");
  // Six results from the healthy queue and three from the dropped one; h4 was refused at the start
  // and never gets a result.
  ASSERT_TRUE(results.waitFor(9, 0ms)) << "the drop reports every post before it returns";
  EXPECT_TRUE(results.of("h1").aborted);
  EXPECT_TRUE(results.of("h1").dropped);
  for (const char* body : {"h2", "h3"}) {
    EXPECT_FALSE(results.of(body).started) << body;
    EXPECT_TRUE(results.of(body).dropped) << body;
  }
  hung.release();
  EXPECT_EQ(hung.requests().size(), 1u) << "no further post after the drop";
  std::vector<formPost> again;
  for (const char* body : {"n1", "n2", "n3"})
    again.push_back(formPost{"h", healthy.url(), body, results.recorder(body)});
  EXPECT_TRUE(engine->submitEach(std::move(again)).empty()) << "its share is free again";
  ASSERT_TRUE(results.waitFor(12, 5s));
}

namespace {

// A logger that notes its lines and the thread that wrote each, and that can
// be held shut (its writer then waits in log()).
class heldLogger : public iLogger {
 public:
  void log(int level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::unique_lock<std::mutex> guard(mLock);
    // Counted before the wait, so a test can tell that a writer has arrived while the logger is
    // still shut. The wait gives up the mutex, so open(), entered() and texts() work meanwhile.
    ++mEntered;
    mChanged.notify_all();
    mChanged.wait(guard, [this] { return mOpen; });
    mLines.push_back(logLine{level, text, format});
    mThreads.push_back(std::this_thread::get_id());
    mChanged.notify_all();
  }
  void hold() {
    std::lock_guard<std::mutex> guard(mLock);
    mOpen = false;
  }
  void open() {
    std::lock_guard<std::mutex> guard(mLock);
    mOpen = true;
    mChanged.notify_all();
  }
  int entered() {
    std::lock_guard<std::mutex> guard(mLock);
    return mEntered;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::string> texts;
    // Keeps only what follows the first ">> ", so that tests compare the message without the
    // prefix the log macros put before it.
    for (const logLine& line : mLines) texts.push_back(line.text.substr(line.text.find(">> ") + 3));
    return texts;
  }
  // Runs parallel to the lines: threads()[i] wrote texts()[i], as both are added under one lock.
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(mLock);
    return mThreads;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mOpen = true;
  int mEntered = 0;
  std::vector<logLine> mLines;
  std::vector<std::thread::id> mThreads;
};

}  // namespace

TEST(deferredLinesTest, aRoutedThreadsLinesReachTheLoggerInOrderFromTheWriter) {
  heldLogger logger;
  tDeferredLines deferred(systemClock());
  std::thread routed([&] {
    deferred.route();
    for (int i = 0; i < 300; ++i) SSO_INFO(&logger, "line %d", i);
    SSO_ERROR(&logger, "the last, \x01 escaped %s", "\n");
    // Returns once the writer has passed on all lines queued so far. Without it the direct line
    // below could overtake them, and the count of 302 (300 + 1 + 1) would not yet hold.
    EXPECT_TRUE(deferred.flush());
    deferred.unroute();
    SSO_INFO(&logger, "after the route");  // written on this thread, at once
    EXPECT_EQ(logger.texts().size(), 302u);
  });
  routed.join();
  std::vector<std::string> texts = logger.texts();
  ASSERT_EQ(texts.size(), 302u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(texts[i], "line " + std::to_string(i));
  EXPECT_EQ(texts[300].substr(0, 9), "the last,");
  EXPECT_EQ(texts[301], "after the route");
  std::vector<std::thread::id> threads = logger.threads();
  EXPECT_NE(threads[0], threads[301]) << "the routed lines come from the writer";
  // A thread never routed writes its own lines straight away.
  SSO_INFO(&logger, "unrouted");
  EXPECT_EQ(logger.texts().back(), "unrouted");
  EXPECT_EQ(logger.threads().back(), std::this_thread::get_id());
}

TEST(deferredLinesTest, linesWaitForTheWorkToTurnIdleOrForTheirTime) {
  heldLogger logger;
  testSupport::testClock clock;
  tDeferredLines deferred(clock);
  deferred.busy(true);
  std::thread routed([&] {
    deferred.route();
    SSO_INFO(&logger, "during the work");
    deferred.unroute();
  });
  routed.join();
  // The writer has the line and waits on the clock.
  ASSERT_TRUE(eventually([&] { return clock.waiting() >= 1; }, kPatience));
  EXPECT_TRUE(logger.texts().empty());
  // Turning idle is enough to release the line; the test clock has not moved up to here.
  deferred.busy(false);
  ASSERT_TRUE(eventually([&] { return logger.texts().size() == 1; }, kPatience));
  // Busy again: a line goes out once its time has passed.
  deferred.busy(true);
  std::thread again([&] {
    deferred.route();
    SSO_INFO(&logger, "a long busy spell");
    deferred.unroute();
  });
  again.join();
  ASSERT_TRUE(eventually([&] { return clock.waiting() >= 1; }, kPatience));
  // Still only the first line: while the work is busy, the second has to wait until the clock
  // passes the write interval.
  EXPECT_EQ(logger.texts().size(), 1u);
  clock.advanceMs(tDeferredLines::kWriteIntervalMs);
  ASSERT_TRUE(eventually([&] { return logger.texts().size() == 2; }, kPatience));
  EXPECT_EQ(logger.texts()[1], "a long busy spell");
}

TEST(deferredLinesTest, theStopWritesEveryQueuedLine) {
  heldLogger logger;
  auto deferred = std::make_unique<tDeferredLines>(systemClock());
  // Shut before any line is queued, so the writer gets stuck in the first one and the others pile
  // up for the stop to deal with.
  logger.hold();
  std::thread routed([&] {
    deferred->route();
    for (int i = 0; i < 50; ++i) SSO_INFO(&logger, "queued %d", i);
    deferred->unroute();
  });
  routed.join();
  ASSERT_TRUE(eventually([&] { return logger.entered() >= 1; }, kPatience));
  // Must come before the stop, which has to get all 50 lines through this logger; the writer could
  // not finish while it is shut.
  logger.open();
  deferred->stop();
  std::vector<std::string> texts = logger.texts();
  ASSERT_EQ(texts.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i], "queued " + std::to_string(i));
}

TEST(deferredLinesTest, aFullQueueHoldsTheThreadAtMostItsWaitThenCountsTheLines) {
  heldLogger logger;
  testSupport::testClock clock;
  // Room for two lines. "first" has left the queue for the held logger, "second" and "third" fill
  // it, and the fourth finds no room.
  tDeferredLines deferred(clock, 2);
  logger.hold();
  std::atomic<bool> written{false};
  std::thread routed([&] {
    deferred.route();
    SSO_INFO(&logger, "first");
    deferred.busy(true);
    // Going from busy to idle makes the writer take "first" at once, without the clock moving. The
    // spin below waits until it has, as otherwise "first" would still use up one of the two
    // places.
    deferred.busy(false);  // the work turned idle: the writer takes it, held in the logger
    while (logger.entered() < 1) std::this_thread::yield();
    SSO_INFO(&logger, "second");
    SSO_INFO(&logger, "third");    // the queue is full now
    SSO_INFO(&logger, "counted");  // waits for room on the clock, then is counted
    written = true;
    deferred.unroute();
  });
  // The writer is held in the logger with the first line, the thread waits for room.
  ASSERT_TRUE(eventually([&] { return logger.entered() >= 1 && clock.waiting() >= 1; }, kPatience));
  EXPECT_FALSE(written.load());
  // Moves the clock only once the thread is known to wait on it. Its wait for room then runs out,
  // the line is counted instead of queued, and the thread goes on while the logger is still shut.
  clock.advanceMs(tDeferredLines::kFullWaitMs);
  ASSERT_TRUE(eventually([&] { return written.load(); }, kPatience));
  routed.join();
  EXPECT_EQ(deferred.dropped(), 1u);
  logger.open();
  deferred.stop();
  std::vector<std::string> texts = logger.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "first");
  EXPECT_EQ(texts[1], "second");
  EXPECT_EQ(texts[2], "third");
  // The count comes last, after the lines that were queued before the loss, so the log shows where
  // the gap is.
  EXPECT_EQ(texts[3],
            "1 log lines of the SSO posts not written: the logger took them more slowly than they "
            "came for a second");
}

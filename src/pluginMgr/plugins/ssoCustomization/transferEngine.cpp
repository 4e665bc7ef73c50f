#include "transferEngine.h"

#include <algorithm>

#include "curlGlobal.h"
#include "platform/descriptorLimit.h"
#include "logText.h"
#include "pluginLog.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The post's lines name the operation they carry out.
constexpr const char* kPostFunction = "vorn::ssoCustomization::ssoCustomization::SSOcurlPost";
constexpr const char* kFormHeader = "Content-Type:application/x-www-form-urlencoded";
constexpr int kPostAttempts = 3;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kMaxRedirects = 5;
// With nothing in flight the thread sleeps until a submit or stop wakes it.
constexpr int kIdleWaitMs = 60000;
constexpr int kBusyWaitMs = 1000;
// URLs whose server is remembered, at least (and twice the connection cache).
constexpr size_t kServersKept = 4096;
// Handles set up before the first removal, at most.
constexpr size_t kWarmHandles = 64;
// How long HTTPS posts wait for the check of a bundle already loaded (its file
// replaced?) before they go on with what was loaded: a disk that hangs holds
// them no longer.
constexpr int64_t kTrustCheckWaitMs = 1000;

// scheme://host:port of the URL, the unit of the per-host cap.
std::string hostOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string host = url;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* name = nullptr;
    char* port = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &name, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    host =
        std::string(scheme ? scheme : "") + "://" + (name ? name : "") + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(name);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return host;
}

bool isHttps(const std::string& server) { return server.compare(0, 8, "https://") == 0; }

}  // namespace

struct tTransferEngine::transfer {
  formPost post;
  std::string server;
  transferSettings settings;
  std::shared_ptr<const loadedTrust> trust;  // held while the handle may use it
  std::shared_ptr<tCurlShare> share;         // let go of after the handle's cleanup
  CURL* easy = nullptr;
  int attempts = 0;
  int64_t attemptStartedMs = 0;
  ~transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

tTransferEngine::tTransferEngine(iLogger* logger, tSettingsSnapshot& settings, iClock& clock,
                                 engineLimits limits)
    : mLogger(logger),
      mSettings(settings),
      mClock(clock),
      mLimits(limits),
      mReady(limits.perHost),
      mCaStore(logger,
               [this] {
                 if (mMulti != nullptr) curl_multi_wakeup(mMulti);
               }),
      // Lines go out on the process's own time: a test that moves the
      // plug-in's clock still reads them as they come.
      mLines(systemClock()) {}

tTransferEngine::~tTransferEngine() {
  stop();
  mCaStore.stop();
  curl_slist_free_all(mHeaders);
}

bool tTransferEngine::start() {
  mMulti = curl_multi_init();
  mHeaders = curl_slist_append(nullptr, kFormHeader);
  if (mMulti == nullptr || mHeaders == nullptr || mShares.current()->handle() == nullptr) {
    return false;
  }
  sizeConnectionCache();
  mCurrent = mSettings.refresh();
  mCaCheck = mCaStore.check(mCurrent.caBundle);
  mCaCheckAskedMs = mClock.steadyMilliseconds();
  mThread = std::make_unique<tThread>(tThreadParam{"ssoPostEngine", this});
  mThread->start(threadMain);
  std::lock_guard<std::mutex> guard(mInboxLock);
  mStarted = true;
  return true;
}

bool tTransferEngine::submit(std::vector<formPost> posts) {
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    if (mStopping || !mStarted || mPending + posts.size() > mLimits.maxPending) return false;
    std::unordered_map<std::string, size_t> added;
    for (const formPost& post : posts) {
      if (mPendingByQueue[post.queue] + ++added[post.queue] > mLimits.perQueue) {
        for (const auto& queue : added) {
          auto found = mPendingByQueue.find(queue.first);
          if (found != mPendingByQueue.end() && found->second == 0) mPendingByQueue.erase(found);
        }
        return false;
      }
    }
    mPending += posts.size();
    for (const auto& queue : added) mPendingByQueue[queue.first] += queue.second;
    for (formPost& post : posts) mInbox.push_back(std::move(post));
  }
  curl_multi_wakeup(mMulti);
  return true;
}

std::vector<formPost> tTransferEngine::submitEach(std::vector<formPost> posts) {
  std::vector<formPost> refused;
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    for (formPost& post : posts) {
      if (mStopping || !mStarted || mPending >= mLimits.maxPending) {
        refused.push_back(std::move(post));
        continue;
      }
      size_t& ofQueue = mPendingByQueue[post.queue];
      if (ofQueue >= mLimits.perQueue) {
        refused.push_back(std::move(post));
        continue;
      }
      ++ofQueue;
      ++mPending;
      mInbox.push_back(std::move(post));
      queued = true;
    }
  }
  if (queued) curl_multi_wakeup(mMulti);
  return refused;
}

void tTransferEngine::dropQueue(const std::string& queue) {
  std::unique_lock<std::mutex> guard(mInboxLock);
  if (!mStarted || mStopping) return;  // the stop reports every post
  uint64_t number = ++mDropsAsked;
  mDrops.push_back(dropOrder{queue, mInbox.size(), number});
  curl_multi_wakeup(mMulti);
  mDropped.wait_for(guard, std::chrono::seconds(1),
                    [&] { return mDropsDone >= number || mStopping; });
  guard.unlock();
  mLines.flush(1000);  // the drop's line is written when the call returns
}

void tTransferEngine::expectQueues(size_t queues) {
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    if (queues <= mExpectedQueues) return;
    // The cache grows with the endpoints only past the posts in flight:
    // below that (or with its size set) the engine has nothing to redo.
    bool resize =
        mLimits.maxConnections == 0 && queues > std::max(mExpectedQueues, mLimits.inFlight);
    mExpectedQueues = queues;
    if (!resize) return;
  }
  if (mMulti != nullptr) curl_multi_wakeup(mMulti);
}

void tTransferEngine::sizeConnectionCache() {
  size_t queues = 0;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    queues = mExpectedQueues;
  }
  size_t wanted =
      mLimits.maxConnections != 0 ? mLimits.maxConnections : std::max(mLimits.inFlight, queues);
  if (wanted == mCacheSize) return;
  // Each cached connection holds a descriptor: a quarter of what the process
  // may open is left to the host, the logs and the upload.
  long long limit = openDescriptorLimit();
  size_t bound = limit > 0 ? static_cast<size_t>(limit - limit / 4) : wanted;
  size_t size = std::min(wanted, std::max(bound, mLimits.inFlight));
  if (size < wanted && mCacheSize != size) {
    SSO_ERROR(mLogger,
              "connection cache of the SSO posts kept at %d connections for %d endpoints: the "
              "process may open %lld descriptors",
              static_cast<int>(size), static_cast<int>(wanted), limit);
  }
  mCacheSize = size;
  curl_multi_setopt(mMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(size));
}

void tTransferEngine::stop() {
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    mStopping = true;
  }
  mDropped.notify_all();
  if (mThread) {
    curl_multi_wakeup(mMulti);
    mThread->join();
    mThread.reset();
  }
  // Every line the engine's thread wrote reaches the logger before stop returns.
  mLines.stop();
  // Its thread wakes the multi handle after each check: it ends first.
  mCaStore.stop();
  if (mMulti != nullptr) {
    curl_multi_cleanup(mMulti);
    mMulti = nullptr;
  }
}

unsigned __stdcall tTransferEngine::threadMain(void* thread) {
  static_cast<tTransferEngine*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tTransferEngine::run() {
  // A line for every post: written off this thread, so posts never wait on the log.
  mLines.route();
  bool linesHeld = false;
  while (true) {
    {
      std::lock_guard<std::mutex> guard(mInboxLock);
      if (mStopping) break;
    }
    takeArrivals();
    startReady();
    if (!mWarm && mRunning.empty() && mCaStore.checked(mCaCheck)) warmHandles();
    int stillRunning = 0;
    curl_multi_perform(mMulti, &stillRunning);
    size_t finishedBefore = mFinished;
    collectFinished();
    if (mFinished != finishedBefore) continue;  // freed queues and slots start at once
    // Lines wait while posts are in flight, and go out once none is.
    if (mRunning.empty() == linesHeld) {
      linesHeld = !linesHeld;
      mLines.busy(linesHeld);
    }
    int waitMs = mRunning.empty() ? kIdleWaitMs : kBusyWaitMs;
    // Posts held for a check go on once it is done (its thread wakes this
    // one) or its wait ran out.
    if (!mCaStore.checked(mCaCheck)) waitMs = std::min<int>(waitMs, kTrustCheckWaitMs);
    curl_multi_poll(mMulti, nullptr, 0, waitMs, nullptr);
  }
  abortEverything();
  mLines.busy(false);
  mLines.unroute();
}

void tTransferEngine::takeArrivals() {
  std::vector<formPost> arrived;
  std::vector<dropOrder> drops;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    arrived.swap(mInbox);
    drops.swap(mDrops);
  }
  sizeConnectionCache();
  if (!arrived.empty()) {
    // The settings are read afresh for every batch of new posts, and the CA
    // bundle's stamp checked (off this thread).
    mCurrent = mSettings.refresh();
    mCaCheck = mCaStore.check(mCurrent.caBundle);
    mCaCheckAskedMs = mClock.steadyMilliseconds();
  }
  if (drops.empty()) {
    for (formPost& post : arrived) arrive(std::move(post));
    return;
  }
  // A drop takes the posts of its queue that were submitted before it.
  size_t next = 0;
  for (const dropOrder& order : drops) {
    for (; next < order.before && next < arrived.size(); ++next) arrive(std::move(arrived[next]));
    drop(order.queue);
  }
  for (; next < arrived.size(); ++next) arrive(std::move(arrived[next]));
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    mDropsDone = drops.back().number;
  }
  mDropped.notify_all();
}

void tTransferEngine::arrive(formPost post) {
  std::string name = post.queue;
  postQueue& queue = mQueues[name];
  if (post.url != queue.url || queue.server.empty()) {
    queue.url = post.url;
    queue.server = serverOf(post.url);
  }
  queue.waiting.push_back(waitingPost{std::move(post), queue.server});
  if (queue.running == nullptr && queue.waiting.size() == 1) mReady.add(name, queue.server);
}

const std::string& tTransferEngine::serverOf(const std::string& url) {
  // A queue lives only while it has posts: the server of its URL is kept
  // here, so that a URL is parsed once, not at every removal.
  auto known = mServerOf.find(url);
  if (known != mServerOf.end()) return known->second;
  size_t most = std::max<size_t>(kServersKept, 2 * mCacheSize);
  if (mServerOf.size() >= most) mServerOf.clear();
  return mServerOf.emplace(url, hostOf(url)).first->second;
}

void tTransferEngine::drop(const std::string& name) {
  auto found = mQueues.find(name);
  if (found == mQueues.end()) return;
  postQueue& queue = found->second;
  std::unique_ptr<transfer> cut;
  if (queue.running != nullptr) {
    auto running = mRunning.find(queue.running);
    if (running != mRunning.end()) {
      curl_multi_remove_handle(mMulti, running->first);
      cut = std::move(running->second);
      mRunning.erase(running);
      mReady.finished(cut->server);
    }
  } else if (!queue.waiting.empty()) {
    mReady.remove(name, queue.waiting.front().server);
  }
  std::deque<waitingPost> waiting;
  waiting.swap(queue.waiting);
  mQueues.erase(found);
  size_t posts = waiting.size() + (cut ? 1 : 0);
  SSO_INFO(mLogger, "SSO posts of %s dropped, its endpoint removed: %d waiting, %d in flight",
           outsideText(name).c_str(), static_cast<int>(waiting.size()), cut ? 1 : 0);
  released(name, posts);
  if (cut) {
    postResult result;
    result.code = CURLE_ABORTED_BY_CALLBACK;
    result.aborted = true;
    result.dropped = true;
    result.attempts = cut->attempts;
    auto callback = std::move(cut->post.done);
    cut.reset();
    if (callback) callback(result);
  }
  for (waitingPost& one : waiting) {
    postResult result;
    result.started = false;
    result.dropped = true;
    if (one.post.done) one.post.done(result);
  }
}

void tTransferEngine::released(const std::string& queue, size_t posts) {
  std::lock_guard<std::mutex> guard(mInboxLock);
  mPending -= std::min(mPending, posts);
  auto found = mPendingByQueue.find(queue);
  if (found == mPendingByQueue.end()) return;
  found->second -= std::min(found->second, posts);
  if (found->second == 0) mPendingByQueue.erase(found);
}

bool tTransferEngine::trustChecked() {
  if (mCaStore.checked(mCaCheck)) return true;
  // A bundle already loaded is used once its check took too long.
  return mCaStore.loadedFor(mCurrent.caBundle) &&
         mClock.steadyMilliseconds() - mCaCheckAskedMs >= kTrustCheckWaitMs;
}

bool tTransferEngine::mayStart(const std::string& server) {
  // An HTTPS post waits for the check of the bundle with its batch: a bundle
  // replaced, removed or newly configured applies to it and to every post
  // after it.
  return !isHttps(server) || trustChecked();
}

void tTransferEngine::startReady() {
  if (trustChecked()) mReady.releaseHeld();
  auto gate = [this](const std::string& server) { return mayStart(server); };
  std::string name, server;
  while (mRunning.size() < mLimits.inFlight && mReady.next(name, server, gate)) {
    postQueue& queue = mQueues[name];
    auto running = std::make_unique<transfer>();
    running->post = std::move(queue.waiting.front().post);
    queue.waiting.pop_front();
    running->server = server;
    running->settings = mCurrent;
    if (!startAttempt(*running)) {
      postResult failed;
      failed.code = CURLE_FAILED_INIT;
      finish(std::move(running), failed);
      continue;
    }
    CURL* easy = running->easy;
    queue.running = easy;
    mRunning.emplace(easy, std::move(running));
  }
}

void tTransferEngine::trustNow(const std::string& caBundle,
                               std::shared_ptr<const loadedTrust>& trust,
                               std::shared_ptr<tCurlShare>& share) {
  trust.reset();
  if (mCaStore.loadedFor(caBundle)) {
    trust = mCaStore.trusted();
    // A store other than the last one's: its connections are not taken.
    share = mShares.shareFor(trust);
    return;
  }
  // Not checked yet: only a plain-http post starts (its TLS redirect fails).
  share = mShares.current();
}

CURL* tTransferEngine::takeHandle(const std::shared_ptr<const loadedTrust>& trust,
                                  const std::shared_ptr<tCurlShare>& share) {
  // A handle kept from an earlier post already holds the options every post
  // shares; one set up for another store or share is never taken again, and
  // goes (its share's connections with the last of them).
  mIdleHandles.erase(std::remove_if(mIdleHandles.begin(), mIdleHandles.end(),
                                    [&](const idleHandle& idle) {
                                      if (idle.trust == trust && idle.share == share) return false;
                                      curl_easy_cleanup(idle.easy);
                                      return true;
                                    }),
                     mIdleHandles.end());
  if (!mIdleHandles.empty()) {
    CURL* easy = mIdleHandles.back().easy;
    mIdleHandles.pop_back();
    return easy;
  }
  return newHandle(trust, *share);
}

void tTransferEngine::warmHandles() {
  // Once the first check of the CA bundle is done, the first removal finds
  // handles set up for as many endpoints as are configured (within bounds).
  mWarm = true;
  size_t endpoints = 0;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    endpoints = mExpectedQueues;
  }
  size_t wanted = std::min({endpoints, mLimits.inFlight, kWarmHandles});
  std::shared_ptr<const loadedTrust> trust;
  std::shared_ptr<tCurlShare> share;
  trustNow(mCurrent.caBundle, trust, share);
  while (mIdleHandles.size() < wanted) {
    CURL* easy = newHandle(trust, *share);
    if (easy == nullptr) return;
    mIdleHandles.push_back(idleHandle{easy, trust, share});
  }
}

CURL* tTransferEngine::newHandle(const std::shared_ptr<const loadedTrust>& trust,
                                 const tCurlShare& share) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // 301 and 302 re-send the form (303 turns into a GET, as HTTP says).
  curl_easy_setopt(easy, CURLOPT_POSTREDIR, CURL_REDIR_POST_301 | CURL_REDIR_POST_302);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  setCommonTransferOptions(easy);
  // The CA store loaded off this thread; an unusable bundle fails only the
  // TLS connections (a plain-http post, or its redirect, goes on).
  useTrust(easy, trust.get());
  curl_easy_setopt(easy, CURLOPT_SHARE, share.handle());
  // A stop never waits for a name lookup to end.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  return easy;
}

void tTransferEngine::keepHandle(transfer& done) {
  if (done.easy == nullptr) return;
  if (mIdleHandles.size() >= mLimits.inFlight) return;  // ~transfer releases it
  mIdleHandles.push_back(idleHandle{done.easy, done.trust, done.share});
  done.easy = nullptr;
}

bool tTransferEngine::startAttempt(transfer& running) {
  if (running.easy == nullptr) {
    trustNow(running.settings.caBundle, running.trust, running.share);
    CURL* easy = takeHandle(running.trust, running.share);
    if (easy == nullptr) return false;
    running.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, running.post.url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(running.post.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, running.post.body.c_str());
    // The time limit of one attempt; it runs from the moment the attempt
    // starts, as posts wait in our queues, never inside libcurl's.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, running.settings.postTimeoutSeconds);
    // A proxy set by the settings or Group Policy; none: the environment's, as libcurl reads it.
    curl_easy_setopt(easy, CURLOPT_PROXY,
                     running.settings.proxy.empty() ? nullptr : running.settings.proxy.c_str());
  }
  ++running.attempts;
  running.attemptStartedMs = mClock.steadyMilliseconds();
  return curl_multi_add_handle(mMulti, running.easy) == CURLM_OK;
}

void tTransferEngine::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    curl_multi_remove_handle(mMulti, easy);
    auto found = mRunning.find(easy);
    if (found == mRunning.end()) continue;
    transfer& running = *found->second;
    postResult result;
    result.code = code;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    result.attempts = running.attempts;
    result.latencyMs = mClock.steadyMilliseconds() - running.attemptStartedMs;
    // The next attempt follows at once, keeping its slot.
    if (!result.ok() && running.attempts < kPostAttempts && startAttempt(running)) continue;
    std::unique_ptr<transfer> done = std::move(found->second);
    mRunning.erase(found);
    keepHandle(*done);  // it ended whole: the next post takes it
    finish(std::move(done), result);
  }
}

void tTransferEngine::finish(std::unique_ptr<transfer> done, const postResult& result) {
  mReady.finished(done->server);
  auto queue = mQueues.find(done->post.queue);
  if (queue != mQueues.end()) {
    queue->second.running = nullptr;
    if (queue->second.waiting.empty()) {
      mQueues.erase(queue);
    } else {
      mReady.add(done->post.queue, queue->second.waiting.front().server);
    }
  }
  if (result.ok()) {
    SSO_INFO_FOR(mLogger, kPostFunction, "SSO post ok, ResponseCode=%d",
                 static_cast<int>(result.status));
  } else {
    SSO_ERROR(mLogger, "SSO post fail, ResponseCode=%d", static_cast<int>(result.status));
  }
  ++mFinished;
  auto callback = std::move(done->post.done);
  std::string name = std::move(done->post.queue);
  done.reset();
  released(name, 1);
  if (callback) callback(result);
}

void tTransferEngine::abortEverything() {
  std::vector<formPost> unstarted;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    unstarted.swap(mInbox);
    mDrops.clear();
  }
  mDropped.notify_all();
  std::vector<std::unique_ptr<transfer>> cut;
  for (auto& running : mRunning) {
    curl_multi_remove_handle(mMulti, running.first);
    cut.push_back(std::move(running.second));
  }
  mRunning.clear();
  for (auto& queue : mQueues) {
    for (waitingPost& one : queue.second.waiting) unstarted.push_back(std::move(one.post));
  }
  mQueues.clear();
  mReady.clear();
  for (idleHandle& idle : mIdleHandles) curl_easy_cleanup(idle.easy);
  mIdleHandles.clear();
  for (std::unique_ptr<transfer>& running : cut) {
    postResult result;
    result.code = CURLE_ABORTED_BY_CALLBACK;
    result.aborted = true;
    result.attempts = running->attempts;
    SSO_ERROR(mLogger, "SSO post fail, ResponseCode=%d", 0);
    auto callback = std::move(running->post.done);
    running.reset();
    if (callback) callback(result);
  }
  if (!unstarted.empty()) {
    SSO_ERROR(mLogger, "SSO post engine stopped with %d posts not started",
              static_cast<int>(unstarted.size()));
  }
  for (formPost& post : unstarted) {
    postResult result;
    result.started = false;
    if (post.done) post.done(result);
  }
  std::lock_guard<std::mutex> guard(mInboxLock);
  mPending = 0;
  mPendingByQueue.clear();
}

}  // namespace ssoCustomization
}  // namespace vorn

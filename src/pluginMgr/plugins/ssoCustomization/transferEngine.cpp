#include "transferEngine.h"

#include "curlGlobal.h"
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
// A CA bundle that an administrator replaces is read again within this time.
constexpr long kCaCacheSeconds = 300;
// With nothing in flight the thread sleeps until a submit or stop wakes it.
constexpr int kIdleWaitMs = 60000;
constexpr int kBusyWaitMs = 1000;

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

}  // namespace

struct tTransferEngine::transfer {
  formPost post;
  std::string host;
  transferSettings settings;
  CURL* easy = nullptr;
  int attempts = 0;
  int64_t attemptStartedMs = 0;
  ~transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

tTransferEngine::tTransferEngine(iLogger* logger, tSettingsSnapshot& settings, iClock& clock,
                                 engineLimits limits)
    : mLogger(logger), mSettings(settings), mClock(clock), mLimits(limits) {}

tTransferEngine::~tTransferEngine() {
  stop();
  if (mShare != nullptr) curl_share_cleanup(mShare);
  curl_slist_free_all(mHeaders);
}

bool tTransferEngine::start() {
  mMulti = curl_multi_init();
  mShare = curl_share_init();
  mHeaders = curl_slist_append(nullptr, kFormHeader);
  if (mMulti == nullptr || mShare == nullptr || mHeaders == nullptr) return false;
  curl_share_setopt(mShare, CURLSHOPT_LOCKFUNC, &tTransferEngine::lockShare);
  curl_share_setopt(mShare, CURLSHOPT_UNLOCKFUNC, &tTransferEngine::unlockShare);
  curl_share_setopt(mShare, CURLSHOPT_USERDATA, this);
  curl_share_setopt(mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_multi_setopt(mMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(mLimits.inFlight));
  mCurrent = mSettings.refresh();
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
    mPending += posts.size();
    for (formPost& post : posts) mInbox.push_back(std::move(post));
  }
  curl_multi_wakeup(mMulti);
  return true;
}

void tTransferEngine::stop() {
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    mStopping = true;
  }
  if (mThread) {
    curl_multi_wakeup(mMulti);
    mThread->join();
    mThread.reset();
  }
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
  while (true) {
    {
      std::lock_guard<std::mutex> guard(mInboxLock);
      if (mStopping) break;
    }
    takeArrivals();
    startReady();
    int stillRunning = 0;
    curl_multi_perform(mMulti, &stillRunning);
    size_t finishedBefore = mFinished;
    collectFinished();
    if (mFinished != finishedBefore) continue;  // freed queues and slots start at once
    curl_multi_poll(mMulti, nullptr, 0, mRunning.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
  }
  abortEverything();
}

void tTransferEngine::takeArrivals() {
  std::vector<formPost> arrived;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    arrived.swap(mInbox);
  }
  if (arrived.empty()) return;
  // The settings are read afresh for every batch of new posts.
  mCurrent = mSettings.refresh();
  for (formPost& post : arrived) {
    std::string name = post.queue;
    postQueue& queue = mQueues[name];
    queue.waiting.push_back(std::move(post));
    if (!queue.busy && queue.waiting.size() == 1) mReady.push_back(name);
  }
}

void tTransferEngine::startReady() {
  for (auto next = mReady.begin(); next != mReady.end() && mRunning.size() < mLimits.inFlight;) {
    postQueue& queue = mQueues[*next];
    std::string host = hostOf(queue.waiting.front().url);
    size_t& toHost = mPerHost[host];
    if (toHost >= mLimits.perHost) {
      ++next;  // stays ready, in its place
      continue;
    }
    auto running = std::make_unique<transfer>();
    running->post = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.busy = true;
    running->host = host;
    running->settings = mCurrent;
    ++toHost;
    next = mReady.erase(next);
    if (!startAttempt(*running)) {
      postResult failed;
      failed.code = CURLE_FAILED_INIT;
      finish(std::move(running), failed);
      continue;
    }
    CURL* easy = running->easy;
    mRunning.emplace(easy, std::move(running));
  }
}

bool tTransferEngine::startAttempt(transfer& running) {
  if (running.easy == nullptr) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    running.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, running.post.url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(running.post.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, running.post.body.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // 301 and 302 re-send the form (303 turns into a GET, as HTTP says).
    curl_easy_setopt(easy, CURLOPT_POSTREDIR, CURL_REDIR_POST_301 | CURL_REDIR_POST_302);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The time limit of one attempt; it runs from the moment the attempt
    // starts, as posts wait in our queues, never inside libcurl's.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, running.settings.postTimeoutSeconds);
    setCommonTransferOptions(easy, running.settings.caBundle);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
    curl_easy_setopt(easy, CURLOPT_SHARE, mShare);
    // A stop never waits for a name lookup to end.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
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
    finish(std::move(done), result);
  }
}

void tTransferEngine::finish(std::unique_ptr<transfer> done, const postResult& result) {
  auto host = mPerHost.find(done->host);
  if (host != mPerHost.end() && --host->second == 0) mPerHost.erase(host);
  auto queue = mQueues.find(done->post.queue);
  if (queue != mQueues.end()) {
    queue->second.busy = false;
    if (queue->second.waiting.empty()) {
      mQueues.erase(queue);
    } else {
      mReady.push_back(done->post.queue);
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
  done.reset();
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    --mPending;
  }
  if (callback) callback(result);
}

void tTransferEngine::abortEverything() {
  std::vector<formPost> unstarted;
  {
    std::lock_guard<std::mutex> guard(mInboxLock);
    unstarted.swap(mInbox);
  }
  std::vector<std::unique_ptr<transfer>> cut;
  for (auto& running : mRunning) {
    curl_multi_remove_handle(mMulti, running.first);
    cut.push_back(std::move(running.second));
  }
  mRunning.clear();
  for (auto& queue : mQueues) {
    for (formPost& post : queue.second.waiting) unstarted.push_back(std::move(post));
  }
  mQueues.clear();
  mReady.clear();
  mPerHost.clear();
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
  for (formPost& post : unstarted) {
    postResult result;
    result.started = false;
    if (post.done) post.done(result);
  }
  std::lock_guard<std::mutex> guard(mInboxLock);
  mPending = 0;
}

void tTransferEngine::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<tTransferEngine*>(self)->mShareLocks[data].lock();
}

void tTransferEngine::unlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<tTransferEngine*>(self)->mShareLocks[data].unlock();
}

}  // namespace ssoCustomization
}  // namespace vorn

#include "logoutDispatcher.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "transferEngine.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The logouts' lines are those of the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";

// The form body; the key number is percent-encoded so that it cannot add or
// change form fields (letters, digits and -._~ stay as they are).
std::string logoutForm(const std::string& devNumber) {
  // A key number "A&1" becomes "A%261", so the & cannot start a new field. If curl cannot allocate
  // the result, the form goes out with an empty keyNumber.
  char* escaped = curl_easy_escape(nullptr, devNumber.data(), static_cast<int>(devNumber.size()));
  std::string form = "keyNumber=";
  form += escaped != nullptr ? escaped : "";
  form += "&actionType=logout";
  curl_free(escaped);
  return form;
}

// "; a: 3, b: 1" of the reasons that counted any.
std::string reasonsText(std::initializer_list<std::pair<const char*, uint64_t>> reasons) {
  std::string text;
  for (const auto& reason : reasons) {
    if (reason.second == 0) continue;
    text += text.empty() ? "; " : ", ";
    text += reason.first;
    text += ": " + std::to_string(reason.second);
  }
  return text;
}

unsigned long long wide(uint64_t count) { return static_cast<unsigned long long>(count); }

}  // namespace

formPost logoutPost(const std::string& appName, const postUrlInfo& endpoint,
                    const std::string& devNumber, std::function<void(const postResult&)> done) {
  return formPost{appName, endpoint.url, logoutForm(devNumber), std::move(done)};
}

tLogoutDispatcher::tLogoutDispatcher(iLogger* logger, tTransferEngine& engine,
                                     tSettingsSnapshot& settings, tLogoutRetry& retry,
                                     tDeliveryFigures& figures, iClock& clock)
    : mLogger(logger),
      mEngine(engine),
      mSettings(settings),
      mRetry(retry),
      mFigures(figures),
      mLossLines(clock, kLossLinesPerSecond) {}

tLogoutDispatcher::~tLogoutDispatcher() { endCounting(); }

void tLogoutDispatcher::start() {
  mCounting = std::make_unique<tThread>(tThreadParam{"ssoLossLines", this});
  mCounting->start(countingMain);
}

unsigned __stdcall tLogoutDispatcher::countingMain(void* thread) {
  auto* self = static_cast<tLogoutDispatcher*>(static_cast<tThread*>(thread)->param());
  // Its lines follow the loss lines of the engine's thread they count.
  self->mEngine.lines().route();
  tLineBudget::counts heldBack{};
  while (self->mLossLines.waitForHeldBack(heldBack)) self->writeHeldBack(heldBack);
  self->mEngine.lines().unroute();
  return 0;
}

void tLogoutDispatcher::endCounting() {
  mLossLines.stop();
  if (mCounting) {
    mCounting->join();
    mCounting.reset();
  }
}

bool tLogoutDispatcher::submit(std::vector<logoutJob> jobs) {
  if (jobs.empty()) return true;
  uint64_t removal = mFigures.removalStarted(jobs.front().devNumber, jobs.size());
  std::map<std::string, const logoutJob*> byQueue;
  std::vector<formPost> posts;
  posts.reserve(jobs.size());
  for (const logoutJob& job : jobs) {
    byQueue[job.appName] = &job;
    posts.push_back(logoutPost(
        job.appName, job.endpoint, job.devNumber,
        [this, job, removal](const postResult& result) { finished(job, removal, result); }));
  }
  std::vector<formPost> refused = mEngine.submitEach(std::move(posts));
  for (const formPost& post : refused) {
    auto found = byQueue.find(post.queue);
    if (found == byQueue.end()) continue;
    mFigures.refused(post.queue, removal);
    keepOrLose(*found->second, removal, "refused: its endpoint's pending logouts are at the cap",
               false);
  }
  return refused.empty();
}

void tLogoutDispatcher::stopped() {
  endCounting();
  writeHeldBack(mLossLines.takeHeldBack());
  stopTally tally;
  {
    std::lock_guard<std::mutex> guard(mTallyLock);
    std::swap(tally, mAtStop);
  }
  // The retry list has stopped: what its file holds now is what a restart
  // finds, and the others are lost (the list's own line names them too).
  uint64_t inFile = 0;
  for (const keptAtStop& kept : tally.kept) {
    if (mRetry.inFile(kept.entry)) {
      ++inFile;
    } else {
      mFigures.dropped(kept.appName, kept.removal);
    }
  }
  uint64_t notInFile = tally.kept.size() - inFile;
  uint64_t lost = tally.retriesOff + tally.listFull + tally.notTaken + notInFile;
  if (tally.kept.empty() && lost == 0) return;
  SSO_INFO(mLogger,
           "logouts kept for retry at the stop, in the retry file: %llu (of the posts the stop "
           "cut off or found not started)",
           wide(inFile));
  SSO_ERROR(mLogger,
            "logouts lost at the stop: %llu (of the posts the stop cut off or found not "
            "started)%s",
            wide(lost),
            reasonsText({{"retries off", tally.retriesOff},
                         {"the retry list full", tally.listFull},
                         {"the retry list closed", tally.notTaken},
                         {"the retry file could not take them", notInFile}})
                .c_str());
}

bool tLogoutDispatcher::allowLine(lossKind kind) {
  tLineBudget::counts heldBack{};
  if (!mLossLines.allow(kind, heldBack)) return false;
  writeHeldBack(heldBack);
  return true;
}

void tLogoutDispatcher::writeHeldBack(const tLineBudget::counts& heldBack) {
  if (heldBack[kKeptAfterRefusal] > 0) {
    SSO_ERROR(mLogger,
              "logouts kept for retry after a refusal, not named in lines of their own (at most "
              "%d such lines a second): %llu",
              kLossLinesPerSecond, wide(heldBack[kKeptAfterRefusal]));
  }
  if (heldBack[kLost] > 0) {
    SSO_ERROR(mLogger,
              "logouts lost, not named in lines of their own (at most %d such lines a second): "
              "%llu",
              kLossLinesPerSecond, wide(heldBack[kLost]));
  }
}

void tLogoutDispatcher::finished(const logoutJob& job, uint64_t removal, const postResult& result) {
  if (result.dropped) return;  // its endpoint was removed: nothing more goes there
  mFigures.record(job.appName, result);
  if (!result.started) {
    keepOrLose(job, removal, "not started before the engine stopped", true);
    return;
  }
  // The designed lines say how a post went but not whose it was: posts of
  // several endpoints run at once, so one more line names the application,
  // the key and the endpoint.
  if (result.ok()) {
    SSO_INFO_FOR(mLogger, kMonitorFunction,
                 "SSOcurlPost OK, curl errCode = %d, sso ResponseCode = %ld.", result.code,
                 result.status);
    SSO_INFO_FOR(mLogger, kMonitorFunction, "logout posted, dev[%s], appName = %s, url = %s",
                 outsideText(job.devNumber).c_str(), outsideText(job.appName).c_str(),
                 loggedUrl(job.endpoint.url).c_str());
    return;
  }
  SSO_ERROR(mLogger, "SSOcurlPost failed, curl errCode = %d, sso ResponseCode = %ld.", result.code,
            result.status);
  SSO_ERROR(mLogger,
            "logout failed, dev[%s], appName = %s, url = %s, curl errCode = %d, ResponseCode = %ld",
            outsideText(job.devNumber).c_str(), outsideText(job.appName).c_str(),
            loggedUrl(job.endpoint.url).c_str(), result.code, result.status);
  if (result.code != 0) {
    SSO_ERROR(mLogger, "curl errCode = %d, errmsg = [%s]", result.code,
              curl_easy_strerror(static_cast<CURLcode>(result.code)));
  }
  // Cut off by the stop (a dropped queue's posts returned above).
  bool atStop = result.aborted;
  if (atStop || mSettings.get().logoutRetryMinutes > 0) {
    keepOrLose(job, removal, nullptr, atStop);
  } else {
    mFigures.dropped(job.appName, removal);  // no retries: "logout failed" is its line
  }
}

void tLogoutDispatcher::keepOrLose(const logoutJob& job, uint64_t removal, const char* why,
                                   bool atStop) {
  long minutes = mSettings.get().logoutRetryMinutes;
  // A full list is told here, through the budget, rather than by the list
  // itself at every refusal.
  bool full = minutes > 0 && mRetry.size() >= kMaxRetryEntries;
  uint64_t entry = 0;
  if (minutes > 0 && !full && mRetry.add(job.appName, job.devNumber, minutes, &entry)) {
    if (atStop) {
      std::lock_guard<std::mutex> guard(mTallyLock);
      mAtStop.kept.push_back(keptAtStop{entry, job.appName, removal});
      return;
    }
    if (why == nullptr || !allowLine(kKeptAfterRefusal)) return;
    SSO_ERROR(mLogger, "logout of dev[%s] %s, appName = %s: kept for retry",
              outsideText(job.devNumber).c_str(), why, outsideText(job.appName).c_str());
    return;
  }
  mFigures.dropped(job.appName, removal);
  if (atStop) {
    std::lock_guard<std::mutex> guard(mTallyLock);
    ++(minutes <= 0 ? mAtStop.retriesOff : full ? mAtStop.listFull : mAtStop.notTaken);
    return;
  }
  // Refused by the list itself (closed): its own line names the logout.
  if (minutes > 0 && !full) return;
  if (!allowLine(kLost)) return;
  if (full) {
    SSO_ERROR(mLogger,
              "logout retry list full (%d entries), dev[%s] not kept, appName = %s, url = %s: %s",
              static_cast<int>(kMaxRetryEntries), outsideText(job.devNumber).c_str(),
              outsideText(job.appName).c_str(), loggedUrl(job.endpoint.url).c_str(),
              why != nullptr ? why : "its post failed");
    return;
  }
  SSO_ERROR(mLogger, "logout not posted, dev[%s], appName = %s, url = %s%s%s%s",
            outsideText(job.devNumber).c_str(), outsideText(job.appName).c_str(),
            loggedUrl(job.endpoint.url).c_str(), why != nullptr ? ": " : "",
            why != nullptr ? why : "", "; retries are off");
}

}  // namespace ssoCustomization
}  // namespace vorn

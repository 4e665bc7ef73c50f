/*
 * Builds the form posts of a key removal, hands them to the transfer engine in one call and
 * follows each to its end. A post the engine refuses is dealt with inside submit; the others come
 * back through finished, which records the result and writes its lines. Both paths end in
 * keepOrLose when a logout did not get through, and there the current retry setting decides
 * between the retry list and a loss line. Loss lines share one budget per second, whose remainder
 * stopped writes out.
 */
#include "logoutDispatcher.h"

#include <map>
#include <memory>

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

// Appended to a loss line after others were held back.
std::string suppressedNote(uint64_t suppressed) {
  if (suppressed == 0) return std::string();
  return "; " + std::to_string(suppressed) + " such lines not written since the last";
}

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

bool tLogoutDispatcher::submit(std::vector<logoutJob> jobs) {
  if (jobs.empty()) return true;
  // The whole batch is counted as one removal under the first job's key, so the jobs of one call
  // belong to the same key.
  uint64_t removal = mFigures.removalStarted(jobs.front().devNumber, jobs.size());
  // Leads from a refused post back to its job by the queue name, which is the application's name.
  // The pointers stay valid because jobs is not changed before submit returns.
  std::map<std::string, const logoutJob*> byQueue;
  std::vector<formPost> posts;
  posts.reserve(jobs.size());
  for (const logoutJob& job : jobs) {
    byQueue[job.appName] = &job;
    // The callback holds its own copy of the job, since jobs is gone once submit returns and the
    // result may come later. It also holds this, so the dispatcher must outlive the posts it has
    // handed over.
    posts.push_back(logoutPost(
        job.appName, job.endpoint, job.devNumber,
        [this, job, removal](const postResult& result) { finished(job, removal, result); }));
  }
  std::vector<formPost> refused = mEngine.submitEach(std::move(posts));
  for (const formPost& post : refused) {
    auto found = byQueue.find(post.queue);
    if (found == byQueue.end()) continue;
    mFigures.refused(post.queue, removal);
    keepOrLose(*found->second, removal, "refused: its endpoint's pending logouts are at the cap");
  }
  return refused.empty();
}

void tLogoutDispatcher::stopped() {
  // The held back count is otherwise written with the next loss line, and after the stop there may
  // be none.
  uint64_t suppressed = mLossLines.takeSuppressed();
  if (suppressed > 0) {
    SSO_ERROR(mLogger, "%llu more logouts lost or kept for retry than the lines above say",
              static_cast<unsigned long long>(suppressed));
  }
}

void tLogoutDispatcher::finished(const logoutJob& job, uint64_t removal, const postResult& result) {
  if (result.dropped) return;  // its endpoint was removed: nothing more goes there
  mFigures.record(job.appName, result);
  if (!result.started) {
    keepOrLose(job, removal, "not started before the engine stopped");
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
  // The failure has its lines already, so a null why lets keepOrLose keep the logout without
  // another one. With retries off nothing more is done.
  if (mSettings.get().logoutRetryMinutes > 0) keepOrLose(job, removal, nullptr);
}

void tLogoutDispatcher::keepOrLose(const logoutJob& job, uint64_t removal, const char* why) {
  long minutes = mSettings.get().logoutRetryMinutes;
  // add writes a line of its own for each logout it turns away, outside the loss budget; asking
  // for the size first spares that line during a flood. The two calls lock separately, so the list
  // can still fill up in between, and then add's false is what counts.
  bool full = minutes > 0 && mRetry.size() >= kMaxRetryEntries;
  if (minutes > 0 && !full && mRetry.add(job.appName, job.devNumber, minutes)) {
    if (why == nullptr) return;
    uint64_t suppressed = 0;
    if (!mLossLines.allow(suppressed)) return;
    SSO_ERROR(mLogger, "logout of dev[%s] %s, appName = %s: kept for retry%s",
              outsideText(job.devNumber).c_str(), why, outsideText(job.appName).c_str(),
              suppressedNote(suppressed).c_str());
    return;
  }
  // Counts as dropped when retries are on and the list did not take the logout, whether it was
  // full or already closed. With retries off the loss is written but not counted here.
  if (minutes > 0) mFigures.dropped(job.appName, removal);
  uint64_t suppressed = 0;
  if (!mLossLines.allow(suppressed)) return;
  SSO_ERROR(mLogger, "logout not posted, dev[%s], appName = %s, url = %s%s%s%s%s",
            outsideText(job.devNumber).c_str(), outsideText(job.appName).c_str(),
            loggedUrl(job.endpoint.url).c_str(), why != nullptr ? ": " : "",
            why != nullptr ? why : "",
            minutes > 0 ? (full ? "; retry list full: dropped" : "; not kept for retry") : "",
            suppressedNote(suppressed).c_str());
}

}  // namespace ssoCustomization
}  // namespace vorn

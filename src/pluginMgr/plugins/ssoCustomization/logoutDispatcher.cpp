#include "logoutDispatcher.h"

#include <memory>

#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The logouts' lines are those of the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";

// The form body; the key number is percent-encoded so that it cannot add or
// change form fields (letters, digits and -._~ stay as they are).
std::string logoutForm(const std::string& devNumber) {
  char* escaped = curl_easy_escape(nullptr, devNumber.data(), static_cast<int>(devNumber.size()));
  std::string form = "keyNumber=";
  form += escaped != nullptr ? escaped : "";
  form += "&actionType=logout";
  curl_free(escaped);
  return form;
}

}  // namespace

formPost logoutPost(const std::string& appName, const postUrlInfo& endpoint,
                    const std::string& devNumber, std::function<void(const postResult&)> done) {
  return formPost{appName, endpoint.url, logoutForm(devNumber), std::move(done)};
}

tLogoutDispatcher::tLogoutDispatcher(iLogger* logger, tTransferEngine& engine,
                                     tSettingsSnapshot& settings, tLogoutRetry& retry,
                                     tDeliveryFigures& figures)
    : mLogger(logger), mEngine(engine), mSettings(settings), mRetry(retry), mFigures(figures) {}

bool tLogoutDispatcher::submit(std::vector<logoutJob> jobs) {
  if (jobs.empty()) return true;
  const std::string devNumber = jobs.front().devNumber;
  if (mPendingRemovals.fetch_add(1) >= kMaxPendingRemovals) {
    --mPendingRemovals;
    SSO_ERROR(mLogger, "logout of dev[%s] refused: %d removals are pending",
              outsideText(devNumber).c_str(), static_cast<int>(kMaxPendingRemovals));
    for (const logoutJob& job : jobs) notPosted(job);
    return false;
  }
  auto left = std::make_shared<std::atomic<size_t>>(jobs.size());
  std::vector<formPost> posts;
  posts.reserve(jobs.size());
  for (const logoutJob& job : jobs) {
    posts.push_back(logoutPost(job.appName, job.endpoint, job.devNumber,
                               [this, job, left](const postResult& result) {
                                 finished(job, result);
                                 if (--*left == 0) --mPendingRemovals;
                               }));
  }
  if (mEngine.submit(std::move(posts))) return true;
  --mPendingRemovals;
  SSO_ERROR(mLogger, "logout of dev[%s] refused: the posts of earlier removals fill the queue",
            outsideText(devNumber).c_str());
  for (const logoutJob& job : jobs) notPosted(job);
  return false;
}

void tLogoutDispatcher::finished(const logoutJob& job, const postResult& result) {
  mFigures.record(job.appName, result);
  if (!result.started) {
    notPosted(job);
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
  long minutes = mSettings.get().logoutRetryMinutes;
  if (minutes > 0) mRetry.add(job.appName, job.devNumber, minutes);
}

void tLogoutDispatcher::notPosted(const logoutJob& job) {
  long minutes = mSettings.get().logoutRetryMinutes;
  if (minutes > 0 && mRetry.add(job.appName, job.devNumber, minutes)) return;
  SSO_ERROR(mLogger, "logout not posted, dev[%s], appName = %s, url = %s",
            outsideText(job.devNumber).c_str(), outsideText(job.appName).c_str(),
            loggedUrl(job.endpoint.url).c_str());
}

}  // namespace ssoCustomization
}  // namespace vorn

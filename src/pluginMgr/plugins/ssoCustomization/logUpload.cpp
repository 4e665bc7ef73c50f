// uploadLogFile, the upload queue and the upload thread.
#include <cstdio>
#include <filesystem>

#include "fileSystem.h"
#include "httpUrlCheck.h"
#include "jsonBodies.h"
#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "requestDispatch.h"
#include "ssoCustomization.h"
#include "logFileList.h"
#include "pauseWaiter.h"
#include "workerParts.h"
#include "tLockGuard.h"
#include "timeUtil.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr unsigned kIdlePollMs = 500;
constexpr unsigned kRetryPauseMs = 1000;
constexpr int kUploadAttempts = 3;
constexpr int32_t kMaxDays = 3650;
// Orders waiting beyond this are refused with this code ("Out of maximum of container").
constexpr size_t kMaxPendingOrders = 32;

std::string logDirectory() { return getAppDataDir() + "log" + kPathSeparator; }

// why (for a failure) goes into the body's "reason", so that the client that
// waits for the outcome can say it.
void sendUploadStatus(uploadParts& parts, tMsgResponse& status, const std::string& terminalID,
                      int32_t upLoadStatus, const std::string& why = std::string()) {
  status.respid = 1;
  status.msgType = kMsgUploadStatus;
  status.version = 0;
  status.errCode = 0;
  status.extend = 0;
  status.jsonBody->assign(packUploadStatus(terminalID, upLoadStatus, why).c_str());
  parts.context->getHost()->getNotifyService()->sendNotify(&status);
}

}  // namespace

// "skf.log", then today's and earlier dated logs, one calendar day back at a
// time in local time (so a daylight-saving change neither skips nor repeats a day).
std::vector<std::string> dailyLogFiles(const std::string& directory, int32_t days, int64_t now) {
  std::vector<std::string> files{directory + "skf.log"};
  struct tm today = localCalendar(now);
  for (int32_t i = 0; i < days; ++i) {
    struct tm day = {};
    day.tm_year = today.tm_year;
    day.tm_mon = today.tm_mon;
    day.tm_mday = today.tm_mday - i;
    day.tm_hour = 12;  // midday: never in a skipped or repeated hour
    day.tm_isdst = -1;
    mktime(&day);  // normalises the date
    char prefix[32] = {0};
    snprintf(prefix, sizeof prefix, "%d%02d%02d_", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    files.push_back(directory + prefix + "TAVI.log");
  }
  return files;
}

bool ssoCustomization::uploadLogFile(tSessionTicket* /*pSession*/, tMsgRequest* request,
                                     tMsgResponse* response) {
  SSO_INFO(mLogger, "do uploadLogFile...");
  std::string directory = logDirectory();
  std::string url;
  int32_t days = 0;
  std::string terminalID;
  int32_t code = kCodeSuccessful;
  bool decoded = parseuploadLogFile(request->jsonBody->toString(), url, days, terminalID);
  std::string refusal;
  // days is bounded: a negative or huge count would ask for billions of paths.
  if (!decoded || url.empty() || days < 1 || days > kMaxDays || terminalID.empty()) {
    code = kCodeBodyInvalid;
    SSO_ERROR(mLogger, "parseuploadLogFile failed, url=%s, days=%d, terminalID=%s",
              loggedUrl(url).c_str(), days, outsideText(terminalID).c_str());
  } else if (!(refusal = urlRefusal(url)).empty()) {
    // Archives are sent by HTTP(S) PUT only: another scheme would be accepted
    // here and then fail at every attempt.
    code = kCodeBodyInvalid;
    SSO_ERROR(mLogger, "uploadLogFile refused: %s, url=%s, terminalID=%s",
              outsideText(refusal).c_str(), loggedUrl(url).c_str(),
              outsideText(terminalID).c_str());
  } else {
    SSO_INFO(mLogger, "parseuploadLogFile ok, url=%s, days=%d, terminalID=%s",
             loggedUrl(url).c_str(), days, outsideText(terminalID).c_str());
    auto* order =
        new uploadFileParams{url, terminalID, dailyLogFiles(directory, days, currentTime64())};
    if (!pushUploadParams(order)) {
      delete order;
      code = kCodeOutOfMaximum;
      SSO_ERROR(mLogger, "upload order refused, %d orders are pending, terminalID=%s",
                static_cast<int>(kMaxPendingOrders), outsideText(terminalID).c_str());
    }
  }
  return completeResponse(request, response, code);
}

bool ssoCustomization::pushUploadParams(uploadFileParams* item) {
  {
    tLockGuard guard(&queueLock, true);
    if (mUploadQueue.size() >= kMaxPendingOrders) return false;
    mUploadQueue.push_back(item);
  }
  mWaiter.uploadQueued();
  return true;
}

void ssoCustomization::removeLeftoverArchives() {
  std::error_code error;
  std::filesystem::directory_iterator entries(logDirectory(), error);
  if (error) return;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.rfind("TAVILOGFILE_", 0) == 0 && name.size() > 16 &&
        name.compare(name.size() - 4, 4, ".zip") == 0) {
      std::string path = entry.path().string();
      if (remove(path.c_str()) == 0)
        SSO_INFO(mLogger, "leftover archive removed, %s", path.c_str());
    }
  }
}

bool ssoCustomization::popUploadParams(uploadFileParams& out) {
  tLockGuard guard(&queueLock, true);
  if (mUploadQueue.empty()) return false;
  uploadFileParams* oldest = mUploadQueue.front();
  mUploadQueue.pop_front();
  out = *oldest;
  delete oldest;
  return true;
}

unsigned __stdcall upLoadLogFileFunc(void* thread) {
  uploadParts& parts = *static_cast<uploadParts*>(static_cast<tThread*>(thread)->param());
  SSO_INFO(parts.logger, "enter upLoadLogFileFunc thread.");
  uploadFileParams order;
  std::string zipFilePath;
  tMsgResponse status;

  while (*parts.running) {
    if (!parts.pop(order)) {
      parts.waiter->waitForUploadOrder(kIdlePollMs);
      continue;
    }
    if (!parts.zip(order.fileList, zipFilePath)) {
      SSO_ERROR(parts.logger, "zipLogFile failed");
      // The administrator still learns that this order came to nothing.
      sendUploadStatus(parts, status, order.terminalID, 0,
                       *parts.running ? "the archive could not be made (the plug-in's log says why)"
                                      : "the plug-in was released while the archive was made");
      continue;
    }
    bool uploaded = false;
    *parts.lastFailure = "the plug-in was released before the upload";
    for (int attempt = 0; attempt < kUploadAttempts && !uploaded && *parts.running; ++attempt) {
      if (parts.upload(order.url, zipFilePath)) {
        SSO_ERROR(parts.logger, "aynsUpLoadLogFile success, url=%s,zipFilePath=%s",
                  loggedUrl(order.url).c_str(), zipFilePath.c_str());
        uploaded = true;
      } else {
        // Ends early when the plug-in is released.
        parts.waiter->pause(kRetryPauseMs);
      }
    }
    remove(zipFilePath.c_str());
    std::string why;
    if (!uploaded) {
      why = *parts.running
                ? std::to_string(kUploadAttempts) +
                      " attempts failed, the last: " + *parts.lastFailure
                : "the plug-in was released during the upload (" + *parts.lastFailure + ")";
    }
    sendUploadStatus(parts, status, order.terminalID, uploaded ? 1 : 0, why);
  }
  return 0;
}

}  // namespace ssoCustomization
}  // namespace vorn

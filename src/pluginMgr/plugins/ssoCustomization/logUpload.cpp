// uploadLogFile, the upload queue and the upload thread.
#include <cstdio>

#include "fileSystem.h"
#include "jsonBodies.h"
#include "pluginLog.h"
#include "requestDispatch.h"
#include "ssoCustomization.h"
#include "tLockGuard.h"
#include "timeUtil.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr unsigned kIdlePollMs = 500;
constexpr unsigned kRetryPauseMs = 1000;
constexpr int kUploadAttempts = 3;
constexpr int32_t kMaxDays = 3650;
constexpr int64_t kSecondsPerDay = 86400;

std::string logDirectory() { return getAppDataDir() + "log" + kPathSeparator; }

// "skf.log", then today's and earlier dated logs, stepping back 86400 s at a time.
std::vector<std::string> dailyLogFiles(const std::string& directory, int32_t days) {
  std::vector<std::string> files{directory + "skf.log"};
  int64_t now = currentTime64();
  for (int32_t i = 0; i < days; ++i) {
    struct tm day = localCalendar(now - i * kSecondsPerDay);
    char prefix[32] = {0};
    snprintf(prefix, sizeof prefix, "%d%02d%02d_", day.tm_year + 1900, day.tm_mon + 1,
             day.tm_mday);
    files.push_back(directory + prefix + "TAVI.log");
  }
  return files;
}

void sendUploadStatus(ssoCustomization* plugin, tMsgResponse& status, const std::string& terminalID,
                      int32_t upLoadStatus) {
  status.respid = 1;
  status.msgType = kMsgUploadStatus;
  status.version = 0;
  status.errCode = 0;
  status.extend = 0;
  status.jsonBody->assign(packUploadStatus(terminalID, upLoadStatus).c_str());
  plugin->mContext->getHost()->getNotifyService()->sendNotify(&status);
}

}  // namespace

bool ssoCustomization::uploadLogFile(tSessionTicket* /*pSession*/, tMsgRequest* request,
                                     tMsgResponse* response) {
  SSO_INFO(mLogger, "do uploadLogFile...");
  std::string directory = logDirectory();
  std::string url;
  int32_t days = 0;
  std::string terminalID;
  int32_t code = kCodeSuccessful;
  bool decoded = parseuploadLogFile(request->jsonBody->toString(), url, days, terminalID);
  // days is bounded: a negative or huge count would ask for billions of paths.
  if (!decoded || url.empty() || days < 1 || days > kMaxDays || terminalID.empty()) {
    code = kCodeBodyInvalid;
    SSO_ERROR(mLogger, "parseuploadLogFile failed, url=%s, days=%d, terminalID=%s", url.c_str(),
              days, terminalID.c_str());
  } else {
    SSO_INFO(mLogger, "parseuploadLogFile ok, url=%s, days=%d, terminalID=%s", url.c_str(), days,
             terminalID.c_str());
    pushUploadParams(new uploadFileParams{url, terminalID, dailyLogFiles(directory, days)});
  }
  return completeResponse(request, response, code);
}

bool ssoCustomization::pushUploadParams(uploadFileParams* item) {
  tLockGuard guard(&queueLock, true);
  mUploadQueue.push_back(item);
  return true;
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
  auto* plugin = static_cast<ssoCustomization*>(static_cast<tThread*>(thread)->param());
  SSO_INFO(plugin->mLogger, "enter upLoadLogFileFunc thread.");
  uploadFileParams order;
  std::string zipFilePath;
  tMsgResponse status;

  while (plugin->mRunning) {
    if (!plugin->popUploadParams(order)) {
      plugin->pause(kIdlePollMs);
      continue;
    }
    if (!plugin->zipLogFile(order.fileList, zipFilePath)) {
      SSO_ERROR(plugin->mLogger, "zipLogFile failed");
      continue;
    }
    bool uploaded = false;
    for (int attempt = 0; attempt < kUploadAttempts && !uploaded; ++attempt) {
      if (plugin->aynsUpLoadLogFile(order.url, zipFilePath)) {
        SSO_ERROR(plugin->mLogger, "aynsUpLoadLogFile success, url=%s,zipFilePath=%s",
                  order.url.c_str(), zipFilePath.c_str());
        uploaded = true;
      } else {
        // An order taken is carried through, so this pause keeps its length.
        sleepMs(kRetryPauseMs);
      }
    }
    remove(zipFilePath.c_str());
    sendUploadStatus(plugin, status, order.terminalID, uploaded ? 1 : 0);
  }
  return 0;
}

}  // namespace ssoCustomization
}  // namespace vorn

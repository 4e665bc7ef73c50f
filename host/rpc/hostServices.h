// The host's own RPC services: "host" (sessions, upload status) and "devices"
// (simulated key-device events).
#pragma once

#include <functional>

#include <string>

#include "devices/deviceEvents.h"
#include "devicesService.h"
#include "hostLogger.h"
#include "hostService.h"
#include "sessions/sessionTable.h"
#include "sessions/uploadStatusBoard.h"

namespace vorn {
namespace host {

using com::tavi::cbb::pkimid::msgRequest;
using com::tavi::cbb::pkimid::msgResponse;
using com::tavi::cbb::pkimid::sessionTicket;

// Serves sessions, upload status and the host's reports. Calls arrive on several connection
// threads at once, so the methods leave the handler's own fields unchanged and work through the
// shared objects it refers to, which must outlive it.
class hostServiceHandler : public hostServiceIf {
 public:
  // describe: the host's status as a JSON text; metrics: the metrics' text.
  hostServiceHandler(hostLogger& logger, sessionTable& sessions, uploadStatusBoard& statuses,
                     int notifyPort, std::function<std::string()> describe = nullptr,
                     std::function<std::string()> metrics = nullptr);
  void login(msgResponse& _return, const msgRequest& req) override;
  void logout(msgResponse& _return, const sessionTicket& tk, const msgRequest& req) override;
  // The status board's current cursor, or -1 when the session is refused.
  int64_t uploadStatusCursor(const sessionTicket& tk) override;
  // Can block the connection's thread for the whole time-out, so further calls on the same
  // connection wait behind it.
  void waitUploadStatus(msgResponse& _return, const sessionTicket& tk,
                        const std::string& terminalID, int64_t afterCursor,
                        int32_t timeoutMs) override;
  void status(msgResponse& _return, const sessionTicket& tk) override;
  void metrics(msgResponse& _return, const sessionTicket& tk) override;

 private:
  hostLogger& mLogger;
  sessionTable& mSessions;
  uploadStatusBoard& mStatuses;
  int mNotifyPort;
  // Either callback may be empty: status then answers an empty JSON object, while metrics refuses
  // with kCodeFailed.
  std::function<std::string()> mDescribe;
  std::function<std::string()> mMetrics;
};

// Passes a client's device event on once its session has the right to report one; the objects it
// refers to must outlive it.
class devicesServiceHandler : public devicesServiceIf {
 public:
  devicesServiceHandler(sessionTable& sessions, deviceEvents& events, iLogger& logger);
  void deviceEvent(msgResponse& _return, const sessionTicket& tk, const msgRequest& req) override;

 private:
  sessionTable& mSessions;
  deviceEvents& mEvents;
  iLogger& mLogger;
};

}  // namespace host
}  // namespace vorn

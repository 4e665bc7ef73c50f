/*
 * Answers the host's own RPC calls: login and logout, upload status, the host's status and
 * metrics, and key-device events. Apart from login and logout, a handler first checks that the
 * ticket's session has the right it needs, and only then turns to the session table, status board,
 * event sink or callback that does the work. Wire records are copied into the host's own types
 * where those parts expect them. A refusal is an ordinary response with an error code and a
 * matching body, not an exception.
 */
#include "hostServices.h"

#include <algorithm>

#include "applicationRights.h"
#include "lineRateLimit.h"
#include "logLevels.h"
#include "plugin/pluginHost.h"
#include "recordCopy.h"

namespace vorn {
namespace host {

namespace {

// Ten minutes, the longest a client can make one status wait hold its serving thread.
constexpr int32_t kMaxStatusWaitMs = 600000;

// Echoes the request's id and type so that the client can match the answer. Callers without a
// request record pass a default-constructed one, whose default id and type are then echoed.
void refuse(msgResponse& out, const msgRequest& req, int32_t code) {
  out.respid = req.reqid;
  out.msgType = req.msgType;
  out.errCode = code;
  out.jsonBody = hostErrorBody(code);
}

// 0 when the live session of tk has the right; 1 or 8 otherwise.
int32_t sessionMay(sessionTable& sessions, const sessionTicket& tk, const char* right,
                   const char* what, iLogger& logger) {
  tSessionTicket ticket;
  copyToHost(tk, ticket);
  return checkRight(sessions, ticket, right, what, logger);
}

// For every connection: at most 10 refused-login lines a second.
lineRateLimit gRefusedLoginLines(10);

}  // namespace

// Both functions may be empty: status() then answers an empty JSON object, while metrics() refuses
// with kCodeFailed.
hostServiceHandler::hostServiceHandler(hostLogger& logger, sessionTable& sessions,
                                       uploadStatusBoard& statuses, int notifyPort,
                                       std::function<std::string()> describe,
                                       std::function<std::string()> metrics)
    : mLogger(logger),
      mSessions(sessions),
      mStatuses(statuses),
      mNotifyPort(notifyPort),
      mDescribe(std::move(describe)),
      mMetrics(std::move(metrics)) {}

void hostServiceHandler::login(msgResponse& _return, const msgRequest& req) {
  tMsgRequest request;
  tMsgResponse response;
  copyToHost(req, request);
  answerLogin(mSessions, mNotifyPort, request, response);
  copyFromHost(response, _return);
  // The answer is complete by now, so what follows decides only about logging. Successful logins
  // skip the limiter and are logged each time.
  if (_return.errCode != kCodeSuccessful) {
    // Anybody can have logins refused: those lines are rate-limited.
    long suppressed = 0;
    // Returning here drops this login's line too, not just the count of suppressed ones.
    if (!gRefusedLoginLines.allow(suppressed)) return;
    if (suppressed > 0) mLogger.log(kLogInfo, "%ld refused login line(s) suppressed", suppressed);
  }
  mLogger.log(kLogInfo, "client login of %s answered errCode %d",
              loginNameForLog(req.jsonBody).c_str(), _return.errCode);
}

void hostServiceHandler::logout(msgResponse& _return, const sessionTicket& tk,
                                const msgRequest& req) {
  // Checked before the ticket is used, so a message of the wrong type leaves the session alive.
  if (req.msgType != kMsgLogOut) return refuse(_return, req, kCodeMsgTypeError);
  tSessionTicket ticket;
  copyToHost(tk, ticket);
  // No right is asked for: a session may end itself whatever its application is allowed to do.
  if (!mSessions.logout(ticket)) return refuse(_return, req, kCodeSessionMissing);
  _return.respid = req.reqid;
  _return.msgType = req.msgType;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody.clear();
}

int64_t hostServiceHandler::uploadStatusCursor(const sessionTicket& tk) {
  int32_t code = sessionMay(mSessions, tk, kRightOrderUploads, "the upload-status cursor", mLogger);
  // The result is a bare number with no room for an error code, so -1 stands for a refusal of
  // whatever kind.
  return code == kCodeSuccessful ? mStatuses.cursor() : -1;
}

void hostServiceHandler::waitUploadStatus(msgResponse& _return, const sessionTicket& tk,
                                          const std::string& terminalID, int64_t afterCursor,
                                          int32_t timeoutMs) {
  msgRequest none;
  int32_t code = sessionMay(mSessions, tk, kRightOrderUploads, "a wait for upload status", mLogger);
  if (code != kCodeSuccessful) return refuse(_return, none, code);
  std::string body;
  // The client chooses the time-out, so it is forced into range: -5 becomes 0, and 900000 becomes
  // 600000.
  auto timeout = std::chrono::milliseconds(std::clamp(timeoutMs, 0, kMaxStatusWaitMs));
  if (!mStatuses.waitFor(terminalID, afterCursor, timeout, body)) {
    // A host that is stopping ends the wait early: that is no time-out.
    return refuse(_return, none, mStatuses.closed() ? kCodeFailed : kCodeTimeout);
  }
  // The call carries no request record, so there is no id to echo and respid is left unset.
  _return.msgType = kMsgUploadStatus;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody = body;
}

void hostServiceHandler::status(msgResponse& _return, const sessionTicket& tk) {
  msgRequest none;
  int32_t code = sessionMay(mSessions, tk, kRightReadStatus, "the host's status", mLogger);
  if (code != kCodeSuccessful) return refuse(_return, none, code);
  _return.errCode = kCodeSuccessful;
  _return.jsonBody = mDescribe ? mDescribe() : "{}";
}

void hostServiceHandler::metrics(msgResponse& _return, const sessionTicket& tk) {
  msgRequest none;
  int32_t code = sessionMay(mSessions, tk, kRightReadStatus, "the host's metrics", mLogger);
  if (code != kCodeSuccessful) return refuse(_return, none, code);
  if (!mMetrics) return refuse(_return, none, kCodeFailed);
  _return.errCode = kCodeSuccessful;
  _return.jsonBody = mMetrics();
}

devicesServiceHandler::devicesServiceHandler(sessionTable& sessions, deviceEvents& events,
                                             iLogger& logger)
    : mSessions(sessions), mEvents(events), mLogger(logger) {}

void devicesServiceHandler::deviceEvent(msgResponse& _return, const sessionTicket& tk,
                                        const msgRequest& req) {
  int32_t allowed =
      sessionMay(mSessions, tk, kRightReportDeviceEvents, "a key-device event", mLogger);
  if (allowed != kCodeSuccessful) return refuse(_return, req, allowed);
  host::deviceEvent event;  // (deviceEvent alone names this handler)
  // The event is read only after the right is confirmed, and a body that cannot be read goes back
  // with the reader's own code, before anything is delivered.
  int32_t code = readDeviceEvent(req.msgType, req.jsonBody, event);
  if (code != kCodeSuccessful) return refuse(_return, req, code);
  // Passes on the id of the session that reported the event, which the check above found live.
  // Success in the answer means that deliver() returned, and says nothing about what became of the
  // event.
  mEvents.deliver(event, tk.sessionID);
  _return.respid = req.reqid;
  _return.msgType = req.msgType;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody.clear();
}

}  // namespace host
}  // namespace vorn

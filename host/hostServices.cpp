/*
 * Answers the RPC calls for login, logout, upload status and device events, working on a session
 * table and a status board it does not own. Apart from login, which leaves the decision to
 * answerLogin(), the calls check the ticket, and the message type where there is one, before they
 * act. Refusals share one form, built by refuse(); only uploadStatusCursor() reports a missing
 * session by its return value. A device event goes first to a log file and then to the sessions.
 */
#include "hostServices.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "pluginHost.h"
#include "recordCopy.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

// Ten minutes: the longest that one waiting call may ask to be held.
constexpr int32_t kMaxStatusWaitMs = 600000;

// Repeats the request's id and type so that the client can match the refusal to its call; the body
// is derived from the code.
void refuse(msgResponse& out, const msgRequest& req, int32_t code) {
  out.respid = req.reqid;
  out.msgType = req.msgType;
  out.errCode = code;
  out.jsonBody = hostErrorBody(code);
}

// The session table works on the host's own ticket type, so the ticket from the wire is copied
// into one first.
bool liveTicket(sessionTable& sessions, const sessionTicket& tk) {
  tSessionTicket ticket;
  copyToHost(tk, ticket);
  return sessions.isLive(ticket);
}

}  // namespace

hostServiceHandler::hostServiceHandler(hostLogger& logger, sessionTable& sessions,
                                       uploadStatusBoard& statuses, int notifyPort)
    : mLogger(logger), mSessions(sessions), mStatuses(statuses), mNotifyPort(notifyPort) {}

// Works on host-side copies of request and response. The answer is copied back before the log line
// is written, so the logged errCode is the one the client gets.
void hostServiceHandler::login(msgResponse& _return, const msgRequest& req) {
  tMsgRequest request;
  tMsgResponse response;
  copyToHost(req, request);
  answerLogin(mSessions, mNotifyPort, request, response);
  copyFromHost(response, _return);
  std::string appName =
      nlohmann::json::parse(req.jsonBody, nullptr, false).value("appName", std::string());
  mLogger.log(1, "client login of %s answered errCode %d", appName.c_str(), _return.errCode);
}

void hostServiceHandler::logout(msgResponse& _return, const sessionTicket& tk,
                                const msgRequest& req) {
  if (req.msgType != kMsgLogOut) return refuse(_return, req, kCodeMsgTypeError);
  tSessionTicket ticket;
  copyToHost(tk, ticket);
  // The table's own answer decides, without a separate check beforehand: a ticket it cannot log
  // out is reported as a missing session.
  if (!mSessions.logout(ticket)) return refuse(_return, req, kCodeSessionMissing);
  _return.respid = req.reqid;
  _return.msgType = req.msgType;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody.clear();
}

int64_t hostServiceHandler::uploadStatusCursor(const sessionTicket& tk) {
  // This call has no response structure to carry an error code, so -1 stands for a session that is
  // not live.
  return liveTicket(mSessions, tk) ? mStatuses.cursor() : -1;
}

void hostServiceHandler::waitUploadStatus(msgResponse& _return, const sessionTicket& tk,
                                          const std::string& terminalID, int64_t afterCursor,
                                          int32_t timeoutMs) {
  // The call brings no message request, so refusals are built from an empty one and carry its
  // default id and type.
  msgRequest none;
  if (!liveTicket(mSessions, tk)) return refuse(_return, none, kCodeSessionMissing);
  std::string body;
  // Out-of-range values are pulled to the nearest bound: -5 becomes 0, and 900000 becomes 600000.
  auto timeout = std::chrono::milliseconds(std::clamp(timeoutMs, 0, kMaxStatusWaitMs));
  if (!mStatuses.waitFor(terminalID, afterCursor, timeout, body)) {
    return refuse(_return, none, kCodeTimeout);
  }
  _return.msgType = kMsgUploadStatus;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody = body;
}

devicesServiceHandler::devicesServiceHandler(hostLogger& logger, sessionTable& sessions,
                                             std::string skfLogPath)
    : mLogger(logger), mSessions(sessions), mSkfLogPath(std::move(skfLogPath)) {}

void devicesServiceHandler::appendDeviceLine(const std::string& line) {
  struct tm local = localCalendar(currentTime64());
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard<std::mutex> guard(mSkfLogLock);
  // Opened and closed for each line, so a file that was moved away is made anew. If it cannot be
  // opened the line is skipped here, and deviceEvent() still tells the sessions.
  FILE* file = fopen(mSkfLogPath.c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s %s\n", stamp, line.c_str());
  fclose(file);
}

void devicesServiceHandler::deviceEvent(msgResponse& _return, const sessionTicket& tk,
                                        const msgRequest& req) {
  if (!liveTicket(mSessions, tk)) return refuse(_return, req, kCodeSessionMissing);
  if (req.msgType != kMsgNotifyerDevin && req.msgType != kMsgNotifyerDevOut) {
    return refuse(_return, req, kCodeMsgTypeError);
  }
  nlohmann::json body = nlohmann::json::parse(req.jsonBody, nullptr, false);
  // Broken JSON does not throw here: it parses to a discarded value, which is no object. The order
  // matters, as the later tests need an object that has the member.
  if (!body.is_object() || !body.contains("devNumber") || !body["devNumber"].is_string()) {
    return refuse(_return, req, kCodeBodyInvalid);
  }
  const char* action = req.msgType == kMsgNotifyerDevOut ? "removed" : "inserted";
  // Only devNumber is required; if another of these members is absent, its place in the line stays
  // empty.
  std::string line = std::string("key ") + action + ": devID=" + body.value("devID", "") +
                     ", devNumber=" + body.value("devNumber", "") +
                     ", devLable=" + body.value("devLable", "") +
                     ", providerName=" + body.value("providerName", "");
  appendDeviceLine(line);
  // Sessions get the sender's JSON text unchanged, including members that the log line does not
  // show.
  size_t reached = mSessions.broadcast(notification{req.msgType, req.jsonBody});
  mLogger.log(1, "%s, delivered to %lu session(s)", line.c_str(), static_cast<unsigned long>(reached));
  _return.respid = req.reqid;
  _return.msgType = req.msgType;
  _return.errCode = kCodeSuccessful;
  _return.jsonBody.clear();
}

}  // namespace host
}  // namespace vorn

#include "pluginHost.h"

#include <nlohmann/json.hpp>

#include "logLevels.h"
#include "rpc/applicationRights.h"
#include "rpc/connectionRegistry.h"
#include "jsonMember.h"
#include "logText.h"
#include "messageTypes.h"
#include "tErrCodeMap.h"

namespace vorn {
namespace host {

namespace {

// Repeats the request's reqid and msgType so that the caller can match the two. The body goes over
// as a C string and so ends at its first zero byte.
void answer(const tMsgRequest& request, tMsgResponse& response, int32_t code,
            const std::string& body) {
  response.respid = request.reqid;
  response.msgType = request.msgType;
  response.errCode = code;
  response.jsonBody->assign(body.c_str());
}

}  // namespace

std::string loginNameForLog(const std::string& jsonBody) {
  // The size is tested before the parse, so an oversized body costs no parsing; it gives an empty
  // name.
  if (jsonBody.size() > kMaxLoginBody) return std::string();
  nlohmann::json body = nlohmann::json::parse(jsonBody, nullptr, false);
  return body.is_object()
             ? outsideText(boundedPrefix(textMember(body, "appName"), kLoggedLoginNameBytes))
             : std::string();
}

std::string hostErrorBody(int32_t code, const std::string& why) {
  nlohmann::ordered_json body{{"msg", getErrMsg(code)}};
  if (!why.empty()) body["reason"] = why;
  return body.dump(4);
}

void answerLogin(sessionTable& sessions, int notifyPort, const tMsgRequest& request,
                 tMsgResponse& response) {
  if (request.msgType != kMsgLogin) {
    answer(request, response, kCodeMsgTypeError, hostErrorBody(kCodeMsgTypeError));
    return;
  }
  // A login body is three short texts: a larger one is refused before any parse.
  if (static_cast<size_t>(request.jsonBody->length()) > kMaxLoginBody) {
    answer(request, response, kCodeBodyInvalid, hostErrorBody(kCodeBodyInvalid));
    return;
  }
  // Parsing without exceptions gives a discarded value for bad JSON. That is no object, so broken
  // text and valid JSON such as [1] get the same refusal.
  nlohmann::json body = nlohmann::json::parse(request.jsonBody->toString(), nullptr, false);
  if (!body.is_object()) {
    answer(request, response, kCodeBodyInvalid, hostErrorBody(kCodeBodyInvalid));
    return;
  }
  newSession created{};
  int32_t code = sessions.login(textMember(body, "appName"), textMember(body, "appID"),
                                textMember(body, "token"), created);
  if (code != kCodeSuccessful) {
    answer(request, response, code, hostErrorBody(code));
    return;
  }
  // The numbers go out as JSON strings, a notifyPort of 9000 as "9000", and ordered_json keeps the
  // members in the order written here.
  nlohmann::ordered_json loginAnswer = {{"sessionID", std::to_string(created.sessionID)},
                                        {"ticket", created.ticket},
                                        {"timeout", std::to_string(sessions.idleTimeout().count())},
                                        {"notifyPort", std::to_string(notifyPort)}};
  answer(request, response, kCodeSuccessful, loginAnswer.dump(4));
}

pluginHost::pluginHost(hostLogger& logger, sessionTable& sessions, uploadStatusBoard& statuses,
                       int notifyPort)
    : mLogger(logger), mSessions(sessions), mStatuses(statuses), mNotifyPort(notifyPort) {}

// Only the pointer is kept and nothing here releases the plug-in: it must live until detachPlugin
// has returned.
void pluginHost::attachPlugin(const std::string& name, iPlugin* plugin) {
  mPluginName = name;
  mPlugin = plugin;
}

void pluginHost::detachPlugin() {
  std::lock_guard<std::mutex> guard(mAskLock);
  mPlugin = nullptr;
}

bool pluginHost::pluginAttached() {
  std::lock_guard<std::mutex> guard(mAskLock);
  return mPlugin != nullptr;
}

bool pluginHost::askPlugin(int32_t msgType, const std::string& body, std::string& answer) {
  // Held through onRequest as well. The mutex is not recursive: a plug-in that came back into
  // askPlugin or pluginAttached on the same thread would block itself.
  std::lock_guard<std::mutex> guard(mAskLock);
  if (mPlugin == nullptr) return false;
  tSessionTicket ticket;
  tMsgRequest request;
  tMsgResponse response;
  request.msgType = msgType;
  request.jsonBody->assign(body.c_str());
  // Both the return value and errCode must report success; otherwise answer keeps what the caller
  // had in it.
  if (!mPlugin->onRequest(&ticket, &request, &response) || response.errCode != kCodeSuccessful) {
    return false;
  }
  answer = response.jsonBody->toString();
  return true;
}

bool pluginHost::login(tMsgRequest* request, tMsgResponse* response) {
  // Answered first because the log line needs the errCode; that line shows the appName but not the
  // token.
  answerLogin(mSessions, mNotifyPort, *request, *response);
  mLogger.log(kLogInfo, "login of %s answered errCode %d",
              loginNameForLog(request->jsonBody->toString()).c_str(), response->errCode);
  return response->errCode == kCodeSuccessful;
}

bool pluginHost::routeRequest(const char* pluginName, tSessionTicket* ticket, tMsgRequest* request,
                              tMsgResponse* response) {
  if (ticket == nullptr) {
    answer(*request, *response, kCodeSessionMissing, hostErrorBody(kCodeSessionMissing));
    return false;
  }
  const char* right = rightForPluginRequest(request->msgType);
  int32_t allowed =
      checkRight(mSessions, *ticket, right, "request " + std::to_string(request->msgType), mLogger);
  if (allowed != kCodeSuccessful) {
    answer(*request, *response, allowed,
           hostErrorBody(allowed, allowed == kCodeNotAuthorized
                                      ? std::string("this application lacks the right ") + right
                                      : std::string()));
    return false;
  }
  if (mPlugin == nullptr || pluginName == nullptr || mPluginName != pluginName) {
    answer(*request, *response, kCodeFailed,
           hostErrorBody(kCodeFailed, "no plug-in of that name is attached to this host"));
    return false;
  }
  bool answered = mPlugin->onRequest(ticket, request, response);
  if (mCounters != nullptr && request->msgType == kMsgUploadLogFile &&
      response->errCode == kCodeSuccessful) {
    ++mCounters->uploadsOrdered;
  }
  return answered;
}

bool pluginHost::registerNotify(tSessionTicket* ticket, tMsgResponse* notification) {
  if (ticket == nullptr || notification == nullptr) return false;
  bool taken = mSessions.registerNotify(*ticket, notification);
  if (taken && mCounters != nullptr && notification->msgType == kMsgNotifyerDevOut) {
    ++mCounters->removalsDelivered;
  }
  return taken;
}

void pluginHost::sendNotify(tMsgResponse* notification) {
  if (notification == nullptr) return;
  std::string body = notification->jsonBody->toString();
  mLogger.log(kLogInfo, "notification from plug-in: msgType=0x%08x, jsonBody=%s",
              static_cast<unsigned>(notification->msgType), outsideText(body).c_str());
  if (notification->msgType == kMsgUploadStatus) {
    mStatuses.record(body);
    if (mCounters != nullptr) {
      nlohmann::json status = nlohmann::json::parse(body, nullptr, false);
      // The conditional picks the counter that is then incremented: "1" counts as succeeded, a
      // different text such as "0" as failed.
      ++(textMember(status, "upLoadStatus") == "1" ? mCounters->uploadsSucceeded
                                                   : mCounters->uploadsFailed);
    }
  }
}

}  // namespace host
}  // namespace vorn

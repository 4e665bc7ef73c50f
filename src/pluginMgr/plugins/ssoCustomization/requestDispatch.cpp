// The plug-in's request entry: dispatch by message type, response completion.
#include "requestDispatch.h"

#include "jsonBodies.h"
#include "pluginLog.h"
#include "ssoCustomization.h"
#include "tErrCodeMap.h"

namespace vorn {
namespace ssoCustomization {

bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code) {
  return completeResponse(request, response, code, std::string());
}

bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code,
                      const std::string& successBody) {
  response->respid = request->reqid;
  response->msgType = request->msgType;
  response->errCode = code;
  std::string body = code == kCodeSuccessful ? successBody : packMsgBody(getErrMsg(code));
  response->jsonBody->assign(body.c_str());
  return code == kCodeSuccessful;
}

bool refuseRequest(const tMsgRequest* request, tMsgResponse* response, int32_t code,
                   const std::string& why) {
  if (completeResponse(request, response, code)) return true;
  if (!why.empty()) response->jsonBody->assign(packMsgBody(getErrMsg(code), why).c_str());
  return false;
}

bool ssoCustomization::onRequest(tSessionTicket* pSession, tMsgRequest* request,
                                 tMsgResponse* response) {
  if (pSession == nullptr) {
    SSO_ERROR(mLogger, "pSession is NULL");
    return false;
  }
  // A host that passes no records gets an error, never a crash.
  if (request == nullptr || response == nullptr) {
    SSO_ERROR(mLogger, "request or response is NULL");
    return false;
  }
  switch (request->msgType) {
    case kMsgSetURL:
      setURL(pSession, request, response);
      break;
    case kMsgUploadLogFile:
      uploadLogFile(pSession, request, response);
      break;
    case kMsgRemoveURL:
      removeURL(pSession, request, response);
      break;
    case kMsgListURL:
      listURL(pSession, request, response);
      break;
    case kMsgReloadURL:
      reloadURL(pSession, request, response);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace ssoCustomization
}  // namespace vorn

// The host's plain records, exchanged with plug-ins through the host interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "tHeapBuffer.h"

namespace vorn {

// One request to a plug-in; created all zero with both buffers empty.
struct tMsgRequest {
  int32_t reqid = 0;
  int32_t msgType = 0;
  int32_t version = 0;
  int64_t extend = 0;
  tHeapBuffer* jsonBody = new tHeapBuffer();
  tHeapBuffer* spareBody = new tHeapBuffer();

  tMsgRequest() = default;
  ~tMsgRequest() {
    delete jsonBody;
    delete spareBody;
  }
  tMsgRequest(const tMsgRequest&) = delete;
  tMsgRequest& operator=(const tMsgRequest&) = delete;
};

// One answer, also the shape of every notification; created zero with an empty body.
struct tMsgResponse {
  int32_t respid = 0;
  int32_t msgType = 0;
  int32_t version = 0;
  int32_t errCode = 0;
  int64_t extend = 0;
  tHeapBuffer* jsonBody = new tHeapBuffer();

  tMsgResponse() = default;
  ~tMsgResponse() { delete jsonBody; }
  tMsgResponse(const tMsgResponse&) = delete;
  tMsgResponse& operator=(const tMsgResponse&) = delete;
};

// A caller's session with the host.
struct tSessionTicket {
  int64_t sessionID = 0;
  std::string ticket;
};

// Message types of the host that plug-ins use.
constexpr int32_t kMsgLogin = 1;                    // enMsg_Login
constexpr int32_t kMsgLogOut = 2;                   // enMsg_LogOut
constexpr int32_t kMsgNotifyerDevin = 0x0FFF0001;   // enMsg_NotifyerDevin
constexpr int32_t kMsgNotifyerDevOut = 0x0FFF0002;  // enMsg_NotifyerDevOut
constexpr int32_t kMsgUploadStatus = 0x0FFF0041;    // upload status

}  // namespace vorn

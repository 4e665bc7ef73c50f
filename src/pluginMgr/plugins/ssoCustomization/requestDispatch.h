#pragma once

#include <cstdint>
#include <string>

#include "tHostRecords.h"

namespace vorn {
namespace ssoCustomization {

// Message types of the plug-in's requests.
constexpr int32_t kMsgSetURL = 16;
constexpr int32_t kMsgUploadLogFile = 17;
// Additions of ours, beside the two designed ones: remove an application's
// endpoint, and list the endpoints with their delivery figures.
constexpr int32_t kMsgRemoveURL = 20;
constexpr int32_t kMsgListURL = 21;

// Result codes the plug-in answers with.
constexpr int32_t kCodeSuccessful = 0;
constexpr int32_t kCodeBodyInvalid = 5;
constexpr int32_t kCodeFailed = 0xa000001;
constexpr int32_t kCodeAppNameNotExisted = 0xa00002e;  // "appname is not existed"

// The closing steps shared by the request operations: respid, msgType and
// errCode, and for a non-zero code the error body {"msg": text of the code}.
// True when the code is 0.
bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code);
// The same with the given body for code 0.
bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code,
                      const std::string& successBody);

}  // namespace ssoCustomization
}  // namespace vorn

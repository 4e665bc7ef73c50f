#pragma once

#include <cstdint>

#include "tHostRecords.h"

namespace vorn {
namespace ssoCustomization {

// Message types of the plug-in's requests.
constexpr int32_t kMsgSetURL = 16;
constexpr int32_t kMsgUploadLogFile = 17;

// Result codes the plug-in answers with.
constexpr int32_t kCodeSuccessful = 0;
constexpr int32_t kCodeBodyInvalid = 5;
constexpr int32_t kCodeFailed = 0xa000001;

// The closing steps shared by the request operations: respid, msgType and
// errCode, and for a non-zero code the error body {"msg": text of the code}.
// True when the code is 0.
bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code);

}  // namespace ssoCustomization
}  // namespace vorn

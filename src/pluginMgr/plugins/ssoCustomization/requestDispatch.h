#pragma once

#include <cstdint>
#include <string>

#include "messageTypes.h"
#include "resultCodes.h"
#include "tHostRecords.h"

namespace vorn {
namespace ssoCustomization {

// The closing steps shared by the request operations: respid, msgType and
// errCode, and for a non-zero code the error body {"msg": text of the code}.
// True when the code is 0.
bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code);
// The same with the given body for code 0.
bool completeResponse(const tMsgRequest* request, tMsgResponse* response, int32_t code,
                      const std::string& successBody);
// A refusal (code not 0) whose error body says why beside the code's text
// ({"msg", "reason"}); why is shown to the client, so it never holds a
// secret (a URL goes in as loggedUrl shows it).
bool refuseRequest(const tMsgRequest* request, tMsgResponse* response, int32_t code,
                   const std::string& why);

}  // namespace ssoCustomization
}  // namespace vorn

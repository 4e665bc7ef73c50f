// Every message type by name: the host's (with its records) and the plug-in's
// requests, used by the host, the plug-in, ssoctl and the tests.
#pragma once

#include <cstdint>

#include "tHostRecords.h"

namespace vorn {

// The plug-in's requests.
constexpr int32_t kMsgSetURL = 16;
constexpr int32_t kMsgUploadLogFile = 17;
// Additions of ours, beside the two designed ones: remove an application's
// endpoint, and list the endpoints with their delivery figures.
constexpr int32_t kMsgRemoveURL = 20;
constexpr int32_t kMsgListURL = 21;
// The host's reload: the plug-in reads its configuration file again.
constexpr int32_t kMsgReloadURL = 22;

}  // namespace vorn

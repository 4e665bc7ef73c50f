// How one SSO post ended: what the transfer engine tells whoever handed it the
// post, and what the figures and the retry list keep of it.
#pragma once

#include <cstdint>

namespace vorn {
namespace ssoCustomization {

struct postResult {
  int code = 0;          // the library's result code of the last attempt (0: completed)
  long status = 0;       // the HTTP status of the last answer, 0 without one
  bool started = true;   // false: never sent (refused, or the engine stopped first)
  bool aborted = false;  // cut off by the engine's stop or the queue's drop
  bool dropped = false;  // its queue was dropped (the endpoint removed)
  int attempts = 0;
  int64_t latencyMs = 0;  // of the last attempt
  bool ok() const { return code == 0 && status == 200; }
};

}  // namespace ssoCustomization
}  // namespace vorn

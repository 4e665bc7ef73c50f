/*
 * Forwards to the platform's sleep and wall clock calls.
 */
#include "timeUtil.h"

#include "platform/win32.h"

namespace vorn {

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

int64_t currentTime64() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace vorn

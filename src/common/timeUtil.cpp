#include "timeUtil.h"

#include "platform/win32.h"

namespace vorn {

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

int64_t currentTime64() { return static_cast<int64_t>(time(nullptr)); }

struct tm localCalendar(int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  struct tm calendar = {};
#ifdef _WIN32
  localtime_s(&calendar, &value);
#else
  localtime_r(&value, &calendar);
#endif
  return calendar;
}

}  // namespace vorn

// localCalendar of timeUtil.h: the C runtime's thread-safe localtime of each system.
#include "timeUtil.h"

namespace vorn {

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

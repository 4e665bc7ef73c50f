#pragma once

#include <cstdint>
#include <ctime>

namespace vorn {

// Suspends the calling thread.
void sleepMs(unsigned milliseconds);

// Seconds since 1970-01-01 00:00:00 UTC, 64 bits wide.
int64_t currentTime64();

// The local calendar time of the given seconds.
struct tm localCalendar(int64_t seconds);

}  // namespace vorn

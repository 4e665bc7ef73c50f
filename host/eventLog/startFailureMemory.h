// Failed starts as the event log hears of them, remembered across starts: a
// service whose recovery actions start it again every few seconds would
// otherwise report the same failure thousands of times a day. One failed
// start is reported in each kStartFailureWindowSeconds; those in between are
// counted in a small file and named in the next report, or in the event of
// the start that succeeds. A file that cannot be read or written remembers
// nothing, and each failure is then reported: none is ever kept quiet for
// want of a file.
#pragma once

#include <cstdint>
#include <string>

#include "iClock.h"

namespace vorn {
namespace host {

constexpr int64_t kStartFailureWindowSeconds = 10 * 60;
// The file's name in the data root.
constexpr const char* kStartFailureFile = "startFailures.json";

class startFailureMemory {
 public:
  // path: the file; clock: its calendar (a clock set back reports at once).
  explicit startFailureMemory(std::string path, iClock& clock = systemClock());

  // A start failed: true when it is to be reported, with notReported the
  // failed starts since the last one reported; false when it is only counted.
  bool failed(long& notReported);
  // A start succeeded: the failed starts not reported since the last report,
  // and the count begins afresh.
  long succeeded();

 private:
  std::string mPath;
  iClock& mClock;
};

}  // namespace host
}  // namespace vorn

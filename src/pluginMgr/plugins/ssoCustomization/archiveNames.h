// The seconds in the upload archives' names ("TAVILOGFILE_<seconds>.zip"),
// chosen so that no two archives of this installation ever share a name: a
// receiver that stores archives by name would replace one workstation's logs
// with the next.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {
namespace ssoCustomization {

class tArchiveNames {
 public:
  // recordPath keeps the last seconds given out, so that a restart, or a
  // clock set back, never gives out one again. Read here; a missing or
  // unreadable record starts from the clock.
  void open(std::string recordPath);

  // The current second, or the next one no earlier archive had. recorded is
  // false when the record could not be written (the name is unique all the
  // same while this object lives).
  int64_t next(int64_t now, bool& recorded);

  const std::string& recordPath() const { return mRecordPath; }

 private:
  std::string mRecordPath;
  int64_t mLast = 0;
};

}  // namespace ssoCustomization
}  // namespace vorn

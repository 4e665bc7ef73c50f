#include "archiveNames.h"

#include <algorithm>
#include <cstdlib>

#include "fileSystem.h"
#include "platform/durableFile.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The name prints the seconds as a signed 32-bit number: a record beyond it
// (damaged, or planted) is not taken up.
constexpr int64_t kLargestRecord = INT32_MAX;

}  // namespace

void tArchiveNames::open(std::string recordPath) {
  mRecordPath = std::move(recordPath);
  mLast = 0;
  std::string text;
  if (!readFileText(mRecordPath, text) || text.empty() || text.size() > 20) return;
  char* end = nullptr;
  long long last = strtoll(text.c_str(), &end, 10);
  if (*end == '\0' && last > 0 && last <= kLargestRecord) mLast = last;
}

int64_t tArchiveNames::next(int64_t now, bool& recorded) {
  mLast = std::max(now, mLast + 1);
  // Recorded before the archive exists, so that a crash during its upload
  // cannot give its name out again.
  recorded = replaceFileContent(mRecordPath, std::to_string(mLast));
  return mLast;
}

}  // namespace ssoCustomization
}  // namespace vorn

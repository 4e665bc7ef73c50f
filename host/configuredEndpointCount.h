// How many endpoints SSOconf.ini configures, for the checks that ask every
// second: the file (a megabyte at 10,000 applications) is read again only
// when its stamp says it changed.
#pragma once

#include <mutex>
#include <string>

#include "platform/fileStatus.h"

namespace vorn {
namespace host {

class configuredEndpointCount {
 public:
  explicit configuredEndpointCount(std::string dataRoot);
  // The count as the file is now. Thread-safe.
  int now();

 private:
  std::mutex mLock;
  const std::string mDataRoot;
  const std::string mPath;
  bool mRead = false;
  fileStamp mStamp;
  int mCount = 0;
};

}  // namespace host
}  // namespace vorn

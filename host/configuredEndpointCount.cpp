#include "configuredEndpointCount.h"

#include "deploymentCheck.h"

namespace vorn {
namespace host {

configuredEndpointCount::configuredEndpointCount(std::string dataRoot)
    : mDataRoot(std::move(dataRoot)), mPath(configuredEndpointsFile(mDataRoot)) {}

int configuredEndpointCount::now() {
  std::lock_guard<std::mutex> guard(mLock);
  // The stamp before the read: a change made during the read shows at the next call.
  fileStamp stamp = stampOfFile(mPath);
  if (!mRead || !(stamp == mStamp)) {
    mCount = stamp.exists ? configuredEndpoints(mDataRoot) : 0;
    mStamp = stamp;
    mRead = true;
  }
  return mCount;
}

}  // namespace host
}  // namespace vorn

/*
 * Reads the plug-in's endpoint map under its lock and hands out copies of the entries, so a caller
 * keeps no pointer or iterator into the map once the guard is gone.
 */
#include "endpointTable.h"

#include "tLockGuard.h"

namespace vorn {
namespace ssoCustomization {

bool tEndpointTable::find(const std::string& appName, postUrlInfo& out) {
  tLockGuard guard(&mMapLock, true);
  auto found = mMap.find(appName);
  if (found == mMap.end()) return false;
  out = *found->second;
  return true;
}

void tEndpointTable::copy(std::map<std::string, postUrlInfo>& out) {
  tLockGuard guard(&mMapLock, true);
  out.clear();
  for (const auto& entry : mMap) out.emplace(entry.first, *entry.second);
}

}  // namespace ssoCustomization
}  // namespace vorn

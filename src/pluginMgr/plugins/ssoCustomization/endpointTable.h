// The SSO endpoints as the workers see them: the plug-in's map of them (under
// its lock) and the configuration document they are kept in. The map and its
// lock stay the plug-in's; the table reaches them through references.
#pragma once

#include <map>
#include <string>

#include "configDocument.h"
#include "tLocker.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

class tEndpointTable {
 public:
  tEndpointTable(std::map<std::string, postUrlInfo*>& map, tLocker& mapLock)
      : mMap(map), mMapLock(mapLock) {}
  tEndpointTable(const tEndpointTable&) = delete;
  tEndpointTable& operator=(const tEndpointTable&) = delete;

  // The application's endpoint; false when none is configured.
  bool find(const std::string& appName, postUrlInfo& out);
  // Every endpoint as configured now.
  void copy(std::map<std::string, postUrlInfo>& out);

  // Serializes the changes to the configuration between request threads.
  tLocker fileLock;
  tConfigDocument document{&fileLock};

 private:
  std::map<std::string, postUrlInfo*>& mMap;
  tLocker& mMapLock;
};

}  // namespace ssoCustomization
}  // namespace vorn

#include "serviceNotify.h"

#include <cstdlib>

#include "unixDatagram.h"
#include "windowsService.h"

namespace vorn {
namespace host {

bool notifyServiceManager(const std::string& assignments) {
  // The Windows service manager, when the host runs as its service.
  if (reportServiceState(assignments)) return true;
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr) return false;
  return unixDatagram().sendTo(name, assignments);
}

}  // namespace host
}  // namespace vorn

#include "serviceNotify.h"

#include <cstdlib>

#include "unixDatagram.h"

namespace vorn {
namespace host {

bool notifyServiceManager(const std::string& assignments) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr) return false;
  return unixDatagram().sendTo(name, assignments);
}

}  // namespace host
}  // namespace vorn

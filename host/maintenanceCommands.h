// What plugin-host does instead of serving: --check (and --check-reload),
// which without --settings and --plugin checks the installed service as its
// options file sets it, proxies included; and --repair, the Debian package's
// installation (--provision, the Windows installer's, shares its core).
#pragma once

#include "hostOptions.h"

namespace vorn {
namespace host {

// Prints each finding; true when no error was found.
bool runCheck(const hostOptions& options);
// Prints each change; true once everything is in place.
bool runRepair(hostOptions& options);

}  // namespace host
}  // namespace vorn

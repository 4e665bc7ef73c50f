// Folders that hold secrets (the host's credentials, the plug-in's settings
// and logs) are open to their owner only. Windows: a protected DACL granting
// SYSTEM and the Administrators full access, inherited by every file and
// folder made inside, so nothing there takes ProgramData's rights (every user
// may read ProgramData). POSIX: mode 0700.
#pragma once

#include <string>

#include "outcome.h"

namespace vorn {
namespace host {

// Creates the folder (its parent must exist) or, when it exists, sets those
// rights on it again. Refuses a link or anything but a folder at the path.
// A failure says why.
outcome makeOwnerOnlyFolder(const std::string& path);

}  // namespace host
}  // namespace vorn

#pragma once

#include <string>

#include "hostConnection.h"
#include "outcome.h"

namespace vorn {
namespace ssoctl {

// Fills what the command line left empty of who from credentialsFile (JSON
// {"appName", "appID", "token"}); with no file and nothing given, from
// defaultCredentialsFile() when it can be read. A failure, saying why, when a
// file is named but cannot be read as such an object.
outcome loadCredentials(std::string& credentialsFile, credentials& who);

}  // namespace ssoctl
}  // namespace vorn

#pragma once

#include <ostream>
#include <string>

#include "hostConnection.h"

namespace vorn {
namespace ssoctl {

// Fills what the command line left empty of who from credentialsFile (JSON
// {"appName", "appID", "token"}); with no file and nothing given, from
// defaultCredentialsFile() when it can be read. False, with the reason on err,
// when a file is named but cannot be read as such an object.
bool loadCredentials(std::string& credentialsFile, credentials& who, std::ostream& err);

}  // namespace ssoctl
}  // namespace vorn

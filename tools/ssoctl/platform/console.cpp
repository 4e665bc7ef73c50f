/*
 * Answers two questions about the system: whether standard error is a terminal, and where the
 * installation keeps its administrator credentials.
 */
#include "console.h"

#include <cstdio>

#include "installationPaths.h"
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vorn {
namespace ssoctl {

bool standardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Only names the path; whether the file exists and opens is for loadCredentials() to find out.
std::string defaultCredentialsFile() {
#ifdef _WIN32
  return host::installedAdminCredentials();
#else
  return "/etc/sso-customization/admin.json";
#endif
}

}  // namespace ssoctl
}  // namespace vorn

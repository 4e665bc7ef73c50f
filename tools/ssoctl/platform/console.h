// What ssoctl asks of the system it runs on.
#pragma once

#include <string>

namespace vorn {
namespace ssoctl {

// True when standard error is a terminal (not a file or a pipe).
bool standardErrorIsTerminal();

// The credentials ssoctl uses when none are given: written at installation
// and readable by the administrators only; by the Linux package
// (/etc/sso-customization/admin.json) or by the Windows installer
// (C:\ProgramData\sso-customization\admin.json).
std::string defaultCredentialsFile();

}  // namespace ssoctl
}  // namespace vorn

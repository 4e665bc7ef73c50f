// What ssoctl asks of the system it runs on.
#pragma once

namespace vorn {
namespace ssoctl {

// True when standard error is a terminal (not a file or a pipe).
bool standardErrorIsTerminal();

// The credentials ssoctl uses when none are given: written by the Linux
// package at installation, readable by root only. None on Windows.
#ifdef _WIN32
constexpr const char* kDefaultCredentialsFile = "";
#else
constexpr const char* kDefaultCredentialsFile = "/etc/sso-customization/admin.json";
#endif

}  // namespace ssoctl
}  // namespace vorn

// Whether a URL from a request can be an SSO endpoint or an upload target.
#pragma once

#include <string>

namespace vorn {
namespace ssoCustomization {

// Empty when libcurl's URL parser reads url as an http or https URL with a
// host (a URL without a scheme is read as HTTP, as libcurl reads it at the
// transfer); otherwise why not, for a log line: the parser's message, no
// host, or the scheme that is neither.
std::string urlRefusal(const std::string& url);

// A name the configuration file can keep: a "." would be stored as a nested
// member, and a control character (NUL included) as a different key from the
// one in memory; both would be lost or changed at the next start.
bool storableAppName(const std::string& appName);

}  // namespace ssoCustomization
}  // namespace vorn

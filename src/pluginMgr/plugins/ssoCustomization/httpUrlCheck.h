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

}  // namespace ssoCustomization
}  // namespace vorn

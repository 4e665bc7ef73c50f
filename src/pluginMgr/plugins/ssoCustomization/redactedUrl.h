#pragma once

#include <string>

namespace vorn {
namespace ssoCustomization {

// The URL as it may be logged: a password in its user part is written "***"
// ("http://user:***@host/"); any other URL is returned unchanged.
std::string redactedUrl(const std::string& url);

// The URL as a log line carries it: redacted, then escaped as text from outside.
std::string loggedUrl(const std::string& url);

}  // namespace ssoCustomization
}  // namespace vorn

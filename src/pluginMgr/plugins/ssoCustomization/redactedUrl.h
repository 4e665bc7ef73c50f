#pragma once

#include <string>

namespace vorn {
namespace ssoCustomization {

// The URL as it may be logged: a password in its user part is written "***"
// ("http://user:***@host/"); any other URL is returned unchanged.
std::string redactedUrl(const std::string& url);

}  // namespace ssoCustomization
}  // namespace vorn

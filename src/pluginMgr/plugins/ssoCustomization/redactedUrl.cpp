#include "redactedUrl.h"

#include "logText.h"

namespace vorn {
namespace ssoCustomization {

std::string redactedUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < authority) return url;
  size_t colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string loggedUrl(const std::string& url) { return outsideText(redactedUrl(url)); }

}  // namespace ssoCustomization
}  // namespace vorn

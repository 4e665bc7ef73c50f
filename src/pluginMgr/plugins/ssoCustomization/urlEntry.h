#pragma once

#include <cstdint>
#include <string>

namespace vorn {
namespace ssoCustomization {

// One application's SSO endpoint.
struct postUrlInfo {
  int32_t isHttps = 0;  // 1: posted to over HTTPS, 0: plain HTTP
  std::string url;
};

}  // namespace ssoCustomization
}  // namespace vorn

#include "platform/systemCaBundle.h"

#ifndef _WIN32
#include <curl/curl.h>
#endif

namespace vorn {
namespace host {

std::string systemCaBundle() {
#ifdef _WIN32
  return std::string();
#else
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  return version != nullptr && version->cainfo != nullptr ? version->cainfo : "";
#endif
}

}  // namespace host
}  // namespace vorn

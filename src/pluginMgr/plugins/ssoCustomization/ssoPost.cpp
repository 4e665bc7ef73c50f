// The SSO form post to one endpoint, waited for: the transfer engine makes it.
#include <future>

#include "pluginParts.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

// The engine sends every post with the one form header line
// ("Content-Type:application/x-www-form-urlencoded"), the only one callers pass.
int ssoCustomization::SSOcurlPost(const char* url, const char* /*header*/, const char* body,
                                  long& status, int32_t /*isHttps*/) {
  // Certificate and host name verification stay on whatever the entry's flag says.
  std::promise<postResult> outcome;
  std::future<postResult> ended = outcome.get_future();
  std::string queue = std::string("SSOcurlPost ") + url;
  std::vector<formPost> post;
  post.push_back(formPost{queue, url, body,
                          [&outcome](const postResult& result) { outcome.set_value(result); }});
  status = 0;
  if (!mPostEngine.submit(std::move(post))) return CURLE_FAILED_INIT;
  postResult result = ended.get();
  mPostEngine.flushLines();  // this post's lines are written when the call returns
  status = result.status;
  return result.started ? result.code : CURLE_ABORTED_BY_CALLBACK;
}

}  // namespace ssoCustomization
}  // namespace vorn

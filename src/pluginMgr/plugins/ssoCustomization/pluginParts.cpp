#include "pluginParts.h"

#include <utility>
#include <vector>

namespace vorn {
namespace ssoCustomization {

tPluginParts::tPluginParts(iLogger* logger, iClock& clock, std::atomic<bool>& running,
                           std::map<std::string, postUrlInfo*>& map, tLocker& mapLock)
    : waiter(clock, running),
      endpoints(map, mapLock),
      figures(clock),
      engine(logger, settings, clock),
      retry(
          logger, clock,
          [this](const std::string& appName, postUrlInfo& endpoint) {
            return endpoints.find(appName, endpoint);
          },
          [this](const std::string& appName, const postUrlInfo& endpoint,
                 const std::string& devNumber, std::function<void(const postResult&)> done) {
            std::vector<formPost> post;
            post.push_back(logoutPost(appName, endpoint, devNumber,
                                      [this, appName, done](const postResult& result) {
                                        figures.record(appName, result);
                                        done(result);
                                      }));
            return engine.submit(std::move(post));
          }),
      dispatcher(logger, engine, settings, retry, figures, clock) {}

}  // namespace ssoCustomization
}  // namespace vorn

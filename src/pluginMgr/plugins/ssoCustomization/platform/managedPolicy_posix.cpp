// No registry here: the drop-in folder is the managed source.
#include "platform/managedPolicy.h"

namespace vorn {
namespace ssoCustomization {

struct tPolicyWatch::state {};

void readPolicyEndpoints(managedSet& /*set*/) {}

void readPolicySettings(transferSettings& /*settings*/) {}

tPolicyWatch::tPolicyWatch() = default;
tPolicyWatch::~tPolicyWatch() = default;
void tPolicyWatch::start(std::function<void()> /*changed*/) {}
void tPolicyWatch::stop() {}

}  // namespace ssoCustomization
}  // namespace vorn

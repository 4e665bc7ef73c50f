/*
 * Makes the devices service reachable: start() registers its processor under the name "devices" on
 * the shared multiplexed processor, with a handler that works on the session table and device
 * events given to the constructor.
 */
#include "devicesServiceSource.h"

#include "devicesService.h"
#include "hostServices.h"

namespace vorn {
namespace host {

devicesServiceSource::devicesServiceSource(apache::thrift::TMultiplexedProcessor& mux,
                                           sessionTable& sessions, deviceEvents& events)
    : mMux(mux), mSessions(sessions), mEvents(events) {}

void devicesServiceSource::start() {
  mMux.registerProcessor("devices",
                         std::make_shared<devicesServiceProcessor>(
                             std::make_shared<devicesServiceHandler>(mSessions, mEvents)));
}

}  // namespace host
}  // namespace vorn

/*
 * Puts the handler for device reports on the host's multiplexed processor; constructing the source
 * only keeps the references, and start() does the registering.
 */
#include "devicesServiceSource.h"

#include "devicesService.h"
#include "rpc/hostServices.h"

namespace vorn {
namespace host {

devicesServiceSource::devicesServiceSource(apache::thrift::TMultiplexedProcessor& mux,
                                           sessionTable& sessions, deviceEvents& events,
                                           iLogger& logger)
    : mMux(mux), mSessions(sessions), mEvents(events), mLogger(logger) {}

void devicesServiceSource::start() {
  // Clients must address their calls to this same service name.
  mMux.registerProcessor("devices",
                         std::make_shared<devicesServiceProcessor>(
                             std::make_shared<devicesServiceHandler>(mSessions, mEvents, mLogger)));
}

}  // namespace host
}  // namespace vorn
